// The device session finds simulated devices on the simulated USB bus through
// the unchanged search, over the bulk and the HID transport alike.
#include <gtest/gtest.h>

#include <memory>

#include "wire/j2534_constants.h"
#include "device/qrxj2534.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "sim/sim_model.h"
#include "sim/transport_usb.h"
#include "usb_test_support.h"

using namespace kvusb;

namespace {

struct Transport {
    const char* name;
    kvsim::SimUsbMode mode;
    uint16_t productId;
    const char* identifierStart;  // what the session's port reports
};

const Transport kTransports[] = {
    {"bulk", kvsim::SimUsbMode::kBulk, 0x0002,
     "winusb://VID_3B1D&PID_0002&DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}&DevInst:["},
    {"hid", kvsim::SimUsbMode::kHid, 0x0004, "qrxusbhid://VID_3B1D&PID_0004"},
};

class UsbSessionTest : public ::testing::TestWithParam<Transport> {
protected:
    kvsim::SimDeviceConfig Config() {
        kvsim::SimDeviceConfig c;
        c.model = kvsim::DefaultSimModel();
        // The search must not depend on what the device calls itself.
        c.model.serialNumber = "UNIT-7";
        c.model.name = "anything";
        return c;
    }

    SimUsbBus bus;
    ScopedUsbBackends only{{&bus.Backend()}};
};

TEST_P(UsbSessionTest, TheDeviceSearchFindsTheSimulatedDeviceAndTalksToIt) {
    kvsim::SimUsbDeviceAttachment device(bus, Config(), GetParam().mode, GetParam().productId);
    QRXJ2534Class session;
    ASSERT_TRUE(QRXJ2534_OpenConnectionToDevice(&session));
    const std::string id = session.GetDataPortIdentifier().ToStdString();
    EXPECT_EQ(id.rfind(GetParam().identifierStart, 0), 0u) << id;
    if (GetParam().mode == kvsim::SimUsbMode::kBulk) {
        EXPECT_EQ(id.substr(id.size() - 9), ":[UNIT-7]") << id;
    }

    ASSERT_TRUE(session.CollectDeviceInformation());
    EXPECT_EQ(session.FirmwareVersion.str(), kvsim::DefaultSimModel().firmwareVersion);

    // The largest command the protocol carries crosses the transport in
    // many reports or transfers and comes back intact.
    const std::vector<uint8_t> data = Pattern(kvbp::kMaxDataLength);
    ByteProtocolPacket* answer =
        session.SendByteProtocolCommand(kvbp::PING, data.data(), static_cast<uint32_t>(data.size()),
                                        kvbp::kPacketTypeSequenced, 5000);
    ASSERT_NE(answer, nullptr);
    ASSERT_EQ(answer->Data.Count(), data.size());
    EXPECT_TRUE(std::equal(data.begin(), data.end(), answer->Data.begin()));
}

TEST_P(UsbSessionTest, PassThruOpenWithoutAnIdentifierOpensTheSimulatedDevice) {
    kvsim::SimUsbDeviceAttachment device(bus, Config(), GetParam().mode, GetParam().productId);
    QRXJ2534Class session;
    uint32_t deviceId = 0;
    ASSERT_EQ(session.PassThruOpen(u"", &deviceId, 0, 0), j2534::STATUS_NOERROR);
    EXPECT_EQ(deviceId, kvsim::DefaultSimModel().deviceId);
    EXPECT_EQ(session.PassThruClose(deviceId), j2534::STATUS_NOERROR);
}

TEST_P(UsbSessionTest, AnUnpluggedDeviceEndsTheCommandAndTheSessionGivesThePortUp) {
    auto device =
        std::make_unique<kvsim::SimUsbDeviceAttachment>(bus, Config(), GetParam().mode, GetParam().productId);
    QRXJ2534Class session;
    ASSERT_TRUE(QRXJ2534_OpenConnectionToDevice(&session));
    ASSERT_FALSE(session.WasConnectionLost());
    device.reset();  // pulled out

    // The command fails because the device is gone, not because its
    // time-out ran out: the session knows why and has let the port go.
    const uint8_t payload[4] = {1, 2, 3, 4};
    EXPECT_EQ(session.SendByteProtocolCommand(kvbp::PING, payload, sizeof payload, kvbp::kPacketTypeSequenced, 5000),
              nullptr);
    EXPECT_TRUE(session.WasConnectionLost());
    EXPECT_FALSE(session.IsDataPortOpen());
}

INSTANTIATE_TEST_SUITE_P(Transports, UsbSessionTest, ::testing::ValuesIn(kTransports),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(UsbSessionSearch, AnEmptyBusLeavesNoDataPort) {
    SimUsbBus bus;
    ScopedUsbBackends only{{&bus.Backend()}};
    QRXJ2534Class session;
    EXPECT_FALSE(session.FindDataPortWithDiscoverableDevice(false, 0, nullptr));
    EXPECT_FALSE(session.IsDataPortOpen());
}

TEST(UsbSessionSearch, AnUnpluggedDeviceIsNotFoundAgain) {
    SimUsbBus bus;
    ScopedUsbBackends only{{&bus.Backend()}};
    {
        kvsim::SimDeviceConfig c;
        kvsim::SimUsbDeviceAttachment device(bus, c, kvsim::SimUsbMode::kBulk, 0x0002);
        QRXJ2534Class session;
        ASSERT_TRUE(session.FindDataPortWithDiscoverableDevice(false, 0, nullptr));
    }
    QRXJ2534Class session;
    EXPECT_FALSE(session.FindDataPortWithDiscoverableDevice(false, 0, nullptr));
}

}  // namespace

namespace {

// The real backends on this machine: without the maker's devices the whole
// search (detected and fixed WinUSB identifiers, the six HID identifiers)
// ends with false and no port, whatever the machine's USB looks like.
TEST(UsbSessionSearch, TheRealBackendsWithoutADeviceFindNothing) {
    std::vector<UsbBackend*> real = {FindUsbBackend("libusb"), FindUsbBackend("hidraw")};
    std::vector<UsbDeviceInfo> present;
    for (UsbBackend* b : real) {
        ASSERT_NE(b, nullptr);
        b->EnumerateBulk(0x3B1D, present);
        b->EnumerateHid(0x3B1D, present);
    }
    if (!present.empty()) GTEST_SKIP() << "a device of the maker is attached to this machine";
    ScopedUsbBackends only(real);
    QRXJ2534Class session;
    EXPECT_FALSE(session.FindDataPortWithDiscoverableDevice(false, 0, nullptr));
    EXPECT_FALSE(session.IsDataPortOpen());
}

}  // namespace
