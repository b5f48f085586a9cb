// PASS_THRU_IOCTL of the simulated device: the request and answer bytes of
// every standard IOCTL, the configuration parameters' effect on the bus, the
// initialisations' peer on the K-line, the clears and the functional table.
#include "sim/j2534/sim_j2534_defs.h"
#include "simvehicle_fixture.h"

using namespace simvehicle;
using simtest::Rd32;
namespace jd = kvsim::j2534sim;

namespace {

// Encodes each word with U32 and appends the encodings in order, so an IOCTL request or answer can
// be written as a list of words; Words({0, 2}) is status 0 followed by count 2.
Bytes Words(std::initializer_list<uint32_t> words)
{
    Bytes b;
    for (uint32_t w : words) {
        Append(b, U32(w));
    }
    return b;
}

// Each test starts from Make() with no arguments, which gives the fixture's engine and deviceId;
// tests that need another vehicle call Make again.
class IoctlTest : public SimVehicleTest {
protected:
    void SetUp() override { Make(); }
};

// A GET_CONFIG request is a count followed by that many parameter ids; the answer is status,
// count, then one parameter and value pair for each id, taken here from an ISO 15765 channel just
// connected at 500000.
TEST_F(IoctlTest, GetConfigAnswersParameterAndValue)
{
    uint32_t ch = Connect(j2534::ISO15765);
    struct Case {
        uint32_t param, value;
    };
    const Case cases[] = {{jd::DATA_RATE, 500000}, {jd::LOOPBACK, 0}, {jd::ISO15765_BS, 0},
                          {jd::ISO15765_STMIN, 0}, {jd::BS_TX, 0xFFFF}, {jd::STMIN_TX, 0xFFFF},
                          {jd::BIT_SAMPLE_POINT, 80}, {jd::ISO15765_WFT_MAX, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Ioctl(ch, j2534::GET_CONFIG, Words({1, c.param})), Words({0, 1, c.param, c.value})) << c.param;
    }
    // Several at once, in the order asked.
    EXPECT_EQ(Ioctl(ch, j2534::GET_CONFIG, Words({2, jd::LOOPBACK, jd::DATA_RATE})),
              Words({0, 2, jd::LOOPBACK, 0, jd::DATA_RATE, 500000}));
    // A K-line parameter is not a CAN one.
    EXPECT_EQ(Ioctl(ch, j2534::GET_CONFIG, Words({1, jd::P1_MAX})), Words({j2534::ERR_NOT_SUPPORTED}));
    // The count says 2 but only one parameter id follows, so the request is shorter than it claims
    // and the device answers with a protocol error instead of a J2534 status.
    EXPECT_EQ(Send(kvbp::PASS_THRU_IOCTL, Words({ch, j2534::GET_CONFIG, 2, jd::LOOPBACK})).answer.command,
              kvbp::ERROR_INVALID_COMMAND_DATA);
}

// A SET_CONFIG answer is the status and the number of pairs applied; any refused pair makes the
// answer just the refusal status.
TEST_F(IoctlTest, SetConfigChecksEveryValueBeforeChangingAny)
{
    uint32_t ch = Connect(j2534::ISO15765);
    // The check at 386 shows STMIN 0xF5 is stored as given, not refused as out of range.
    EXPECT_EQ(Ioctl(ch, j2534::SET_CONFIG, Words({2, jd::ISO15765_BS, 4, jd::ISO15765_STMIN, 0xF5})), Words({0, 2}));
    EXPECT_EQ(Ioctl(ch, j2534::GET_CONFIG, Words({1, jd::ISO15765_STMIN})), Words({0, 1, jd::ISO15765_STMIN, 0xF5}));

    struct Case {
        uint32_t param, value, status;
    };
    const Case refused[] = {
        {jd::LOOPBACK, 2, j2534::ERR_INVALID_IOCTL_VALUE},
        {jd::ISO15765_BS, 0x100, j2534::ERR_INVALID_IOCTL_VALUE},
        {jd::BS_TX, 0x1234, j2534::ERR_INVALID_IOCTL_VALUE},
        {jd::DATA_RATE, 33333, j2534::ERR_INVALID_IOCTL_VALUE},
        {jd::P1_MAX, 10, j2534::ERR_NOT_SUPPORTED},
        {0x9999, 0, j2534::ERR_NOT_SUPPORTED},
    };
    for (const Case& c : refused) {
        // The good first entry is not applied either.
        Bytes a = Ioctl(ch, j2534::SET_CONFIG, Words({2, jd::ISO15765_BS, 9, c.param, c.value}));
        EXPECT_EQ(a, Words({c.status})) << c.param;
    }
    EXPECT_EQ(Ioctl(ch, j2534::GET_CONFIG, Words({1, jd::ISO15765_BS})), Words({0, 1, jd::ISO15765_BS, 4}));
    // An empty list is accepted and reports 0 applied.
    EXPECT_EQ(Ioctl(ch, j2534::SET_CONFIG, Words({0})), Words({0, 0}));

    // On a K-line channel at 10400 baud, P1_MIN is refused and P4_MIN is accepted.
    uint32_t kline = Connect(j2534::ISO9141, 0, 10400);
    EXPECT_EQ(Ioctl(kline, j2534::SET_CONFIG, Words({1, jd::P1_MIN, 1})), Words({j2534::ERR_NOT_SUPPORTED}));
    EXPECT_EQ(Ioctl(kline, j2534::SET_CONFIG, Words({1, jd::P4_MIN, 5})), Words({0, 1}));
}

// Our flow control tells the module how to send: blocks of ISO15765_BS
// frames, ISO15765_STMIN apart.
TEST_F(IoctlTest, BlockSizeAndSeparationTimeReachTheModule)
{
    // BS 1 and STMIN 10 become the flow control 30 01 0A, so the module sends one consecutive
    // frame and then waits for our next flow control.
    uint32_t ch = Connect(j2534::ISO15765);
    Ioctl(ch, j2534::SET_CONFIG, Words({2, jd::ISO15765_BS, 1, jd::ISO15765_STMIN, 10}));
    FlowControl(ch, 0x7E8, 0x7E0);
    Write(ch, {Type1(j2534::ISO15765, 0x40, Cat(Id(0x7DF), {0x09, 0x02}))});
    // The 24 bytes are the 4-byte id plus the 20 bytes that the first frame announces.
    std::vector<Msg> got = Collect(ch, 100);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data.size(), 24u);

    std::vector<kvsim::SimCanTraceEntry> t(engine->Vehicle()->Bus().Trace().begin(),
                                           engine->Vehicle()->Bus().Trace().end());
    ASSERT_EQ(t.size(), 6u);  // request, FF, FC, CF, FC, CF
    EXPECT_EQ(t[2].frame.data, (Bytes{0x30, 0x01, 0x0A, 0, 0, 0, 0, 0}));
    EXPECT_EQ(t[3].frame.data[0], 0x21);
    EXPECT_EQ(t[4].frame.id, 0x7E0u);
    EXPECT_EQ(t[5].frame.data[0], 0x22);
    // STMIN 10 means 10 ms, so the second consecutive frame starts at least 10000 µs after the
    // first one ends.
    EXPECT_GE(t[5].startUs, t[3].endUs + 10000);
}

TEST_F(IoctlTest, LoopbackEchoesWhatWasSent)
{
    uint32_t ch = Connect(j2534::CAN);
    // Loopback 1 makes each frame sent come back as a received message.
    Ioctl(ch, j2534::SET_CONFIG, Words({1, jd::LOOPBACK, 1}));
    Bytes frame = Cat(Id(0x123), {1, 2, 3});
    Write(ch, {Type1(j2534::CAN, 0, frame)}, 100, 1);
    ReadResult r = Read(ch, 5, 0);
    ASSERT_EQ(r.msgs.size(), 1u);
    // The echo is marked with TX_MSG_TYPE in rxStatus, and its data matches the frame as written.
    EXPECT_EQ(r.msgs[0].rxStatus, jd::TX_MSG_TYPE);
    EXPECT_EQ(r.msgs[0].data, frame);

    // CLEAR_RX_BUFFER drops it.
    Write(ch, {Type1(j2534::CAN, 0, frame)}, 100, 1);
    // The echo from the second write is queued, and clearing the receive buffer drops it, so the
    // read that follows finds nothing.
    EXPECT_EQ(Ioctl(ch, j2534::CLEAR_RX_BUFFER), Words({0}));
    EXPECT_EQ(Read(ch, 5, 0).status, j2534::ERR_BUFFER_EMPTY);
}

TEST_F(IoctlTest, Voltages)
{
    // Voltage IOCTLs are addressed to the device id, not to a channel; deviceId + 1 is refused as
    // an invalid device.
    EXPECT_EQ(Ioctl(deviceId, j2534::READ_VBATT), Words({0, 12600}));
    EXPECT_EQ(Ioctl(deviceId, j2534::READ_PROG_VOLTAGE), Words({0, 0}));
    engine->SetProgrammingVoltage(18000);
    EXPECT_EQ(Ioctl(deviceId, j2534::READ_PROG_VOLTAGE), Words({0, 18000}));
    EXPECT_EQ(Ioctl(deviceId + 1, j2534::READ_VBATT), Words({j2534::ERR_INVALID_DEVICE_ID}));
    // With the "none" vehicle the battery voltage reads 0.
    Make("none");
    EXPECT_EQ(Ioctl(deviceId, j2534::READ_VBATT), Words({0, 0}));
}

TEST_F(IoctlTest, FiveBaudInitAnswersKeyWordsAfterTheSlowAddress)
{
    uint32_t k9141 = Connect(j2534::ISO9141, 0, 10400);
    uint64_t delay = 0;
    // The answer is status 0 followed by the two key words; only address 0x33 gets an answer.
    EXPECT_EQ(Ioctl(k9141, j2534::FIVE_BAUD_INIT, {0x33}, &delay), Cat(U32(0), {0x08, 0x08}));
    // Two seconds for the address byte at 5 baud alone.
    EXPECT_GE(delay, 2000u);
    // Address 0x44 fails with ERR_FAILED, and the last error text mentions the 5-baud init.
    EXPECT_EQ(Ioctl(k9141, j2534::FIVE_BAUD_INIT, {0x44}), U32(j2534::ERR_FAILED));
    EXPECT_NE(LastError().find("5-baud"), std::string::npos);

    uint32_t k14230 = Connect(j2534::ISO14230, 0, 10400);
    // The same address on an ISO 14230 channel gives other key words, EF 8F.
    EXPECT_EQ(Ioctl(k14230, j2534::FIVE_BAUD_INIT, {0x33}), Cat(U32(0), {0xEF, 0x8F}));

    uint32_t can = Connect(j2534::CAN);
    EXPECT_EQ(Ioctl(can, j2534::FIVE_BAUD_INIT, {0x33}), U32(j2534::ERR_INVALID_IOCTL_ID));
    // A FIVE_BAUD_INIT input of two bytes instead of one is a malformed request, not a J2534
    // refusal.
    EXPECT_EQ(Send(kvbp::PASS_THRU_IOCTL, Cat(Words({k9141, j2534::FIVE_BAUD_INIT}), {0x33, 0x00})).answer.command,
              kvbp::ERROR_INVALID_COMMAND_DATA);
}

// In FAST_INIT input, the first word announces a message after the two words, and the second asks
// for the answer message to be returned.
TEST_F(IoctlTest, FastInitWithAndWithoutMessages)
{
    uint32_t ch = Connect(j2534::ISO14230, 0, 10400);
    // The bare wake-up pattern: the 16-byte request, status 0.
    EXPECT_EQ(Ioctl(ch, j2534::FAST_INIT, Words({0, 0})), Words({0}));

    Bytes start = Type0(j2534::ISO14230, 0, {0xC1, 0x33, 0xF1, 0x81});
    Bytes a = Ioctl(ch, j2534::FAST_INIT, Cat(Words({1, 1}), start));
    ASSERT_GE(a.size(), 8u);
    EXPECT_EQ(Rd32(a, 0), 0u);
    EXPECT_EQ(Rd32(a, 4), 1u);
    size_t at = 8;
    Msg m;
    // ReadMsg parses one message starting at `at` and moves `at` past it; `at` equal to the size
    // shows nothing follows the answer.
    ASSERT_TRUE(ReadMsg(a, at, m));
    EXPECT_EQ(at, a.size());
    EXPECT_EQ(m.protocolId, j2534::ISO14230);
    // The reply holds the same key bytes, EF 8F, that the ISO 14230 5-baud init returned.
    EXPECT_EQ(m.data, (Bytes{0x83, 0xF1, 0x10, 0xC1, 0xEF, 0x8F}));

    // When no answer is asked for, the reply is just the status, although the module answered on
    // the line.
    EXPECT_EQ(Ioctl(ch, j2534::FAST_INIT, Cat(Words({1, 0}), start)), Words({0}));
    // Not a StartCommunication, or to nobody: no answer.
    EXPECT_EQ(Ioctl(ch, j2534::FAST_INIT, Cat(Words({1, 1}), Type0(j2534::ISO14230, 0, {0xC1, 0x33, 0xF1, 0x3E}))),
              Words({j2534::ERR_FAILED}));
    EXPECT_EQ(Ioctl(ch, j2534::FAST_INIT, Cat(Words({1, 1}), Type0(j2534::ISO14230, 0, {0xC1, 0x77, 0xF1, 0x81}))),
              Words({j2534::ERR_FAILED}));
    EXPECT_EQ(Ioctl(ch, j2534::FAST_INIT, Cat(Words({1, 1}), Type0(j2534::ISO9141, 0, {0xC1, 0x33, 0xF1, 0x81}))),
              Words({j2534::ERR_MSG_PROTOCOL_ID}));
    // Flags announcing a message that is not there.
    EXPECT_EQ(Send(kvbp::PASS_THRU_IOCTL, Words({ch, j2534::FAST_INIT, 1, 0})).answer.command,
              kvbp::ERROR_INVALID_COMMAND_DATA);
    // An ISO 9141 channel has no fast init.
    uint32_t k9141 = Connect(j2534::ISO9141, 0, 10400);
    EXPECT_EQ(Ioctl(k9141, j2534::FAST_INIT, Words({0, 0})), Words({j2534::ERR_INVALID_IOCTL_ID}));
}

TEST_F(IoctlTest, FunctionalAddressTable)
{
    uint32_t ch = Connect(j2534::CAN);
    // Two addresses: 14 bytes of request data.
    Bytes req = Cat(Words({ch, j2534::ADD_TO_FUNCT_MSG_LOOKUP_TABLE, 2}), {0x6A, 0x6B});
    // Three 4-byte words (channel, IOCTL id, count) plus two address bytes make 14.
    EXPECT_EQ(req.size(), 14u);
    EXPECT_EQ(Call(kvbp::PASS_THRU_IOCTL, req), Words({0}));
    // Deleting 0x99, which is not in the table, still gives status 0; 0x6B stays.
    EXPECT_EQ(Ioctl(ch, j2534::DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, Cat(Words({2}), {0x6A, 0x99})), Words({0}));
    // A count of zero is refused as an invalid value.
    EXPECT_EQ(Ioctl(ch, j2534::ADD_TO_FUNCT_MSG_LOOKUP_TABLE, Words({0})), Words({j2534::ERR_INVALID_IOCTL_VALUE}));
    // A count of 3 with only two address bytes is a malformed request.
    EXPECT_EQ(Send(kvbp::PASS_THRU_IOCTL, Cat(Words({ch, j2534::ADD_TO_FUNCT_MSG_LOOKUP_TABLE, 3}), {1, 2})).answer.command,
              kvbp::ERROR_INVALID_COMMAND_DATA);
    Bytes many = Words({32});
    for (uint8_t a = 0; a < 32; ++a) {
        many.push_back(a);
    }
    // 0x6B plus 32 new ones is one too many; nothing is added.
    EXPECT_EQ(Ioctl(ch, j2534::ADD_TO_FUNCT_MSG_LOOKUP_TABLE, many), Words({j2534::ERR_EXCEEDED_LIMIT}));
    // 0x6B plus 32 new addresses is one too many, so the table holds 32 at most, and a refused add
    // leaves it unchanged; after the clear, the same 32 fit.
    EXPECT_EQ(Ioctl(ch, j2534::CLEAR_FUNCT_MSG_LOOKUP_TABLE), Words({0}));
    EXPECT_EQ(Ioctl(ch, j2534::ADD_TO_FUNCT_MSG_LOOKUP_TABLE, many), Words({0}));
}

TEST_F(IoctlTest, ClearsAndUnknownIdentifiers)
{
    uint32_t ch = Connect(j2534::ISO15765);
    for (uint32_t id : {j2534::CLEAR_TX_BUFFER, j2534::CLEAR_RX_BUFFER, j2534::CLEAR_PERIODIC_MSGS,
                        j2534::CLEAR_MSG_FILTERS, j2534::CLEAR_FUNCT_MSG_LOOKUP_TABLE}) {
        // Each clear succeeds on an open channel; ch + 100 is not a channel.
        EXPECT_EQ(Ioctl(ch, id), Words({0})) << id;
        EXPECT_EQ(Ioctl(ch + 100, id), Words({j2534::ERR_INVALID_CHANNEL_ID})) << id;
    }
    for (uint32_t id : {6u, 0x0Fu, 0xF0AB0011u, 0xF0AB0054u}) {
        EXPECT_EQ(Ioctl(ch, id), Words({j2534::ERR_INVALID_IOCTL_ID})) << id;
    }
    // The last unknown id leaves this text as the last error.
    EXPECT_EQ(LastError(), "Invalid IoctlID");

    // CLEAR_MSG_FILTERS: the module's answer is no longer heard.
    FlowControl(ch, 0x7E8, 0x7E0);
    // This removes the flow-control filter just set, so the module's answer is dropped like any
    // unfiltered message.
    Ioctl(ch, j2534::CLEAR_MSG_FILTERS);
    Write(ch, {Type1(j2534::ISO15765, 0x40, Cat(Id(0x7DF), {0x01, 0x00}))});
    EXPECT_TRUE(Collect(ch, 100).empty());
}

// A segmented request to a module that never sends flow control: the write
// that waits for it times out, CLEAR_TX_BUFFER lets the next one go at once.
TEST_F(IoctlTest, ClearTxBufferDropsAStalledTransfer)
{
    uint32_t ch = Connect(j2534::ISO15765);
    // The filter lets a segmented write start on 7E5, but no module answers there, so its flow
    // control never comes.
    FlowControl(ch, 0x7ED, 0x7E5);  // nobody answers on 7E5
    // Ten payload bytes do not fit a single frame, so the request is segmented and stalls after
    // its first frame.
    Bytes longRequest = Cat(Id(0x7E5), {0x22, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    uint64_t delay = 0;
    auto [status, written] = Write(ch, {Type1(j2534::ISO15765, 0x40, longRequest)}, 300, 1, &delay);
    EXPECT_EQ(status, j2534::ERR_TIMEOUT);
    EXPECT_EQ(written, 0u);
    // The write takes the whole 300 ms timeout and counts no message as written.
    EXPECT_EQ(delay, 300u);
    // Queued behind the stalled one, a single frame would wait too.
    Bytes shortRequest = Cat(Id(0x7E0), {0x01, 0x00});
    std::tie(status, written) = Write(ch, {Type1(j2534::ISO15765, 0x40, shortRequest)}, 100, 1);
    EXPECT_EQ(status, j2534::ERR_TIMEOUT);
    EXPECT_EQ(Ioctl(ch, j2534::CLEAR_TX_BUFFER), Words({0}));
    std::tie(status, written) = Write(ch, {Type1(j2534::ISO15765, 0x40, shortRequest)}, 100, 1, &delay);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(written, 1u);
    // With the stalled transfer gone, the single frame goes almost at once.
    EXPECT_LE(delay, 2u);
}

}  // namespace
