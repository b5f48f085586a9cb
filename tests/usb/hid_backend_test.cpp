// The HID report descriptor walk and the hidraw backend, on a fake sysfs tree
// whose device node is a FIFO; and the real backends on a machine without
// the maker's devices.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "dataports/winusb_port.h"
#include "platform/usb/hid_report_descriptor.h"
#include "platform/usb/usb_backends.h"
#include "tests/support/scratch_dir.h"

using namespace kvusb;
namespace fs = std::filesystem;

namespace {

// Vendor page, 64-byte input and output reports, no report ids: the maker's HID devices.
const std::vector<uint8_t> kVendorDescriptor = {
    0x06, 0x00, 0xFF,  // Usage Page (vendor 0xFF00)
    0x09, 0x01,        // Usage (1)
    0xA1, 0x01,        // Collection (Application)
    0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08,  // Logical min/max, Report Size 8
    0x95, 0x40, 0x09, 0x01, 0x81, 0x02,        // Report Count 64, Usage, Input
    0x95, 0x40, 0x09, 0x01, 0x91, 0x02,        // Report Count 64, Usage, Output
    0xC0,                                      // End Collection
};

// Each case runs ParseHidReportDescriptor over raw descriptor bytes. A case expected to fail is
// checked only for the false return, so the test makes no demand on caps after a failed parse.
// Every length counts one report id byte, so 64 data bytes give 65 even when the descriptor has no
// ids.
TEST(HidReportDescriptor, LengthsCountTheReportIdByteAndTheLongestReportWins) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool ok;
        UsbHidCaps expect;
    };
    // The values follow the struct's member order. The loop compares usage page, usage, both
    // report lengths and numberedReports, and never checks the fifth value.
    UsbHidCaps vendor{0xFF00, 1, 65, 65, 0, false};
    // Report 1 has 4 input bytes and report 2 has 8, so the input length is the longer one: 8 + 1
    // id byte = 9. Report 2's 2 output bytes give 2 + 1 = 3.
    UsbHidCaps numbered{0x0001, 6, 9, 3, 0, true};
    // In the Push/Pop case, Report Size 8 is pushed, changed to 1 and then popped back. Report
    // Count 16 therefore yields 16 bytes + 1 = 17 rather than 2 + 1, and with no Output item the
    // output length stays 0. An empty descriptor parses and leaves every compared value at its
    // default.
    const Case cases[] = {
        {"vendor 64/64", kVendorDescriptor, true, vendor},
        {"numbered reports, longest of two input reports",
         {0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,              // Generic desktop, keyboard
          0x85, 0x01, 0x75, 0x08, 0x95, 0x04, 0x81, 0x02,  // id 1: 4 input bytes
          0x85, 0x02, 0x95, 0x08, 0x81, 0x02,              // id 2: 8 input bytes
          0x95, 0x02, 0x91, 0x02,                          // id 2: 2 output bytes
          0xC0},
         true, numbered},
        {"Push/Pop restores the report size",
         {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x75, 0x08, 0xA4, 0x75, 0x01, 0xB4, 0x95, 0x10, 0x81, 0x02, 0xC0},
         true, UsbHidCaps{0xFF00, 1, 17, 0, 0, false}},
        {"item cut by the end", {0x06, 0x00}, false, {}},
        {"Pop without Push", {0xB4}, false, {}},
        {"long item cut by the end", {0xFE, 0x10, 0x00, 0x01}, false, {}},
        {"empty", {}, true, {}},
    };
    for (const Case& c : cases) {
        UsbHidCaps caps;
        EXPECT_EQ(ParseHidReportDescriptor(c.bytes.data(), c.bytes.size(), caps), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(caps.usagePage, c.expect.usagePage) << c.name;
        EXPECT_EQ(caps.usage, c.expect.usage) << c.name;
        EXPECT_EQ(caps.inputReportLength, c.expect.inputReportLength) << c.name;
        EXPECT_EQ(caps.outputReportLength, c.expect.outputReportLength) << c.name;
        EXPECT_EQ(caps.numberedReports, c.expect.numberedReports) << c.name;
    }
}

// Report Size and Report Count each carry a 4-byte value of all ones, and two Input items use
// them, so the raw bit total is far past 32 bits. The test expects the length to stop at 0xFFFF
// instead of wrapping to a small number.
TEST(HidReportDescriptor, HugeCountsAreClippedNotOverflowed) {
    // Report Size 0xFFFFFFFF times Report Count 0xFFFFFFFF, twice.
    const std::vector<uint8_t> d = {0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0x81, 0x02, 0x81, 0x02};
    UsbHidCaps caps;
    ASSERT_TRUE(ParseHidReportDescriptor(d.data(), d.size(), caps));
    EXPECT_EQ(caps.inputReportLength, 0xFFFF);
}

// A sysfs tree as the kernel lays it out for one hidraw node.
class FakeHidraw : public ::testing::Test {
protected:
    // SetUp builds only the two roots, and each AddNode call then fills in one node. The ASSERT
    // stops the test before any node is made if the scratch folder could not be created.
    void SetUp() override {
        ASSERT_TRUE(m_Scratch.Made());
        fs::create_directories(root / "sys/class/hidraw");
        fs::create_directories(root / "dev");
    }

    // Lays out one hidraw node as the kernel does: a HID device folder under its USB interface
    // holding uevent and report_descriptor, a device link from the node back to that folder, a
    // class/hidraw link to the node, and a FIFO under dev with the node's name that the test can
    // write report bytes into.
    void AddNode(const std::string& node, const std::string& hidId, const std::string& uniq, const std::string& usbItf,
                 const std::vector<uint8_t>& descriptor) {
        // The USB device folder is the interface name up to the colon. For "1-4.2:1.1" the path
        // ends in usb1/1-4.2/1-4.2:1.1/0003:00003B1D:00000001.0001.
        const fs::path hidDev = root / "sys/devices/pci0000:00/0000:00:14.0/usb1" / usbItf.substr(0, usbItf.find(':')) /
                                usbItf / (hidId + ".0001");
        fs::create_directories(hidDev / "hidraw" / node);
        // HID_ID carries bus, vendor and product, and HID_UNIQ is the serial the enumeration
        // reports. A node with an empty HID_UNIQ is named by its bus path instead.
        std::ofstream(hidDev / "uevent") << "DRIVER=hid-generic\nHID_ID=" << hidId << "\nHID_NAME=Korvane\nHID_UNIQ="
                                         << uniq << "\nMODALIAS=hid:x\n";
        std::ofstream(hidDev / "report_descriptor", std::ios::binary)
            .write(reinterpret_cast<const char*>(descriptor.data()), static_cast<std::streamsize>(descriptor.size()));
        fs::create_directory_symlink(hidDev, hidDev / "hidraw" / node / "device");
        fs::create_directory_symlink(hidDev / "hidraw" / node, root / "sys/class/hidraw" / node);
        // mkfifo fails if the node already exists, so each node name can be added only once per
        // test.
        ASSERT_EQ(mkfifo((root / "dev" / node).c_str(), 0600), 0);
    }

    // root binds to the scratch folder's path and is declared after m_Scratch, so it is
    // initialised only once that member exists.
    ScratchDir m_Scratch{"kvhw-hidraw"};
    const fs::path& root = m_Scratch.Path();
};

// Nodes are listed in numeric order: hidraw2 comes before hidraw10, although as strings it would
// sort after it. hidraw3 is on bus 0005 and is never listed. So the any-vendor search finds 3
// nodes, and the vendor search finds hidraw2 and hidraw10.
TEST_F(FakeHidraw, EnumeratesUsbHidNodesInNodeOrderWithTheirPlaceAndReportLengths) {
    AddNode("hidraw10", "0003:00003B1D:00000001", "", "1-4.2:1.1", kVendorDescriptor);
    AddNode("hidraw2", "0003:00003B1D:00000002", "KV123", "1-3:1.0", kVendorDescriptor);
    AddNode("hidraw3", "0005:00003B1D:00000002", "BT", "1-5:1.0", kVendorDescriptor);  // Bluetooth: not USB
    AddNode("hidraw4", "0003:0000046D:0000C31C", "", "1-6:1.0", kVendorDescriptor);
    auto backend = CreateHidrawBackend((root / "sys").string(), (root / "dev").string());

    std::vector<UsbDeviceInfo> all, maker;
    // A vendor id of -1 matches every vendor, which adds the 046D node to the list.
    ASSERT_EQ(backend->EnumerateHid(-1, all), USB_OK);
    ASSERT_EQ(backend->EnumerateHid(0x3B1D, maker), USB_OK);
    EXPECT_EQ(all.size(), 3u);
    ASSERT_EQ(maker.size(), 2u);
    EXPECT_EQ(maker[0].productId, 0x0002);
    EXPECT_EQ(maker[0].serial, "KV123");
    EXPECT_EQ(maker[0].busPortPath, "1-3");
    EXPECT_EQ(maker[0].key, (root / "dev/hidraw2").string());
    // The vendor descriptor's 64-byte output report plus its report id byte.
    EXPECT_EQ(maker[0].hid.outputReportLength, 65);
    EXPECT_EQ(maker[1].productId, 0x0001);
    EXPECT_EQ(maker[1].busPortPath, "1-4.2");
    ASSERT_EQ(maker[1].interfaces.size(), 1u);
    // The interface number is the last part of "1-4.2:1.1".
    EXPECT_EQ(maker[1].interfaces[0].number, 1);
    // This node has an empty HID_UNIQ, so its instance text is the bus path rather than a serial.
    EXPECT_EQ(maker[1].InstanceText(), "1-4.2");

    std::vector<UsbDeviceInfo> bulk;
    // The hidraw backend has no bulk side, so bulk enumeration reports not supported instead of
    // returning an empty list.
    EXPECT_EQ(backend->EnumerateBulk(-1, bulk), USB_ERR_NOT_SUPPORTED);
}

TEST_F(FakeHidraw, ReportsGainTheirIdByteAndWritesGoOutWhole) {
    AddNode("hidraw0", "0003:00003B1D:00000002", "KV1", "1-1:1.0", kVendorDescriptor);
    auto backend = CreateHidrawBackend((root / "sys").string(), (root / "dev").string());
    std::vector<UsbDeviceInfo> devices;
    ASSERT_EQ(backend->EnumerateHid(0x3B1D, devices), USB_OK);
    ASSERT_EQ(devices.size(), 1u);
    std::unique_ptr<UsbHidDevice> hid;
    ASSERT_EQ(backend->OpenHid(devices[0], hid), USB_OK);

    uint8_t report[65];
    size_t got = 0;
    // Nothing has been written to the FIFO yet, so a zero time-out gives a time-out error rather
    // than an empty success.
    EXPECT_EQ(hid->ReadReport(report, sizeof report, &got, 0), USB_ERR_TIMEOUT);

    // What the kernel hands over for an unnumbered 64-byte report.
    const int feeder = ::open((root / "dev/hidraw0").c_str(), O_WRONLY | O_NONBLOCK);
    ASSERT_GE(feeder, 0);
    uint8_t raw[64];
    for (int i = 0; i < 64; ++i) raw[i] = static_cast<uint8_t>(i + 1);
    ASSERT_EQ(::write(feeder, raw, sizeof raw), 64);
    // The descriptor has no report ids, so the 64 bytes come back as a 65-byte report with a 0 id
    // byte in front. report[1] is raw[0] = 1 and report[64] is raw[63] = 64.
    ASSERT_EQ(hid->ReadReport(report, sizeof report, &got, 1000), USB_OK);
    EXPECT_EQ(got, 65u);
    EXPECT_EQ(report[0], 0);
    EXPECT_EQ(report[1], 1);
    EXPECT_EQ(report[64], 64);
    ::close(feeder);

    // A copy of a real device record whose key names a file outside the device folder given to
    // CreateHidrawBackend. Opening it must be refused.
    std::unique_ptr<UsbDeviceInfo> forged = std::make_unique<UsbDeviceInfo>(devices[0]);
    forged->key = "/etc/passwd";
    std::unique_ptr<UsbHidDevice> refused;
    EXPECT_EQ(backend->OpenHid(*forged, refused), USB_ERR_INVALID_PARAM) << "only nodes under the device root open";
}

TEST(RealUsbBackends, ASearchWithoutTheMakersDevicesFindsNothingCleanly) {
    std::vector<UsbBackend*> real;
    for (const char* name : {"libusb", "hidraw"}) {
        UsbBackend* b = FindUsbBackend(name);
        // Both names resolve even in a build that leaves them out. Such a backend reports itself
        // unavailable, and its reason text says so.
        ASSERT_NE(b, nullptr) << name << " is listed even when compiled out";
        if (!b->IsAvailable()) {
            EXPECT_NE(b->UnavailableReason().find("not available in this build"), std::string::npos);
        }
        real.push_back(b);
    }
    std::vector<UsbDeviceInfo> present;
    for (UsbBackend* b : real) {
        // Return codes are ignored here, because an unavailable backend simply adds nothing to
        // present.
        b->EnumerateBulk(kKorvaneUsbVendorId, present);
        b->EnumerateHid(kKorvaneUsbVendorId, present);
    }
    if (!present.empty()) GTEST_SKIP() << "a device of the maker is attached to this machine";

    // The searches below use just these two backends.
    ScopedUsbBackends only(real);
    PStringArray ids;
    DetectWinUsbDataPorts(-1, -1, kKorvaneWinUsbInterfaceGuid, true, ids);
    EXPECT_TRUE(ids.IsEmpty());
    // Neither a fixed bulk identifier nor a HID identifier opens a port when no such device is
    // attached.
    EXPECT_FALSE(CreateDataPort(u"winusb://VID_3B1D&PID_0002&DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}", 0));
    EXPECT_FALSE(CreateDataPort(u"qrxusbhid://VID_3B1D&PID_0002", 0));
}

}  // namespace

namespace {

TEST(UnavailableBackend, ASearchOverItSaysWhyItFindsNothing) {
    // A stub backend that is never available. Its name and reason appear in the trace of any
    // search over it.
    auto stub = kvusb::CreateUnavailableUsbBackend("libusb", "switched off");
    EXPECT_FALSE(stub->IsAvailable());
    std::vector<kvusb::UsbDeviceInfo> devices;
    EXPECT_EQ(stub->EnumerateBulk(-1, devices), kvusb::USB_ERR_NOT_AVAILABLE);
    EXPECT_EQ(stub->EnumerateHid(-1, devices), kvusb::USB_ERR_NOT_AVAILABLE);

    kvusb::ScopedUsbBackends only({stub.get()});
    std::string seen;
    // A lambda without captures converts to the plain callback pointer. The context pointer
    // carries &seen, and each trace line is appended to it with a newline.
    SetDataPortTraceCallback(
        [](void* context, const PChar* text) { *static_cast<std::string*>(context) += PString(text).ToStdString() + "\n"; },
        &seen);
    PStringArray ids;
    DetectWinUsbDataPorts(-1, -1, kKorvaneWinUsbInterfaceGuid, true, ids);
    // The callback is removed before seen goes out of scope, so later traces never write through a
    // stale pointer.
    SetDataPortTraceCallback(nullptr, nullptr);
    EXPECT_TRUE(ids.IsEmpty());
    // The trace line joins the backend name, the fixed unavailable text and the reason passed to
    // CreateUnavailableUsbBackend.
    EXPECT_NE(seen.find("libusb backend: not available in this build (switched off)"), std::string::npos) << seen;
}

}  // namespace
