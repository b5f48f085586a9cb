// The USB bulk port over the simulated bus: device selection, the identifiers
// it reports, and its read worker (buffer cap, large writes, close).
#include <gtest/gtest.h>

#include "dataports/winusb_port.h"
#include "usb_test_support.h"

using namespace kvusb;

namespace {

constexpr uint16_t kVid = 0x3B1D;
// The same GUID as used in identifiers. Detection and opening match devices by it.
const PString kGuid = u"{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}";
// Names only the GUID, so any vendor, product and instance qualify.
const PString kAnyDevice = u"winusb://DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}";
// Generous bound for waits on the worker; they end as soon as the state is reached.
constexpr uint32_t kWaitMs = 10000;

// Both endpoints have bit 7 set and so are IN endpoints. The device has no OUT pipe, and no
// identifier in these tests opens it as a bulk port.
SimUsbDeviceConfig InOnly(uint16_t pid, std::string serial) {
    SimUsbDeviceConfig c = SimUsbDeviceConfig::Bulk(kVid, pid, std::move(serial));
    c.interfaces[0].endpoints = {{0x81, USB_TRANSFER_BULK, 64, 0}, {0x82, USB_TRANSFER_BULK, 64, 0}};
    return c;
}

class WinUsbPortTest : public ::testing::Test {
protected:
    std::unique_ptr<PDataPort> Open(const PString& identifier = kAnyDevice) { return CreateDataPort(identifier, 0); }
    static PString IdentifierOf(PDataPort& port) {
        PString id;
        port.GetIdentifier(id);
        return id;
    }
    // True once exactly one bulk read is pending on the device, which means the port's worker has
    // queued its read. WaitFor returns as soon as that holds, or false after kWaitMs.
    static bool WaitForReadQueued(SimUsbAttachment& dev) {
        return dev->WaitFor([](const SimUsbDevice& d) { return d.PendingBulkReads() == 1; }, kWaitMs);
    }

    // Built in this order so the scope takes the bus's backend and is undone before the bus is
    // destroyed.
    SimUsbBus bus;
    ScopedUsbBackends only{{&bus.Backend()}};
    RecordingDevice device;
};

// With no ids or instance, the first attached device with both IN and OUT pipes wins. IN-ONLY is
// skipped, and SER-B is taken although its product id is 0x0004.
TEST_F(WinUsbPortTest, AnEmptyInstancePicksTheFirstDeviceWithBothPipes) {
    RecordingDevice inOnly, second;
    SimUsbAttachment a(bus, InOnly(0x0002, "IN-ONLY"), &inOnly);
    SimUsbAttachment b(bus, SimUsbDeviceConfig::Bulk(kVid, 0x0004, "SER-B"), &device);
    SimUsbAttachment c(bus, SimUsbDeviceConfig::Bulk(kVid, 0x0002, "SER-C"), &second);

    auto port = Open();
    ASSERT_TRUE(port);
    // The reported identifier names the chosen device, with its serial as the instance.
    EXPECT_EQ(IdentifierOf(*port), PString(u"winusb://VID_3B1D&PID_0004&DevIntGuid_") + kGuid + u"&DevInst:[SER-B]");

    // Ids and instance narrow the choice; the IN-only device never qualifies.
    struct Case {
        const char16_t* identifier;
        const char* expectInstance;  // null: no device
    };
    // PID 0002 passes over IN-ONLY to SER-C. The GUID matches in either letter case. Naming
    // IN-ONLY still fails, and "SER" does not match as a prefix of a serial. A foreign vendor,
    // another GUID or no GUID at all finds nothing.
    const Case cases[] = {
        {u"winusb://VID_3B1D&PID_0002&DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}", "SER-C"},
        {u"winusb://DevIntGuid_{7D2E41A0-93B5-4C1F-A6D8-0B5E9C3F1A72}&DevInst:[SER-C]", "SER-C"},
        {u"winusb://DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}&DevInst:[IN-ONLY]", nullptr},
        {u"winusb://DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}&DevInst:[SER]", nullptr},
        {u"winusb://VID_1234&DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}", nullptr},
        {u"winusb://DevIntGuid_{00000000-0000-0000-0000-000000000000}", nullptr},
        {u"winusb://VID_3B1D&PID_0002", nullptr},  // no GUID: nothing to match
    };
    port.reset();
    for (const Case& c : cases) {
        auto p = Open(c.identifier);
        if (!c.expectInstance) {
            EXPECT_FALSE(p) << PString(c.identifier).ToStdString();
            continue;
        }
        ASSERT_TRUE(p) << PString(c.identifier).ToStdString();
        // Find gives -1 when the text is absent.
        EXPECT_NE(IdentifierOf(*p).Find(PString("DevInst:[") + c.expectInstance + "]"), -1);
    }
}

// Only bulk devices of the maker's vendor are listed: the foreign vendor and the HID device are
// left out. Here SER-A comes first and the device without a serial second.
TEST_F(WinUsbPortTest, DetectListsMatchingDevicesWithTheirInstanceTexts) {
    RecordingDevice noSerial, other;
    SimUsbAttachment a(bus, SimUsbDeviceConfig::Bulk(kVid, 0x0002, "SER-A"), &device);
    SimUsbAttachment b(bus, SimUsbDeviceConfig::Bulk(kVid, 0xF004, ""), &noSerial);
    SimUsbAttachment foreign(bus, SimUsbDeviceConfig::Bulk(0x1234, 0x0002, "FOREIGN"), &other);
    SimUsbAttachment hid(bus, SimUsbDeviceConfig::Hid(kVid, 0x0002, "HID"), &other);

    PStringArray ids;
    // With the fourth argument true, each identifier includes the DevIntGuid part. The filtered
    // call below passes false, and its identifier has none.
    DetectWinUsbDataPorts(-1, -1, kGuid, true, ids);
    ASSERT_EQ(ids.Count(), 2u);
    EXPECT_EQ(ids[0], PString(u"winusb://VID_3B1D&PID_0002&DevIntGuid_") + kGuid + u"&DevInst:[SER-A]");
    // Without a serial number the place on the bus names the device.
    EXPECT_EQ(ids[1], PString(u"winusb://VID_3B1D&PID_F004&DevIntGuid_") + kGuid + u"&DevInst:[" +
                          PString(b->BusPortPath()) + u"]");

    PStringArray filtered;
    // Product id 0xF004 narrows the list to the device without a serial.
    DetectWinUsbDataPorts(-1, 0xF004, kGuid, false, filtered);
    ASSERT_EQ(filtered.Count(), 1u);
    EXPECT_EQ(filtered[0], PString(u"winusb://VID_3B1D&PID_F004&DevInst:[") + PString(b->BusPortPath()) + u"]");

    // Every detected identifier opens the device it names.
    for (const PString& id : ids) {
        auto port = Open(id);
        ASSERT_TRUE(port) << id.ToStdString();
    }

    PStringArray none;
    TraceRecorder trace;
    // A GUID without braces is refused with a trace and lists nothing.
    DetectWinUsbDataPorts(-1, -1, u"7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72", true, none);
    EXPECT_TRUE(none.IsEmpty());
    EXPECT_TRUE(trace.Contains("WinUSB: IIDFromString() returned failure!"));
}

TEST_F(WinUsbPortTest, BytesTravelBothWays) {
    SimUsbAttachment dev(bus, SimUsbDeviceConfig::Bulk(kVid, 0x0002, "S"), &device);
    auto port = Open();
    ASSERT_TRUE(port);
    const std::vector<uint8_t> out = Pattern(100);
    // The 100 bytes leave as a single bulk OUT transfer.
    ASSERT_TRUE(port->Write(out.data(), static_cast<uint32_t>(out.size())));
    ASSERT_EQ(device.bulkOut.size(), 1u);
    EXPECT_EQ(device.bulkOut[0], out);

    const std::vector<uint8_t> in = Pattern(70, 7);
    dev->QueueBulkIn(0x81, in.data(), in.size());
    std::vector<uint8_t> got(200);
    uint32_t received = 0;
    // The 70 bytes arrive in one IN transfer. Asking for 50 returns 50 and keeps the other 20
    // buffered.
    ASSERT_TRUE(port->Read(got.data(), 50, &received, kWaitMs));
    EXPECT_EQ(received, 50u);
    uint32_t rest = 0;
    // The remaining 20 bytes are already buffered, so a zero time-out read returns them.
    ASSERT_TRUE(port->Read(got.data() + 50, 150, &rest, 0));
    EXPECT_EQ(rest, 20u);
    got.resize(70);
    EXPECT_EQ(got, in);

    // With the buffer empty and nothing queued, the read fails and reports 0 bytes.
    EXPECT_FALSE(port->Read(got.data(), 10, &received, 0)) << "nothing left";
    EXPECT_EQ(received, 0u);
}

// Taking the cap as the 256 KiB of the test name, 300 KiB queued leaves 307200 - 262144 = 45056
// bytes on the device once the worker stops. Reading 1000 bytes drops the buffer below the cap,
// and the worker then takes the rest.
TEST_F(WinUsbPortTest, TheWorkerStopsReadingAt256KiBUntilAReadDrainsTheBuffer) {
    SimUsbAttachment dev(bus, SimUsbDeviceConfig::Bulk(kVid, 0x0002, "S"), &device);
    auto port = Open();
    ASSERT_TRUE(port);
    const std::vector<uint8_t> data = Pattern(300 * 1024);
    dev->QueueBulkIn(0x81, data.data(), data.size());

    // Four 64 KiB reads fill the buffer to the cap; then no read is queued.
    const size_t left = data.size() - PDataPortWinUsb::kReadBufferCapBytes;
    // Both conditions must hold: the device keeps exactly the bytes past the cap, and the worker
    // has no read queued.
    ASSERT_TRUE(dev->WaitFor(
        [&](const SimUsbDevice& d) { return d.QueuedBulkInBytes() == left && d.PendingBulkReads() == 0; }, kWaitMs))
        << "queued " << dev->QueuedBulkInBytes() << " pending reads " << dev->PendingBulkReads();

    std::vector<uint8_t> got(data.size());
    uint32_t received = 0;
    ASSERT_TRUE(port->Read(got.data(), 1000, &received, 0));
    ASSERT_EQ(received, 1000u);
    // After the small read, the worker resumes and drains the device.
    ASSERT_TRUE(dev->WaitFor([](const SimUsbDevice& d) { return d.QueuedBulkInBytes() == 0; }, kWaitMs));

    size_t total = received;
    // Reads continue until all 307200 bytes are back, so they can be compared in order.
    while (total < data.size()) {
        ASSERT_TRUE(port->Read(got.data() + total, static_cast<uint32_t>(data.size() - total), &received, kWaitMs));
        total += received;
    }
    EXPECT_EQ(got, data) << "nothing lost or reordered across the pause";
}

// A write larger than kLargeWriteBytes runs with the worker's read aborted. A write of exactly
// kLargeWriteBytes runs with the read still queued. The handler records the pending reads at each
// write.
TEST_F(WinUsbPortTest, ALargeWriteRunsWithNoReadQueuedAndReadingResumesAfterwards) {
    SimUsbAttachment dev(bus, SimUsbDeviceConfig::Bulk(kVid, 0x0002, "S"), &device);
    auto port = Open();
    ASSERT_TRUE(port);
    ASSERT_TRUE(WaitForReadQueued(dev));

    const std::vector<uint8_t> big = Pattern(2 * 1024 * 1024);
    TraceRecorder trace;
    ASSERT_TRUE(port->Write(big.data(), static_cast<uint32_t>(big.size())));
    ASSERT_EQ(device.bulkOut.size(), 1u);
    EXPECT_EQ(device.bulkOut[0], big);
    // No read was pending while the 2 MiB transfer arrived.
    EXPECT_EQ(device.pendingReadsDuringWrite[0], 0);

    // A write at the limit leaves the read in place.
    const std::vector<uint8_t> limit = Pattern(PDataPortWinUsb::kLargeWriteBytes);
    // Waits for the worker to queue its read again, so the next write sees the worker in its
    // settled state.
    ASSERT_TRUE(WaitForReadQueued(dev));
    // The worker traced the abort before it queued the new read.
    EXPECT_TRUE(trace.Contains("WinUSB: WinUsb_ReadPipe() aborted [bLargeWritePending = 1]."));
    ASSERT_TRUE(port->Write(limit.data(), static_cast<uint32_t>(limit.size())));
    // At the limit, the read stays queued during the write.
    EXPECT_EQ(device.pendingReadsDuringWrite[1], 1);

    const uint8_t answer[] = {1, 2, 3};
    dev->QueueBulkIn(0x81, answer, sizeof answer);
    uint8_t got[8];
    uint32_t received = 0;
    // Reading still works after both writes.
    ASSERT_TRUE(port->Read(got, sizeof got, &received, kWaitMs));
    EXPECT_EQ(received, 3u);
}

TEST_F(WinUsbPortTest, ClosePortWithAReadQueuedEndsTheWorker) {
    SimUsbAttachment dev(bus, SimUsbDeviceConfig::Bulk(kVid, 0x0002, "S"), &device);
    // Built directly so OpenPort and ClosePort can be called by hand.
    auto port = std::make_unique<PDataPortWinUsb>(0);
    TraceRecorder trace;
    // An empty instance and ids of -1 take the first matching device.
    ASSERT_TRUE(port->OpenPort(kGuid, -1, -1, u""));
    ASSERT_TRUE(WaitForReadQueued(dev));
    // Closing with a read queued must abort that read and end the worker. Afterwards no read is
    // pending on the device.
    EXPECT_TRUE(port->ClosePort());
    EXPECT_EQ(dev->PendingBulkReads(), 0);
    EXPECT_TRUE(trace.Contains("Asynchronous read worker thread needs to exit, but read is still queued, aborting..."));
    EXPECT_TRUE(trace.Contains("WinUSB: CloseDeviceWin32() Asynchronous read worker thread has ended."));
    // After closing, the identifier falls back to zero ids and an empty GUID.
    EXPECT_EQ(IdentifierOf(*port), PString(u"winusb://VID_0000&PID_0000&DevIntGuid_"));

    // The port can be opened again, and destroying an open port ends its worker too.
    ASSERT_TRUE(port->OpenPort(kGuid, -1, -1, u"S"));
    ASSERT_TRUE(WaitForReadQueued(dev));
    // Destroying the still-open port ends its worker and its read.
    port.reset();
    EXPECT_EQ(dev->PendingBulkReads(), 0);
}

TEST_F(WinUsbPortTest, AnUnpluggedDeviceFailsWritesAndReadsAndStillCloses) {
    SimUsbAttachment dev(bus, SimUsbDeviceConfig::Bulk(kVid, 0x0002, "S"), &device);
    auto port = Open();
    ASSERT_TRUE(port);
    TraceRecorder trace;
    // Unplugs the device while the port holds it. The write fails with a trace, the short read
    // fails, and closing still succeeds.
    dev.Reset();
    const uint8_t byte = 1;
    EXPECT_FALSE(port->Write(&byte, 1));
    uint8_t b = 0;
    EXPECT_FALSE(port->ReadByte(&b, 20));
    EXPECT_TRUE(port->ClosePort());
    EXPECT_TRUE(trace.Contains("WinUSB: WinUsb_WritePipe() failed"));
}

}  // namespace
