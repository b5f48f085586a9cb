// The out-of-band IOCTLs: registering which unsolicited packets are kept,
// and the query that hands them over, oldest first, waiting for one within
// its time-out (and no longer: not when the link is gone, not when the
// caller cancels).
#include <gtest/gtest.h>

#include <cstring>

#include "device/vendor_ioctl_structs.h"
#include "j2534_fixture.h"

using namespace kvbp;
using namespace j2534;

namespace {

constexpr uint16_t kFleetValue = 0x0040;

// Converts the session's wide last-error description to UTF-8 so it can be compared with plain
// string literals.
std::string Description(const QRXJ2534Class& session) { return WideToUtf8(session.GetLastErrorDescription().view()).str(); }

// Builds a device packet with 0 as MakePacket's first argument, the form these tests deliver as
// unsolicited traffic.
Bytes OutOfBand(uint16_t command, const Bytes& data) { return MakePacket(0, command, data); }

// Takes a uint32_t rather than a 16-bit value so that 0x10000 can reach the range check. The
// identifier goes in through pInput and pOutput stays null.
Status Register(J2534TestSession& s, uint32_t command) {
    return s.PassThruIoctl(kTestDeviceID, KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &command, nullptr);
}

// The revision is reset before every call because the IOCTL refuses any other revision with
// ERR_FAILED, as the revision-2 check further down shows. The time-out travels by pointer as
// pInput.
Status Query(J2534TestSession& s, uint32_t timeoutMs, KV_OUT_OF_BAND_COMMAND* out) {
    out->StructRevision = 1;
    return s.PassThruIoctl(kTestDeviceID, KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &timeoutMs, out);
}

// A stream whose peer has closed: every read succeeds at once with nothing.
class ClosedStreamPort : public ScriptedPort {
public:
    // The read count lives in the test, not in the port, because the session takes ownership of
    // the port and may drop it. The test still checks the count after that.
    explicit ClosedStreamPort(int* reads) : m_Reads(reads) {}
    // A read that succeeds with zero bytes is what the session takes as the peer closing the
    // stream. The test checks this through the "closed the connection" log line and through
    // IsDataPortOpen.
    bool Read(uint8_t*, uint32_t, uint32_t* received, uint32_t) override {
        ++*m_Reads;
        *received = 0;
        return true;
    }

private:
    int* m_Reads;
};

}  // namespace

TEST(OutOfBandIoctl, RegistrationKeepsOneEntryPerCommand) {
    J2534TestSession session;
    session.Open();
    // Registering the same identifier twice leaves one entry: both calls log a count of 1.
    EXPECT_EQ(Register(session, kFleetValue), STATUS_NOERROR);
    EXPECT_EQ(Register(session, kFleetValue), STATUS_NOERROR);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_RegisterOutOfBandCommand() CommandIdentifier = 0x0040"));
    EXPECT_EQ(session.log.Count("PassThruIoctl_RegisterOutOfBandCommand() Registered command count = 1"), 2);
    EXPECT_TRUE(session.IsOutOfBandCommandRegistered(kFleetValue));

    // 0x10000 is one past the largest 16-bit identifier, and 0x0041 is never registered.
    uint32_t tooLarge = 0x10000, unknown = 0x0041, known = kFleetValue;
    EXPECT_EQ(Register(session, tooLarge), ERR_INVALID_IOCTL_VALUE);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_RegisterOutOfBandCommand() Command identifier exceeds maximum possible value!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_RegisterOutOfBandCommand() returning ERR_INVALID_IOCTL_VALUE."));
    EXPECT_EQ(Description(session), "Command identifier exceeds maximum possible value.");
    // Unregistering applies the same range check before it looks the identifier up.
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND, &tooLarge, nullptr),
              ERR_INVALID_IOCTL_VALUE);
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND, &unknown, nullptr),
              ERR_INVALID_IOCTL_VALUE);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_UnregisterOutOfBandCommand() Command identifier is not currently registered!"));
    EXPECT_EQ(Description(session), "Command identifier is not currently registered.");

    // A second, different identifier raises the count to 2. Removing the first one then brings it
    // back to 1.
    EXPECT_EQ(Register(session, 0x0042), STATUS_NOERROR);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_RegisterOutOfBandCommand() Registered command count = 2"));
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND, &known, nullptr),
              STATUS_NOERROR);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_UnregisterOutOfBandCommand() Registered command count = 1"));
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS, nullptr, nullptr),
              STATUS_NOERROR);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_UnregisterAllOutOfBandCommands() Registered command count = 0"));
    EXPECT_FALSE(session.IsOutOfBandCommandRegistered(0x0042));

    // Device target and pointers; nothing of this reaches the device.
    EXPECT_EQ(session.PassThruIoctl(kTestChannelID, KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &known, nullptr),
              ERR_INVALID_DEVICE_ID);
    // A null identifier pointer fails before any registration is attempted.
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, nullptr, nullptr),
              ERR_NULL_PARAMETER);
    KV_OUT_OF_BAND_COMMAND out{};
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, nullptr, &out),
              ERR_NULL_PARAMETER);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QueryOutOfBandCommand() pInput is NULL!"));
    uint32_t timeout = 0;
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &timeout, nullptr),
              ERR_NULL_PARAMETER);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QueryOutOfBandCommand() pOutput is NULL!"));
    // StructRevision 2 passes both pointer checks and is then refused with its own description.
    out.StructRevision = 2;
    EXPECT_EQ(session.PassThruIoctl(kTestDeviceID, KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &timeout, &out), ERR_FAILED);
    EXPECT_EQ(Description(session), "Unsupported struct revision.");
    // Every failure above is decided locally, so nothing was sent on the port.
    EXPECT_TRUE(session.port->written.empty());
}

TEST(OutOfBandIoctl, QueryHandsOverStoredPacketsOldestFirstCappedAt1024Bytes) {
    J2534TestSession session;
    session.Open();
    ASSERT_EQ(Register(session, kFleetValue), STATUS_NOERROR);
    // The bytes are i*7 truncated to 8 bits, so a copy starting at the wrong offset would fail the
    // memcmp.
    Bytes big(2000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    // Packets already waiting on the link are collected by the first wait.
    session.port->Deliver(Concat({OutOfBand(kFleetValue, big), OutOfBand(HOST_MESSAGE, Concat({U32Bytes(1), {'h', 'i'}})),
                                  OutOfBand(kFleetValue, {1, 2, 3})}));

    KV_OUT_OF_BAND_COMMAND out;
    // Filling with 0xEE makes any byte the query did not write visible.
    std::memset(&out, 0xEE, sizeof out);
    ASSERT_EQ(Query(session, 1000, &out), STATUS_NOERROR) << session.log.All();
    EXPECT_EQ(out.CommandIdentifier, kFleetValue);
    // The 2000-byte payload is cut to 1024 bytes, and that is the length reported.
    EXPECT_EQ(out.DataLength, 1024u);
    EXPECT_EQ(0, std::memcmp(out.Data, big.data(), 1024));
    EXPECT_TRUE(session.log.Has(
        "PassThruIoctl_QueryOutOfBandCommand() No out-of-band command packets stored, attempting to receive one..."));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QueryOutOfBandCommand() Command identifier = 0x0040 DataLength = 1024"));

    // The rest of the burst is read now; the next query takes the next one.
    session.ReceiveByteProtocolCommandPacket(nullptr, 0);
    // The two zero-time-out receives take the HOST_MESSAGE packet and the second registered packet
    // off the port. Only the registered one is stored.
    session.ReceiveByteProtocolCommandPacket(nullptr, 0);
    std::memset(&out, 0xEE, sizeof out);
    // A stored packet is handed over at once, without a receive. The remaining stored count of 0
    // shows the HOST_MESSAGE packet was never kept.
    ASSERT_EQ(Query(session, 0, &out), STATUS_NOERROR);
    EXPECT_EQ(out.DataLength, 3u);
    EXPECT_EQ(out.Data[2], 3);
    EXPECT_EQ(out.Data[3], 0xEE);  // only DataLength bytes are written
    EXPECT_EQ(session.GetStoredOutOfBandPacketCount(), 0u);

    // Empty again: a time-out of 0 reads once without waiting and gives up.
    EXPECT_EQ(Query(session, 0, &out), ERR_TIMEOUT);
    // Three "Timeout = 0" lines: the two explicit receives plus the single read of the empty query
    // below. The query that found a stored packet did not read.
    EXPECT_EQ(session.log.Count("ReceiveByteProtocolCommandPacket() Timeout = 0"), 3);
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QueryOutOfBandCommand() Timed out waiting for an out-of-band command packet!"));
    EXPECT_TRUE(session.log.Has("PassThruIoctl_QueryOutOfBandCommand() returning ERR_TIMEOUT."));
    EXPECT_EQ(Description(session), "Timeout.");
    // Queries only read, so the port saw no writes.
    EXPECT_TRUE(session.port->written.empty());
}

TEST(OutOfBandIoctl, APacketArrivingDuringTheWaitIsReturned) {
    J2534TestSession session;
    session.Open();
    ASSERT_EQ(Register(session, kFleetValue), STATUS_NOERROR);
    // An unregistered packet first does not end the wait.
    session.port->Deliver(OutOfBand(0x0041, {9}), 20);
    // The unregistered packet arrives first (20) and the registered one later (60). The query must
    // skip the first and return the second, well inside its 10000 ms time-out.
    session.port->Deliver(OutOfBand(kFleetValue, {0xAB}), 60);
    KV_OUT_OF_BAND_COMMAND out{};
    ASSERT_EQ(Query(session, 10000, &out), STATUS_NOERROR);
    EXPECT_EQ(out.CommandIdentifier, kFleetValue);
    EXPECT_EQ(out.Data[0], 0xAB);
}

TEST(OutOfBandIoctl, AFloodStaysWithinTheStorageCap) {
    J2534TestSession session;
    session.Open();
    ASSERT_EQ(Register(session, kFleetValue), STATUS_NOERROR);
    Bytes flood;
    // Each packet carries its index as payload, so the first one kept tells how many were dropped.
    for (uint32_t i = 0; i < QRXJ2534Class::kMaxStoredOutOfBandPackets + 44; ++i)
        flood = Concat({flood, OutOfBand(kFleetValue, U32Bytes(i))});
    session.port->Deliver(flood);
    // Receives repeat until one returns false, which drains the whole burst.
    while (session.ReceiveByteProtocolCommandPacket(nullptr, 0)) {
    }
    EXPECT_EQ(session.GetStoredOutOfBandPacketCount(), QRXJ2534Class::kMaxStoredOutOfBandPackets);
    // The newest are kept.
    KV_OUT_OF_BAND_COMMAND out{};
    ASSERT_EQ(Query(session, 0, &out), STATUS_NOERROR);
    // The oldest stored packet carries index 44. Packets 0 to 43, the 44 beyond the cap, were
    // discarded from the old end.
    EXPECT_EQ(qrx::GetU32(out.Data), 44u);
}

TEST(OutOfBandIoctl, NoWaitWithoutALink) {
    KV_OUT_OF_BAND_COMMAND out{};
    // No data port at all (as after a sequence error or failed writes).
    {
        J2534TestSession session;
        session.Open();
        ASSERT_EQ(Register(session, kFleetValue), STATUS_NOERROR);
        // Removing the port makes the 60000 ms query return at once instead of waiting.
        session.AttachDataPort(nullptr);
        EXPECT_EQ(Query(session, 60000, &out), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_TRUE(session.log.Has("PassThruIoctl_QueryOutOfBandCommand() No response!"));
        EXPECT_TRUE(session.log.Has("PassThruIoctl_QueryOutOfBandCommand() returning ERR_DEVICE_NOT_CONNECTED."));
        EXPECT_EQ(Description(session), "No response from device.");
    }
    // A peer that closed the stream: one read notices it, the port goes.
    {
        J2534TestSession session;
        session.Open();
        int reads = 0;
        // No identifier is registered here. The query still reads, and a single read is enough to
        // find the closed stream and end the wait.
        session.AttachDataPort(std::make_unique<ClosedStreamPort>(&reads));
        EXPECT_EQ(Query(session, 60000, &out), ERR_DEVICE_NOT_CONNECTED);
        EXPECT_EQ(reads, 1);
        EXPECT_TRUE(session.log.Has("ReadDataPortIntoReceiveQueue() The device closed the connection!"));
        EXPECT_FALSE(session.IsDataPortOpen());
    }
}

TEST(OutOfBandIoctl, CancellingTheWaitEndsTheQuery) {
    J2534TestSession session;
    session.Open();
    PWaitControl control;
    // maxSliceMs splits each wait into slices of at most 10 ms, so the callback is consulted
    // during the wait.
    control.maxSliceMs = 10;
    // A nonzero return for the receive reason ends the wait, and the query then reports
    // ERR_TIMEOUT long before 60 s.
    control.callback = [](int reason, PWaitControl*) { return reason == QRX_WAIT_REASON_RECEIVE ? 1 : 0; };
    session.SetWaitCallback(&control);
    KV_OUT_OF_BAND_COMMAND out{};
    EXPECT_EQ(Query(session, 60000, &out), ERR_TIMEOUT);
    // The receive is entered once with the full time-out and is not restarted after the cancel.
    EXPECT_EQ(session.log.Count("ReceiveByteProtocolCommandPacket() Timeout = 60000"), 1);
}
