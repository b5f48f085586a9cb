// The calls the device protocol does not carry, which the library provides:
// stopping one filter, periodic messages, and the IOCTL structures it
// converts on their way to the session.
#include "tests/j2534api/j2534api_fixture.h"

namespace {

void SetConfig(unsigned long channel, unsigned long parameter, unsigned long value) {
    SCONFIG config = {parameter, value};
    SCONFIG_LIST list = {1, &config};
    EXPECT_J2534(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);
}

size_t CountEchoes(const std::vector<PASSTHRU_MSG>& msgs, unsigned char service) {
    size_t n = 0;
    for (const PASSTHRU_MSG& m : msgs)
        if ((m.RxStatus & TX_MSG_TYPE) && m.DataSize > 4 && m.Data[4] == service) ++n;
    return n;
}

TEST_F(J2534ApiTest, StoppingOneFilterKeepsTheOthersWithTheirIds) {
    const unsigned long channel = ConnectIso15765(OpenDevice());
    const unsigned long first = FlowControlFilter(channel, 0x7E9, 0x7E1);
    const unsigned long engine = FlowControlFilter(channel, 0x7E8, 0x7E0);
    const unsigned long last = FlowControlFilter(channel, 0x7EA, 0x7E2);
    ASSERT_EQ(RequestVin(channel), kSimulatedVin);

    // The device clears all and the library starts the two others again.
    EXPECT_J2534(PassThruStopMsgFilter(channel, first), STATUS_NOERROR);
    EXPECT_J2534(PassThruStopMsgFilter(channel, first), ERR_INVALID_FILTER_ID);
    EXPECT_EQ(RequestVin(channel), kSimulatedVin) << "the engine's filter must still pass its answer";
    EXPECT_J2534(PassThruStopMsgFilter(channel, last), STATUS_NOERROR);
    EXPECT_EQ(RequestVin(channel), kSimulatedVin);

    // The id the application holds still names the engine's filter.
    EXPECT_J2534(PassThruStopMsgFilter(channel, engine), STATUS_NOERROR);
    EXPECT_EQ(RequestVin(channel), "");
    EXPECT_TRUE(Drain(channel).empty());

    // CLEAR_MSG_FILTERS ends the library's record of them too.
    const unsigned long again = FlowControlFilter(channel, 0x7E8, 0x7E0);
    EXPECT_J2534(PassThruIoctl(channel, CLEAR_MSG_FILTERS, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_J2534(PassThruStopMsgFilter(channel, again), ERR_INVALID_FILTER_ID);
}

TEST_F(J2534ApiTest, PeriodicMessagesHaveLimitsAndEndWithTheirChannel) {
    const unsigned long device = OpenDevice();
    const unsigned long channel = ConnectIso15765(device);
    unsigned long other = 0;  // a CAN channel beside it (one ISO 15765 channel per bus)
    ASSERT_J2534(PassThruConnect(device, CAN, 0, kObdBaud, &other), STATUS_NOERROR);
    SetConfig(channel, LOOPBACK, 1);
    PASSTHRU_MSG tp = CanMessage(ISO15765, 0x7E0, {0x3E, 0x80});
    PASSTHRU_MSG frame = CanMessage(CAN, 0x7DF, {0x02, 0x3E, 0x80}, 0);

    // Ten per channel; each goes out once at its start.
    std::vector<unsigned long> ids;
    for (int i = 0; i < 10; ++i) {
        unsigned long id = 0;
        EXPECT_J2534(PassThruStartPeriodicMsg(channel, &tp, &id, 65535), STATUS_NOERROR);
        ids.push_back(id);
    }
    unsigned long id = 0;
    EXPECT_J2534(PassThruStartPeriodicMsg(channel, &tp, &id, 65535), ERR_EXCEEDED_LIMIT);
    EXPECT_J2534(PassThruStartPeriodicMsg(other, &frame, &id, 65535), STATUS_NOERROR);
    EXPECT_J2534(PassThruStopPeriodicMsg(other, ids[0]), ERR_INVALID_MSG_ID);
    EXPECT_EQ(CountEchoes(Drain(channel), 0x3E), 10u);

    unsigned long refused = 0;
    EXPECT_J2534(PassThruStartPeriodicMsg(channel, &frame, &refused, 100), ERR_MSG_PROTOCOL_ID);

    // CLEAR_PERIODIC_MSGS ends them all: none is sent any more, and ten fit again.
    EXPECT_J2534(PassThruIoctl(channel, CLEAR_PERIODIC_MSGS, nullptr, nullptr), STATUS_NOERROR);
    EXPECT_J2534(PassThruStopPeriodicMsg(channel, ids[3]), ERR_INVALID_MSG_ID);
    PASSTHRU_MSG empty = CanMessage(ISO15765, 0x7E0);  // no payload: the device refuses it at the start
    EXPECT_EQ(PassThruStartPeriodicMsg(channel, &empty, &refused, 100), ERR_INVALID_MSG) << LastError();
    unsigned long fast = 0;
    EXPECT_J2534(PassThruStartPeriodicMsg(channel, &tp, &fast, 5), STATUS_NOERROR);
    PASSTHRU_MSG echoes[3];
    unsigned long count = 3;
    EXPECT_J2534(PassThruReadMsgs(channel, echoes, &count, 5000), STATUS_NOERROR);
    EXPECT_EQ(CountEchoes(std::vector<PASSTHRU_MSG>(echoes, echoes + count), 0x3E), 3u);
    EXPECT_J2534(PassThruIoctl(channel, CLEAR_PERIODIC_MSGS, nullptr, nullptr), STATUS_NOERROR);
    Drain(channel, 100);
    EXPECT_EQ(CountEchoes(Drain(channel, 100), 0x3E), 0u);

    // Disconnecting ends the other channel's.
    EXPECT_J2534(PassThruDisconnect(other), STATUS_NOERROR);
    EXPECT_J2534(PassThruStopPeriodicMsg(other, id), ERR_INVALID_CHANNEL_ID);
}

TEST_F(J2534ApiTest, IoctlStructuresAreConvertedBothWays) {
    const unsigned long device = OpenDevice();
    const unsigned long channel = ConnectIso15765(device);

    // The device's 32-bit answers arrive in the application's unsigned longs.
    unsigned long millivolts = ~0UL;
    EXPECT_J2534(PassThruIoctl(device, READ_VBATT, nullptr, &millivolts), STATUS_NOERROR);
    EXPECT_EQ(millivolts, 12600u);
    SCONFIG configs[2] = {{DATA_RATE, ~0UL}, {LOOPBACK, ~0UL}};
    SCONFIG_LIST list = {2, configs};
    SetConfig(channel, LOOPBACK, 1);
    EXPECT_J2534(PassThruIoctl(channel, GET_CONFIG, &list, nullptr), STATUS_NOERROR);
    EXPECT_EQ(configs[0].Value, kObdBaud);
    EXPECT_EQ(configs[1].Value, 1u);

    // A message in and one out (ISO 14230 fast initialisation).
    unsigned long kline = 0;
    ASSERT_J2534(PassThruConnect(device, ISO14230, 0, 10400, &kline), STATUS_NOERROR);
    PASSTHRU_MSG start;
    std::memset(&start, 0, sizeof start);
    start.ProtocolID = ISO14230;
    start.Data[0] = 0x01;  // format byte without addresses, one data byte
    start.Data[1] = 0x81;  // StartCommunication
    start.DataSize = 2;
    PASSTHRU_MSG answer;
    std::memset(&answer, 0xEE, sizeof answer);
    EXPECT_J2534(PassThruIoctl(kline, FAST_INIT, &start, &answer), STATUS_NOERROR);
    EXPECT_EQ(answer.ProtocolID, static_cast<unsigned long>(ISO14230));
    ASSERT_EQ(answer.DataSize, 6u);
    EXPECT_EQ(answer.Data[3], 0xC1);

    // Functional addresses travel as an SBYTE_ARRAY.
    unsigned char addresses[2] = {0x6A, 0x6B};
    SBYTE_ARRAY array = {2, addresses};
    EXPECT_J2534(PassThruIoctl(kline, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &array, nullptr), STATUS_NOERROR);
    EXPECT_J2534(PassThruIoctl(kline, DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE, &array, nullptr), STATUS_NOERROR);
    array.NumOfBytes = 0;
    EXPECT_J2534(PassThruIoctl(kline, ADD_TO_FUNCT_MSG_LOOKUP_TABLE, &array, nullptr), ERR_INVALID_IOCTL_VALUE);
}

}  // namespace
