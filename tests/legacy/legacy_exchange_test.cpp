// The frame builder and one exchange against a scripted boot loader on a pty:
// exact bytes out, every result code back, and a hostile peer that cannot
// hold the host past its time-outs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "app/operations/legacy_upload.h"
#include "dataports/serial_port.h"
#include "tests/legacy/legacy_peers.h"

namespace {

using Clock = std::chrono::steady_clock;

Bytes Build(uint8_t command, const Bytes& data, uint16_t capacity = 400)
{
    Bytes out(capacity, 0xEE);
    uint16_t length = capacity;
    if (!BuildLegacyFrame(command, data.data(), static_cast<uint16_t>(data.size()), out.data(), &length)) return {};
    out.resize(length);
    return out;
}

TEST(LegacyFrame, BytesOnTheWire)
{
    struct Case {
        uint8_t command;
        Bytes data;
        const char* frame;
    } cases[] = {
        {0x03, {}, "55 55 03 00 00 59 50 04"},
        // 0x55, 0x04 and 0x05 in the data, and the length's own 0x05, each
        // escaped; the length counts the data bytes once.
        {0x31, {0x00, 0x00, 0x55, 0x04, 0x05}, "55 55 31 00 05 05 00 00 05 55 05 04 05 05 6B 51 04"},
        // A CRC byte that needs escaping.
        {0x31, {0x00, 0x01, 0x15}, "55 55 31 00 03 00 01 15 80 05 55 04"},
    };
    for (const Case& c : cases) EXPECT_EQ(Hex(Build(c.command, c.data)), c.frame);
}

TEST(LegacyFrame, RefusesWhatDoesNotFitWithoutWriting)
{
    const Bytes data = {0x00, 0x00, 0x55, 0x04, 0x05};
    EXPECT_EQ(Build(0x31, data, 17).size(), 17u);  // exactly its length
    Bytes out(16, 0xEE);
    uint16_t length = 16;
    EXPECT_FALSE(BuildLegacyFrame(0x31, data.data(), 5, out.data(), &length));
    EXPECT_EQ(length, 16);
    EXPECT_EQ(out, Bytes(16, 0xEE));
    // Data length + 8 + escapes past 65535 must not wrap into "fits".
    const Bytes big(65530, 0x55);
    Bytes room(0xFFFF);
    length = 0xFFFF;
    EXPECT_FALSE(BuildLegacyFrame(0x31, big.data(), static_cast<uint16_t>(big.size()), room.data(), &length));
    EXPECT_EQ(length, 0xFFFF);
}

class LegacyExchangeTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Made()); }
    // Starts the peer and opens the host's end of it.
    void Serve(ScriptedLegacyPeer::Responder responder)
    {
        peer = std::make_unique<ScriptedLegacyPeer>((dir / "tty").string(), std::move(responder));
        port = std::make_unique<PDataPortRs232Native>(0);
        ASSERT_TRUE(port->OpenPort(PString(peer->Link())));
    }
    uint8_t Exchange(uint8_t command, const Bytes& data = {})
    {
        replyLength = sizeof reply;
        return LegacyExchange(*port, command, data.data(), static_cast<uint16_t>(data.size()), reply, &replyLength);
    }

    ScratchDir dir{"kvhw-legacy"};
    std::unique_ptr<ScriptedLegacyPeer> peer;
    std::unique_ptr<PDataPortRs232Native> port;
    uint8_t reply[100] = {};
    uint16_t replyLength = 0;
};

TEST_F(LegacyExchangeTest, ResultCodes)
{
    struct Case {
        const char* what;
        uint8_t command;
        Bytes reply;
        uint8_t result;
    } cases[] = {
        {"answers a chunk", 0x31, {0x55, 0x55, 0x71, 0x00, 0x00, 0xEF, 0x38, 0x04}, kLegacyOk},
        {"failure bit", 0x31, {0x55, 0x55, 0xF1, 0x00, 0x00, 0xD4, 0x62, 0x04}, kLegacyDeviceFailure},
        {"no reply bit", 0x31, {0x55, 0x55, 0x31, 0x00, 0x00, 0xF2, 0x95, 0x04}, kLegacyNotAReply},
        {"answers the start", 0x31, {0x55, 0x55, 0x70, 0x00, 0x00, 0xD8, 0x08, 0x04}, kLegacyOtherCommand},
        {"bad sync", 0x31, {0x55, 0x54, 0x71, 0x00, 0x00, 0xEF, 0x38, 0x04}, kLegacyBadSync},
        {"bad CRC", 0x31, {0x55, 0x55, 0x71, 0x00, 0x00, 0xEF, 0x39, 0x04}, kLegacyBadCrc},
        {"too short", 0x31, {0x55, 0x55, 0x04}, kLegacyReplyTooShort},
        {"no end byte in 128", 0x03, Bytes(200, 0x55), kLegacyNoEndByte},
        {"escapes without end", 0x03, Concat({{0x55, 0x55}, Bytes(300, 0x05)}), kLegacyNoEndByte},
        {"silence", 0x03, {}, kLegacyNoReply},
    };
    // The peer answers on its own thread; what it answers is handed over
    // through an atomic (the pty between the two is no ordering a race
    // detector sees).
    auto current = std::make_shared<std::atomic<const Case*>>(nullptr);
    Serve([current](const Bytes&) {
        const Case* c = current->load();
        return c ? c->reply : Bytes{};
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        current->store(&c);
        EXPECT_EQ(Exchange(c.command, c.command == 0x31 ? Bytes{0, 0, 0xAB} : Bytes{}), c.result);
    }
    // The request went out exactly as built, each time.
    const auto requests = peer->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(Hex(requests.back()), "55 55 03 00 00 59 50 04");
    peer.reset();  // before the cases go
}

TEST_F(LegacyExchangeTest, ReplyBodyCopiedAsFarAsItFits)
{
    // A probe reply carrying data, 0x55 among it escaped.
    const Bytes withData = kvsim::BuildSimLegacyFrame(0x43, Bytes{0x01, 0x55, 0x03}.data(), 3);
    Serve([withData](const Bytes&) { return withData; });
    ASSERT_EQ(Exchange(0x03), kLegacyOk);
    EXPECT_EQ(Hex(Bytes(reply, reply + replyLength)), "43 00 03 01 55 03");
    uint8_t small[2];
    uint16_t smallLength = sizeof small;
    ASSERT_EQ(LegacyExchange(*port, 0x03, nullptr, 0, small, &smallLength), kLegacyOk);
    EXPECT_EQ(smallLength, 2);
    EXPECT_EQ(Hex(Bytes(small, small + 2)), "43 00");
}

TEST_F(LegacyExchangeTest, StaleInputIsDiscardedBeforeTheRequest)
{
    Serve([](const Bytes&) { return Bytes{0x55, 0x55, 0x43, 0x00, 0x00, 0x44, 0xFD, 0x04}; });
    // A reply to nothing, and noise, waiting before the request.
    peer->Write({0x55, 0x55, 0xC3, 0x00, 0x00, 0x04, 'K', 'V', 0x00});
    // The write reaches the host's side before the exchange starts reading.
    uint8_t byte = 0;
    ASSERT_TRUE(port->ReadByte(&byte, 1000));
    EXPECT_EQ(Exchange(0x03), kLegacyOk);
}

TEST_F(LegacyExchangeTest, AFloodingPeerCannotHoldTheExchange)
{
    std::atomic<bool> flooding{true};
    Serve([](const Bytes&) { return Bytes{}; });
    std::thread flood([&] {
        const Bytes junk(256, 0x55);
        while (flooding) {
            peer->Write(junk);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Stale input is read for at most kLegacyStaleInputLimitMs, the reply
    // is refused after 128 bytes without an end byte.
    const auto start = Clock::now();
    EXPECT_EQ(Exchange(0x03), kLegacyNoEndByte);
    flooding = false;
    flood.join();
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kLegacyStaleInputLimitMs + kLegacyReplyTimeoutMs) * 3);
}

TEST_F(LegacyExchangeTest, IdentifyRepliesAreReadOnlyAsFarAsReceived)
{
    Serve([](const Bytes&) { return Bytes{}; });
    auto text = [](size_t nulls, const std::string& name, size_t size) {
        Bytes reply(nulls, 0x00);
        reply.insert(reply.end(), name.begin(), name.end());
        reply.resize(size, 'x');
        return reply;
    };
    struct Case {
        const char* what;
        Bytes reply;
        uint32_t room;
        bool named;
    } cases[] = {
        {"exactly the room, no terminator", text(59, "KV301", 64), 64, true},
        {"the name past the room", text(62, "KV302", 128), 64, false},
        {"128 bytes in the Bluetooth search", text(123, "KV302", 128), 128, true},
        {"another device", text(0, "KV300 ", 40), 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peer->Write(c.reply);
        EXPECT_EQ(SerialReplyNamesKv30x(*port, c.room), c.named);
        // What was not read is stale for the next case.
        uint8_t rest[256];
        uint32_t got = 0;
        while (port->Read(rest, sizeof rest, &got, 50) && got > 0) {
        }
    }
}

}  // namespace
