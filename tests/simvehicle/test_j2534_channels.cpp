// The simulated device's J2534 channels from the wire: connect and
// disconnect, ISO 15765 requests to the simulated vehicle and the
// reassembled answers, both read layouts, filters, waits and last errors.
#include "simvehicle_fixture.h"

using namespace simvehicle;
using simtest::Rd32;

namespace {

constexpr uint32_t kIso15765 = j2534::ISO15765;
constexpr uint32_t kCan = j2534::CAN;
constexpr uint32_t kPad = j2534::ISO15765_FRAME_PAD;

Bytes Obd(uint32_t id, std::initializer_list<uint8_t> payload)
{
    Bytes b = Id(id);
    b.insert(b.end(), payload);
    return b;
}

// Type 7 of a message to send with these fields (zero fields left out).
Bytes Type7Tx(uint32_t protocolId, uint32_t txFlags, const Bytes& data)
{
    auto width = [](uint32_t v) { return v == 0 ? 0 : v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFF ? 3 : 4; };
    uint32_t values[3] = {protocolId, txFlags, static_cast<uint32_t>(data.size())};
    uint8_t bits[3] = {0x01, 0x04, 0x10};
    Bytes b = {0x07, 0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        if (int w = width(values[i])) {
            b[w] |= bits[i];
        }
    }
    for (int i = 0; i < 3; ++i) {
        int w = width(values[i]);
        for (int k = w - 1; k >= 0; --k) {
            b.push_back(static_cast<uint8_t>(values[i] >> (8 * k)));
        }
    }
    Append(b, data);
    return b;
}

class ChannelTest : public SimVehicleTest {
protected:
    void SetUp() override { Make(); }
};

TEST_F(ChannelTest, ConnectAnswersStatusAndChannelAndDisconnectEndsIt)
{
    Bytes a = Call(kvbp::PASS_THRU_CONNECT, Cat(Cat(U32(deviceId), U32(kIso15765)), Cat(U32(0x800), U32(500000))));
    ASSERT_EQ(a.size(), 8u);
    EXPECT_EQ(Rd32(a, 0), 0u);
    uint32_t channel = Rd32(a, 4);
    EXPECT_NE(channel, 0u);
    EXPECT_EQ(engine->ChannelCount(), 1u);

    // The same protocol twice is refused; another one is a new channel.
    a = Call(kvbp::PASS_THRU_CONNECT, Cat(Cat(U32(deviceId), U32(kIso15765)), Cat(U32(0x800), U32(500000))));
    EXPECT_EQ(Rd32(a, 0), j2534::ERR_CHANNEL_IN_USE);
    uint32_t can = Connect(kCan);
    EXPECT_NE(can, channel);

    EXPECT_EQ(Call(kvbp::PASS_THRU_DISCONNECT, U32(channel)), U32(0));
    EXPECT_EQ(Call(kvbp::PASS_THRU_DISCONNECT, U32(channel)), U32(j2534::ERR_INVALID_CHANNEL_ID));
    EXPECT_EQ(LastError(), "Invalid ChannelID");
    EXPECT_EQ(engine->ChannelCount(), 1u);

    // Closing the device ends the channels left.
    Call(kvbp::PASS_THRU_CLOSE, U32(deviceId));
    EXPECT_EQ(engine->ChannelCount(), 0u);
}

TEST_F(ChannelTest, ConnectRefusals)
{
    struct Case {
        uint32_t device, protocol, flags, baud, status;
    };
    const Case cases[] = {
        {0xDEAD, kIso15765, 0, 500000, j2534::ERR_INVALID_DEVICE_ID},
        {0, 99, 0, 500000, j2534::ERR_INVALID_PROTOCOL_ID},
        {0, j2534::SCI_A_ENGINE, 0, 7812, j2534::ERR_NOT_SUPPORTED},
        {0, kCan, 0x00010000, 500000, j2534::ERR_INVALID_FLAGS},
        {0, kCan, 0, 123456, j2534::ERR_INVALID_BAUDRATE},
        {0, j2534::ISO9141, 0, 500000, j2534::ERR_INVALID_BAUDRATE},
    };
    for (const Case& c : cases) {
        uint32_t dev = c.device ? c.device : deviceId;
        Bytes a = Call(kvbp::PASS_THRU_CONNECT, Cat(Cat(U32(dev), U32(c.protocol)), Cat(U32(c.flags), U32(c.baud))));
        ASSERT_GE(a.size(), 4u);
        EXPECT_EQ(Rd32(a, 0), c.status) << c.protocol << " " << c.baud;
    }
    EXPECT_EQ(engine->ChannelCount(), 0u);
    // A request of the wrong size is a protocol error.
    Reply r = Send(kvbp::PASS_THRU_CONNECT, U32(deviceId));
    EXPECT_EQ(r.answer.command, kvbp::ERROR_INVALID_COMMAND_DATA);
}

// The whole road of a VIN: a functional request, the module's first frame,
// our flow control, its consecutive frames, one reassembled message.
TEST_F(ChannelTest, VinArrivesReassembledFromSeveralFrames)
{
    uint32_t ch = Connect(kIso15765);
    FlowControl(ch, 0x7E8, 0x7E0);
    auto [status, written] = Write(ch, {Type7Tx(kIso15765, kPad, Obd(0x7DF, {0x09, 0x02}))}, 1000, 0x3);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(written, 1u);

    ReadResult first = Read(ch, 1, 600);
    ASSERT_TRUE(first.ok);
    ASSERT_EQ(first.msgs.size(), 1u);
    // The first-frame indication: just the id.
    EXPECT_EQ(first.msgs[0].rxStatus, 0x02u);
    EXPECT_EQ(first.msgs[0].data, Id(0x7E8));

    ReadResult vin = Read(ch, 1, 600);
    ASSERT_TRUE(vin.ok);
    EXPECT_EQ(vin.status, 0u);
    ASSERT_EQ(vin.msgs.size(), 1u);
    const Msg& m = vin.msgs[0];
    EXPECT_EQ(m.protocolId, kIso15765);
    EXPECT_EQ(m.rxStatus, 0u);
    Bytes expected = Obd(0x7E8, {0x49, 0x02, 0x01});
    std::string text = "1KVHW23E5N0000001";
    expected.insert(expected.end(), text.begin(), text.end());
    EXPECT_EQ(m.data, expected);
    EXPECT_EQ(m.dataSize, 24u);
    EXPECT_EQ(m.extraDataIndex, 24u);
    // The answer came as soon as the last frame was in, well within the time-out.
    EXPECT_LT(first.delayMs + vin.delayMs, 20u);

    // On the bus: the padded request, first frame, our padded flow control
    // on 7E0, two consecutive frames.
    std::vector<std::pair<uint32_t, Bytes>> frames;
    for (const kvsim::SimCanTraceEntry& e : engine->Vehicle()->Bus().Trace()) {
        frames.emplace_back(e.frame.id, e.frame.data);
    }
    std::vector<std::pair<uint32_t, Bytes>> want = {
        {0x7DF, {0x02, 0x09, 0x02, 0, 0, 0, 0, 0}},
        {0x7E8, {0x10, 0x14, 0x49, 0x02, 0x01, '1', 'K', 'V'}},
        {0x7E0, {0x30, 0x00, 0x00, 0, 0, 0, 0, 0}},
        {0x7E8, {0x21, 'H', 'W', '2', '3', 'E', '5', 'N'}},
        {0x7E8, {0x22, '0', '0', '0', '0', '0', '0', '1'}},
    };
    EXPECT_EQ(frames, want);
}

TEST_F(ChannelTest, WithoutFlowControlFilterNothingIsReceived)
{
    uint32_t ch = Connect(kIso15765);
    Write(ch, {Type1(kIso15765, kPad, Obd(0x7DF, {0x09, 0x02}))});
    ReadResult r = Read(ch, 1, 600);
    EXPECT_TRUE(r.msgs.empty());
    EXPECT_EQ(r.status, j2534::ERR_TIMEOUT);
    EXPECT_EQ(r.delayMs, 600u);
    // The module sent its first frame and gave up waiting for a flow control.
    EXPECT_EQ(engine->Vehicle()->Bus().Trace().size(), 2u);
}

// Revision 1 and 2 answer in the standard layout; from 3 on a type byte
// comes first and the trailing 01 of the request asks for the extended one.
TEST_F(ChannelTest, ReadAnswerLayouts)
{
    struct Case {
        uint32_t revision;
        int extraByte;
        int layout;
    };
    const Case cases[] = {{1, -1, -1}, {2, -1, -1}, {3, 1, 1}, {3, 0, 0}, {3, -1, 0}, {4, 1, 1}, {4, -1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "revision " << c.revision << " extra " << c.extraByte);
        Make("", c.revision);
        uint32_t ch = Connect(kCan);
        Filter(ch, j2534::PASS_FILTER, Type0(kCan, 0, Id(0xFFFFFFF0)), Type0(kCan, 0, Id(0x7E0)));
        Write(ch, {Type1(kCan, 0, Obd(0x7DF, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}))});
        ReadResult r = Read(ch, 5, 100, c.extraByte);
        EXPECT_EQ(r.layout, c.layout);
        ASSERT_TRUE(r.ok);
        ASSERT_EQ(r.msgs.size(), 1u);
        EXPECT_EQ(r.status, j2534::ERR_TIMEOUT);  // fewer than 5 came
        EXPECT_EQ(r.msgs[0].data, Obd(0x7E8, {0x06, 0x41, 0x00, 0xBE, 0x1F, 0xA8, 0x13, 0x00}));
    }
}

// Capacity reached: the read answers at once with the messages waiting.
TEST_F(ChannelTest, ReadReturnsAtCapacityAndEmptyReadWithoutTimeout)
{
    uint32_t ch = Connect(kCan);
    ReadResult empty = Read(ch, 4, 0);
    EXPECT_EQ(empty.status, j2534::ERR_BUFFER_EMPTY);
    EXPECT_EQ(empty.delayMs, 0u);

    Filter(ch, j2534::PASS_FILTER, Type0(kCan, 0, Id(0xFFFFFFF0)), Type0(kCan, 0, Id(0x7E0)));
    Write(ch, {Type1(kCan, 0, Obd(0x7DF, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}))});
    ReadResult r = Read(ch, 1, 5000);
    EXPECT_EQ(r.status, 0u);
    ASSERT_EQ(r.msgs.size(), 1u);
    EXPECT_LT(r.delayMs, 10u);
    EXPECT_EQ(r.msgs[0].rxStatus, 0u);
    // Timestamps are microseconds of the device clock.
    EXPECT_NE(r.msgs[0].timestamp, 0u);
}

// A read never holds its answer longer than the device's limit, and the
// vehicle answers the next request as promptly as ever.
TEST_F(ChannelTest, HugeReadTimeoutIsCapped)
{
    uint32_t ch = Connect(kCan);
    Filter(ch, j2534::PASS_FILTER, Type0(kCan, 0, Id(0xFFFFFFF0)), Type0(kCan, 0, Id(0x7E0)));
    ReadResult r = Read(ch, 1, 0xFFFFFFFF);
    EXPECT_EQ(r.status, j2534::ERR_TIMEOUT);
    EXPECT_EQ(r.delayMs, kvsim::SimJ2534Engine::kMaxWaitMs);
    Write(ch, {Type1(kCan, 0, Obd(0x7DF, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}))});
    r = Read(ch, 1, 0xFFFFFFFF);
    EXPECT_EQ(r.status, 0u);
    EXPECT_LT(r.delayMs, 10u);
}

TEST_F(ChannelTest, PassAndBlockFiltersOnCan)
{
    Make("two-11bit");
    uint32_t ch = Connect(kCan);
    // Nothing passes without a pass filter.
    Write(ch, {Type1(kCan, 0, Obd(0x7DF, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}))});
    EXPECT_TRUE(Read(ch, 10, 50).msgs.empty());

    Filter(ch, j2534::PASS_FILTER, Type0(kCan, 0, Id(0xFFFFFFF0)), Type0(kCan, 0, Id(0x7E0)));
    Write(ch, {Type1(kCan, 0, Obd(0x7DF, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}))});
    ReadResult both = Read(ch, 10, 50);
    ASSERT_EQ(both.msgs.size(), 2u);
    EXPECT_EQ(both.msgs[0].data[3], 0xE8);
    EXPECT_EQ(both.msgs[1].data[3], 0xE9);

    Filter(ch, j2534::BLOCK_FILTER, Type0(kCan, 0, Id(0xFFFFFFFF)), Type0(kCan, 0, Id(0x7E9)));
    Write(ch, {Type1(kCan, 0, Obd(0x7DF, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}))});
    ReadResult one = Read(ch, 10, 50);
    ASSERT_EQ(one.msgs.size(), 1u);
    EXPECT_EQ(one.msgs[0].data[3], 0xE8);

    // A 29-bit pattern does not match 11-bit frames.
    Call(kvbp::PASS_THRU_IOCTL, Cat(U32(ch), U32(j2534::CLEAR_MSG_FILTERS)));
    Filter(ch, j2534::PASS_FILTER, Type0(kCan, 0x100, Id(0)), Type0(kCan, 0x100, Id(0)));
    Write(ch, {Type1(kCan, 0, Obd(0x7DF, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}))});
    EXPECT_TRUE(Read(ch, 10, 50).msgs.empty());
}

TEST_F(ChannelTest, FilterRefusals)
{
    uint32_t can = Connect(kCan);
    uint32_t iso = Connect(kIso15765);
    const Bytes ff = Id(0xFFFFFFFF);
    struct Case {
        const char* what;
        uint32_t channel;
        uint32_t type;
        Bytes mask, pattern, flow;
        uint32_t status;
    };
    const Case cases[] = {
        {"unknown channel", 77, 1, Type0(kCan, 0, ff), Type0(kCan, 0, ff), {}, j2534::ERR_INVALID_CHANNEL_ID},
        {"filter type 4", can, 4, Type0(kCan, 0, ff), Type0(kCan, 0, ff), {}, j2534::ERR_FAILED},
        {"flow control on CAN", can, 3, Type0(kCan, 0, ff), Type0(kCan, 0, ff), Type0(kCan, 0, ff),
         j2534::ERR_INVALID_MSG},
        {"protocol mismatch", can, 1, Type0(kIso15765, 0, ff), Type0(kIso15765, 0, ff), {},
         j2534::ERR_MSG_PROTOCOL_ID},
        {"sizes differ", can, 1, Type0(kCan, 0, ff), Type0(kCan, 0, {1, 2}), {}, j2534::ERR_INVALID_MSG},
        {"flow control with payload", iso, 3, Type0(kIso15765, 0, Cat(ff, {1})), Type0(kIso15765, 0, Cat(ff, {1})),
         Type0(kIso15765, 0, Cat(ff, {1})), j2534::ERR_INVALID_MSG},
    };
    for (const Case& c : cases) {
        uint32_t status = 0;
        Filter(c.channel, c.type, c.mask, c.pattern, c.flow, &status);
        EXPECT_EQ(status, c.status) << c.what;
    }
    FlowControl(iso, 0x7E8, 0x7E0);
    uint32_t status = 0;
    Filter(iso, 3, Type0(kIso15765, kPad, ff), Type0(kIso15765, kPad, Id(0x7E9)), Type0(kIso15765, kPad, Id(0x7E0)),
           &status);
    EXPECT_EQ(status, j2534::ERR_NOT_UNIQUE);
    // A truncated filter message is a protocol error.
    Bytes req = Cat(Cat(U32(can), U32(1)), Type0(kCan, 0, ff));
    req.resize(req.size() - 1);
    EXPECT_EQ(Send(kvbp::PASS_THRU_START_MSG_FILTER, req).answer.command, kvbp::ERROR_INVALID_COMMAND_DATA);
}

}  // namespace

namespace {

// A device made with the default configuration has the engine and the
// one-module vehicle.
TEST(DefaultDevice, HasTheJ2534EngineAndTheDefaultVehicle)
{
    kvsim::SimDeviceCore core{kvsim::SimDeviceConfig{}};
    uint64_t now = 1000;
    auto exchange = [&](uint16_t seq, uint16_t command, const Bytes& data) {
        core.Feed(simtest::HostPacket(seq, command, data), now);
        kvsim::SimOutput out;
        simtest::Answer a;
        while (core.TakeDue(now + 5000, out)) {
            for (const simtest::Answer& x : simtest::ParseAll(out.bytes)) {
                if (x.command != kvbp::STATUS_STILL_WORKING_RESPONSE_PENDING) {
                    a = x;
                    now = std::max(now, out.dueMs);
                }
            }
        }
        return a;
    };
    exchange(0, simtest::SYNCHRONIZE, U32(4));
    simtest::Answer open = exchange(1, simtest::PASS_THRU_OPEN, {});
    uint32_t device = Rd32(open.data, 4);
    simtest::Answer connect =
        exchange(2, kvbp::PASS_THRU_CONNECT, Cat(Cat(U32(device), U32(kCan)), Cat(U32(0x800), U32(500000))));
    ASSERT_EQ(connect.command, kvbp::PASS_THRU_CONNECT);
    ASSERT_EQ(Rd32(connect.data, 0), 0u);
    uint32_t ch = Rd32(connect.data, 4);
    exchange(3, kvbp::PASS_THRU_START_MSG_FILTER,
             Cat(Cat(U32(ch), U32(1)), Cat(Type0(kCan, 0, Id(0xFFFFFFF0)), Type0(kCan, 0, Id(0x7E0)))));
    exchange(4, kvbp::PASS_THRU_WRITE_MSGS,
             Cat(Cat(Cat(U32(ch), U32(1)), Cat(U32(0), U32(0))),
                 Type1(kCan, 0, Obd(0x7DF, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0}))));
    simtest::Answer read = exchange(5, kvbp::PASS_THRU_READ_MSGS, Cat(Cat(U32(ch), U32(4)), Cat(U32(200), U32(0))));
    // Standard layout behind the type byte 0 (no trailing 01 asked for the
    // extended one): status, count 1, the module's answer.
    ASSERT_GE(read.data.size(), 9u);
    EXPECT_EQ(read.data[0], 0);
    EXPECT_EQ(Rd32(read.data, 5), 1u);
    EXPECT_EQ(read.data[read.data.size() - 9], 0xE8);
}

}  // namespace
