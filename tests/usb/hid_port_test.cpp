// The USB HID port over the simulated bus: report framing, the read buffer,
// time-outs and instance selection.
#include <gtest/gtest.h>

#include "dataports/usb_hid_port.h"
#include "usb_test_support.h"

using namespace kvusb;

namespace {

constexpr uint16_t kVid = 0x3B1D;
constexpr uint16_t kPid = 0x0002;
const PString kIdentifier = u"qrxusbhid://VID_3B1D&PID_0002";

// Each test gets its own simulated bus as the only backend, so ports made by CreateDataPort find
// only the devices attached here.
class HidPortTest : public ::testing::Test {
protected:
    // Attaches a HID device with the maker's ids. The output report length defaults to 65 and can
    // be changed to test a device the port must refuse.
    SimUsbAttachment Attach(RecordingDevice& handler, std::string serial = "A",
                            uint16_t outputReportLength = 65) {
        SimUsbDeviceConfig config = SimUsbDeviceConfig::Hid(kVid, kPid, std::move(serial));
        config.hidCaps.outputReportLength = outputReportLength;
        return SimUsbAttachment(bus, config, &handler);
    }
    void Queue(SimUsbAttachment& dev, const std::vector<uint8_t>& report) {
        dev->QueueInputReport(report.data(), report.size());
    }

    // Member order matters: bus is built before only, which takes its backend. Members are
    // destroyed in reverse, so the scope ends before the bus does.
    SimUsbBus bus;
    ScopedUsbBackends only{{&bus.Backend()}};
    RecordingDevice device;
};

// Every output report is 65 bytes: id 0, a length byte from 1 to 63, the payload, then zero
// padding. 126 bytes split into 63 + 63, 64 bytes into 63 + 1, and 0 bytes send nothing.
TEST_F(HidPortTest, WritesAreCutIntoReportsOf63BytesWithALengthByte) {
    struct Case {
        uint32_t length;
        std::vector<uint8_t> pieces;
    };
    const Case cases[] = {{126, {63, 63}}, {64, {63, 1}}, {63, {63}}, {1, {1}}, {0, {}}};
    for (const Case& c : cases) {
        // A fresh handler and attachment for each case keep one case's reports out of the next.
        RecordingDevice handler;
        SimUsbAttachment dev = Attach(handler);
        auto port = CreateDataPort(kIdentifier, 0);
        ASSERT_TRUE(port);
        // The length also serves as the seed, so each case gets different bytes.
        const std::vector<uint8_t> data = Pattern(c.length, c.length);
        EXPECT_TRUE(port->Write(data.data(), c.length)) << c.length;
        const auto reports = handler.Reports();
        ASSERT_EQ(reports.size(), c.pieces.size()) << c.length;
        size_t offset = 0;
        for (size_t i = 0; i < reports.size(); ++i) {
            const auto& r = reports[i];
            ASSERT_EQ(r.size(), 65u);
            EXPECT_EQ(r[0], 0) << "report id";
            EXPECT_EQ(r[1], c.pieces[i]);
            // r[1] is both the payload length and the step for offset, so the pieces must join
            // back into data in order.
            EXPECT_TRUE(std::equal(r.begin() + 2, r.begin() + 2 + r[1], data.begin() + offset));
            EXPECT_TRUE(std::all_of(r.begin() + 2 + r[1], r.end(), [](uint8_t b) { return b == 0; }))
                << "padding of a short report is zero";
            offset += r[1];
        }
    }
}

// A report with length 0, one with length 64, and a 4-byte report that is not 65 bytes long are
// all taken from the device and dropped. Only the fourth report carries bytes.
TEST_F(HidPortTest, ReportsWithLengthOutside1To63CarryNothing) {
    SimUsbAttachment dev = Attach(device);
    auto port = CreateDataPort(kIdentifier, 0);
    ASSERT_TRUE(port);
    Queue(dev, MakeInputReport(0, {9, 9, 9}));
    Queue(dev, MakeInputReport(64, Pattern(63)));
    const std::vector<uint8_t> shortReport = {0, 2, 9, 9};  // not a whole report
    dev->QueueInputReport(shortReport.data(), shortReport.size());
    Queue(dev, MakeInputReport(2, {'O', 'K'}));
    uint8_t buffer[16] = {};
    uint32_t received = 0;
    ASSERT_TRUE(port->Read(buffer, sizeof buffer, &received, 1000));
    EXPECT_EQ(received, 2u);
    EXPECT_EQ(buffer[0], 'O');
    EXPECT_EQ(buffer[1], 'K');
    // All four reports were taken, so a single Read went past the three useless ones.
    EXPECT_EQ(dev->InputReportsDelivered(), 4u);
}

TEST_F(HidPortTest, BytesLeftFromAReportAreServedWithoutAskingTheDevice) {
    SimUsbAttachment dev = Attach(device);
    auto port = CreateDataPort(kIdentifier, 0);
    ASSERT_TRUE(port);
    const std::vector<uint8_t> payload = Pattern(10);
    Queue(dev, MakeInputReport(10, payload));
    // A second report waits on the bus: it must not be fetched while bytes
    // of the first remain.
    Queue(dev, MakeInputReport(1, {0xEE}));
    // Each of the 10 bytes comes from the first report while the delivered count stays at 1. Only
    // the eleventh read fetches the second report.
    for (size_t i = 0; i < payload.size(); ++i) {
        uint8_t b = 0;
        ASSERT_TRUE(port->ReadByte(&b, 0)) << i;
        EXPECT_EQ(b, payload[i]) << i;
        EXPECT_EQ(dev->InputReportsDelivered(), 1u) << i;
    }
    uint8_t b = 0;
    ASSERT_TRUE(port->ReadByte(&b, 0));
    EXPECT_EQ(b, 0xEE);
}

TEST_F(HidPortTest, ReadWithTimeOutZeroMakesOneAttempt) {
    SimUsbAttachment dev = Attach(device);
    auto port = CreateDataPort(kIdentifier, 0);
    ASSERT_TRUE(port);
    uint8_t buffer[64];
    uint32_t received = 99;
    // With nothing queued, a zero time-out fails at once and sets received from 99 to 0.
    EXPECT_FALSE(port->Read(buffer, sizeof buffer, &received, 0));
    EXPECT_EQ(received, 0u);

    Queue(dev, MakeInputReport(3, {1, 2, 3}));
    ASSERT_TRUE(port->Read(buffer, sizeof buffer, &received, 0));
    EXPECT_EQ(received, 3u);

    // A report carrying nothing does not count as an answer.
    Queue(dev, MakeInputReport(0, {}));
    // A length-0 report is consumed but carries no bytes, so the zero time-out read still fails.
    EXPECT_FALSE(port->Read(buffer, sizeof buffer, &received, 0));
}

// DevInst counts from 0 over devices with the given vendor and product only. The PID 0x0004 device
// between A and B is skipped, so instance 1 is B.
TEST_F(HidPortTest, InstanceCountsMatchingDevicesInBusOrder) {
    RecordingDevice first, second, other;
    SimUsbAttachment a = Attach(first, "A");
    SimUsbAttachment stranger(bus, SimUsbDeviceConfig::Hid(kVid, 0x0004, "X"), &other);
    SimUsbAttachment b = Attach(second, "B");

    auto port = CreateDataPort(u"qrxusbhid://VID_3B1D&PID_0002&DevInst_1", 0);
    ASSERT_TRUE(port);
    PString id;
    port->GetIdentifier(id);
    EXPECT_EQ(id, PString(u"qrxusbhid://VID_3B1D&PID_0002&DevInst_1"));
    const uint8_t byte = 0x42;
    ASSERT_TRUE(port->Write(&byte, 1));
    EXPECT_TRUE(first.Reports().empty());
    // The one-byte write reaches B alone.
    EXPECT_EQ(second.Reports().size(), 1u);

    auto zero = CreateDataPort(kIdentifier, 0);
    ASSERT_TRUE(zero);
    zero->GetIdentifier(id);
    // Without DevInst the port picks instance 0, and its identifier has no instance part.
    EXPECT_EQ(id, kIdentifier);

    TraceRecorder trace;
    // Only two devices match, as instances 0 and 1, so instance 2 fails and leaves a trace.
    EXPECT_FALSE(CreateDataPort(u"qrxusbhid://VID_3B1D&PID_0002&DevInst_2", 0));
    EXPECT_TRUE(trace.Contains("QRX-USB-HID: USB HID device not found!"));
}

// A device whose output report is 64 bytes still opens, but every non-empty write is refused and
// nothing reaches it. An empty write succeeds because no report is sent.
TEST_F(HidPortTest, WriteRefusesADeviceWhoseOutputReportIsNot65Bytes) {
    SimUsbAttachment dev = Attach(device, "A", 64);
    auto port = CreateDataPort(kIdentifier, 0);
    ASSERT_TRUE(port);
    TraceRecorder trace;
    const uint8_t byte = 1;
    EXPECT_FALSE(port->Write(&byte, 1));
    EXPECT_TRUE(trace.Contains("pCapabilities->OutputReportByteLength does not match sizeof(UsbReport)! "
                               "pCapabilities->OutputReportByteLength = 64 sizeof(UsbReport) = 65"));
    EXPECT_TRUE(device.Reports().empty());
    EXPECT_TRUE(port->Write(&byte, 0)) << "nothing to send is not an error";
}

TEST_F(HidPortTest, AnUnpluggedDeviceFailsReadsAndWritesAtOnce) {
    SimUsbAttachment dev = Attach(device);
    auto port = CreateDataPort(kIdentifier, 0);
    ASSERT_TRUE(port);
    // Detaches the device from the bus while the port still holds it.
    dev.Reset();
    uint8_t buffer[8];
    uint32_t received = 0;
    // A long time-out: the port must give up because the device is gone,
    // not because the time ran out.
    EXPECT_FALSE(port->Read(buffer, sizeof buffer, &received, 60000));
    const uint8_t byte = 1;
    EXPECT_FALSE(port->Write(&byte, 1));
    EXPECT_TRUE(port->ClosePort());
}

TEST_F(HidPortTest, FlushDropsBufferedBytesAndQueuedReports) {
    SimUsbAttachment dev = Attach(device);
    auto port = CreateDataPort(kIdentifier, 0);
    ASSERT_TRUE(port);
    Queue(dev, MakeInputReport(4, {1, 2, 3, 4}));
    uint8_t b = 0;
    // Takes 1 of the report's 4 bytes and leaves 3 in the port's buffer. The Flush that follows
    // must drop those 3 and the report queued after them.
    ASSERT_TRUE(port->ReadByte(&b, 100));
    Queue(dev, MakeInputReport(1, {5}));
    port->Flush();
    EXPECT_FALSE(port->ReadByte(&b, 0));
}

}  // namespace
