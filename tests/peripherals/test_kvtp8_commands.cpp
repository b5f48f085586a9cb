// The KVTP8 boot-loader commands against a scripted module, over both of the
// link's transports: the device's Bluetooth peripheral (direct write and read
// commands) and a direct peripheral port (KVPIO texts).
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "device/peripherals_kvpio.h"
#include "tests/peripherals/peripheral_peers.h"

namespace {

using peers::KvpioPeerPort;
using peers::PeripheralDevice;
using peers::ScriptedModule;

// Command bytes the module must receive, in the order of a reflash. Each expected request frame
// pairs one of these with its payload, such as kEnter with the mode byte {1}.
constexpr uint8_t kEnter = 0xE2, kExit = 0xE3, kBegin = 0xB0, kDownload = 0xB1, kEnd = 0xB2;
// A frame the module sends on its own, with sequence 0. The test below expects its first payload
// byte to arrive as the message type and the rest as text, so {0x02,'b','o','o','t'} arrives as
// type 2 with the text "boot".
constexpr uint8_t kTextMessage = 0xE0;

// One of the two ways to the module, set up on a session.
struct Route {
    const char* name;
    bool direct;
};

// Each test runs once per Route. Both peers are members of every instance, but SetUp connects only
// one of them to the session.
class Kvtp8Commands : public ::testing::TestWithParam<Route> {
protected:
    void SetUp() override {
        // The direct route hands the KVPIO adapter to the session. The Bluetooth route instead
        // puts the PeripheralDevice behind the session's scripted port and addresses its
        // peripheral.
        if (GetParam().direct) {
            session.m_DirectPeripheralPort = &adapter;
        } else {
            device.Attach(*session.Attach());
            session.m_PeripheralAddress = kvperiph::kBluetoothPeripheralId;
        }
    }
    // The adapter is declared after the session, so it is destroyed first. Clearing the pointer
    // here keeps the session from holding the address of a destroyed port.
    void TearDown() override { session.m_DirectPeripheralPort = nullptr; }
    // Both routes keep their module under a different owner. This accessor lets each test script
    // and inspect whichever module the active route reaches.
    ScriptedModule& Module() { return GetParam().direct ? adapter.module : device.module; }
    // Every chunk of link bytes the host handed to its transport.
    std::vector<size_t> ChunkSizes() const {
        // On the direct route each KVPIOTX text carries two hex digits per byte after its
        // 12-character prefix, so "KVPIOTX[p:1]0A0B" counts (16-12)/2 = 2 bytes. On the Bluetooth
        // route the request data is peripheral id, command id and Timeout (12 bytes), followed by
        // the bytes.
        std::vector<size_t> sizes;
        if (GetParam().direct) {
            for (const std::string& c : adapter.commands)
                if (c.rfind("KVPIOTX[p:1]", 0) == 0) sizes.push_back((c.size() - 12) / 2);
        } else {
            for (const RequestView& r : device.requests)
                if (r.data.size() >= 12 && qrx::GetU32(r.data.data() + 4) == kvperiph::kDirectWriteTxData)
                    sizes.push_back(r.data.size() - 12);
        }
        return sizes;
    }

    TestSession session;
    PeripheralDevice device;
    KvpioPeerPort adapter;
};

TEST_P(Kvtp8Commands, BootLoaderOperationsInReflashOrder) {
    // 250 is the largest download the session accepts. The i*7 pattern is truncated to a byte, so
    // i=40 gives 280 & 0xFF = 0x18, and no two neighbouring bytes are equal.
    Bytes chunk(250);
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 7);
    ASSERT_TRUE(session.PeripheralKvtp8_EnterBootLoaderMode(1)) << session.log.All();
    ASSERT_TRUE(session.PeripheralKvtp8_BeginFirmwareReflash()) << session.log.All();
    ASSERT_TRUE(session.PeripheralKvtp8_DownloadFirmwareFlashHex(chunk.data(), 250)) << session.log.All();
    const size_t framesBefore = Module().received.size();
    // One byte over the limit is refused before anything is framed, which is why the module's
    // received count must not change.
    const Bytes tooLong(251, 1);
    EXPECT_FALSE(session.PeripheralKvtp8_DownloadFirmwareFlashHex(tooLong.data(), 251));
    EXPECT_TRUE(session.log.Has(
        "PeripheralKvtp8_DownloadFirmwareFlashHex(): ERROR! DataLength too large for KVTP8 communication!"));
    EXPECT_EQ(Module().received.size(), framesBefore);
    ASSERT_TRUE(session.PeripheralKvtp8_EndFirmwareReflash()) << session.log.All();
    ASSERT_TRUE(session.PeripheralKvtp8_ExitBootLoaderMode()) << session.log.All();

    // Requests() drops the module's own frames and keeps only host requests. The refused download
    // is therefore not counted among the five.
    const std::vector<WireFrame> requests = Module().Requests();
    ASSERT_EQ(requests.size(), 5u);
    const uint8_t first = requests[0].sequence;
    const Bytes expected[5][2] = {{{kEnter}, {1}}, {{kBegin}, {}}, {{kDownload}, chunk}, {{kEnd}, {}}, {{kExit}, {}}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(requests[i].command, expected[i][0][0]) << i;
        EXPECT_EQ(requests[i].payload, expected[i][1]) << i;
        // Sequence numbers run 1..126 and wrap. If first is 125, the five requests are 125, 126,
        // then (126 % 126) + 1 = 1, then 2, then 3.
        EXPECT_EQ(requests[i].sequence, (first - 1 + i) % 126 + 1) << i;
    }
    // Both transports must split the link bytes into pieces of at most 8. A 250-byte download
    // frame therefore takes many writes.
    for (size_t size : ChunkSizes()) EXPECT_LE(size, 8u);
    // The Bluetooth task: suspended when the reflash begins, resumed when it ends.
    if (GetParam().direct) {
        std::vector<std::string> configure;
        for (const std::string& c : adapter.commands)
            if (c.rfind("KVPIOCFG", 0) == 0) configure.push_back(c);
        EXPECT_EQ(configure, (std::vector<std::string>{"KVPIOCFG[p:1]10=1", "KVPIOCFG[p:1]10=0"}));
    } else {
        EXPECT_EQ(device.taskStates, (std::vector<uint32_t>{2, 1}));
    }
    for (const char* line : {"PeripheralKvtp8_EnterBootLoaderMode() Successful!",
                             "PeripheralKvtp8_BeginFirmwareReflash() Successful!",
                             "PeripheralKvtp8_DownloadFirmwareFlashHex() Successful!",
                             "PeripheralKvtp8_EndFirmwareReflash() Command successful!",
                             "PeripheralKvtp8_EndFirmwareReflash() Successful!",
                             "PeripheralKvtp8_ExitBootLoaderMode() Successful!"})
        EXPECT_TRUE(session.log.Has(line)) << line;
    // Only the five accepted commands reach SendCommand's success line; the refused download does
    // not. The indent check confirms every nested log scope was closed.
    EXPECT_EQ(session.log.Count(" * PeripheralKvtp8_SendCommand() Successful!"), 5) << session.log.All();
    EXPECT_EQ(session.GetIndentLevel(), 0u);
}

// The loop stops once the third-last number seen is 126, so the list ends 126 then two more. The
// cap of 130 sends is enough for any starting number to reach the wrap.
TEST_P(Kvtp8Commands, SequenceNumbersRunTo126ThenStartAgainAt1) {
    std::vector<uint8_t> seen;
    for (int i = 0; i < 130 && (seen.size() < 3 || seen[seen.size() - 3] != 126); ++i) {
        ASSERT_TRUE(session.PeripheralKvtp8_SendCommand(0x42, nullptr, 0, 500, 0));
        seen.push_back(Module().Requests().back().sequence);
    }
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(seen.end() - 3, seen.end()), (std::vector<uint8_t>{126, 1, 2}));
    // Every step before the wrap must add exactly one. The condition i + 2 < size leaves out the
    // two numbers after 126.
    for (size_t i = 1; i + 2 < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1);
}

// A report with sequence 0 names no request, so it cannot end the command. With 3 retries the
// request is sent again, and the second copy is answered.
TEST_P(Kvtp8Commands, AnErrorReportNamingNoRequestCostsOneRetry) {
    // The first request gets a report with sequence number 0; the second is answered.
    int requestsSeen = 0;
    Module().script = [&requestsSeen](const WireFrame& f, size_t) -> std::vector<Bytes> {
        if (!peers::IsRequest(f)) return {};
        if (requestsSeen++ == 0) return {MakeFrame(0x00, 0xFE, {0x00, 0x0A})};
        return {peers::AnswerTo(f)};
    };
    ASSERT_TRUE(session.PeripheralKvtp8_SendCommand(0x42, nullptr, 0, 2000, 3)) << session.log.All();
    const std::vector<WireFrame> requests = Module().Requests();
    ASSERT_EQ(requests.size(), 2u);
    // The retry is compared whole, sequence number included. A resend must repeat the same frame
    // rather than take a new number.
    EXPECT_EQ(requests[0], requests[1]);
}

// Retries allowed against requests expected. A final code ends the command after 1 request even
// with 3 retries. A retryable code uses them all, so 2 retries give 3 requests. A report naming no
// request also costs a retry, so 1 retry gives 2 requests.
TEST_P(Kvtp8Commands, ReportsEndCommandsOnlyWhenFinal) {
    struct Case {
        const char* what;
        std::function<Bytes(const WireFrame&)> report;
        uint8_t retries;
        size_t requests;
    } cases[] = {
        {"final code", [](const WireFrame& f) { return MakeFrame(f.sequence | 0x80, 0xFE, {0x00, 0x07}); }, 3, 1},
        {"retryable code", [](const WireFrame& f) { return MakeFrame(f.sequence | 0x80, 0xFE, {0x00, 0x09}); }, 2, 3},
        {"no request named", [](const WireFrame&) { return MakeFrame(0x80, 0xFE, {0x00, 0x07}); }, 1, 2},
    };
    for (const Case& c : cases) {
        // A fresh module per case clears received frames, pending bytes and queued replies. Its
        // script is then replaced, since a new module starts with AnswerRequests.
        Module() = ScriptedModule{};
        Module().script = [&c](const WireFrame& f, size_t) -> std::vector<Bytes> {
            if (!peers::IsRequest(f)) return {};
            return {c.report(f)};
        };
        session.log.lines.clear();
        EXPECT_FALSE(session.PeripheralKvtp8_SendCommand(0x42, nullptr, 0, 2000, c.retries)) << c.what;
        EXPECT_EQ(Module().Requests().size(), c.requests) << c.what;
        EXPECT_TRUE(session.log.Has(" * PeripheralKvtp8_SendCommand() No response or comm/protocol error!")) << c.what;
    }
}

// With no reply at all, retries 2 means 3 requests in total, each waiting its 30 ms time-out.
TEST_P(Kvtp8Commands, SilenceUsesEveryAttempt) {
    Module().script = [](const WireFrame&, size_t) { return std::vector<Bytes>{}; };
    EXPECT_FALSE(session.PeripheralKvtp8_SendCommand(0x42, nullptr, 0, 30, 2));
    EXPECT_EQ(Module().Requests().size(), 3u);
    EXPECT_TRUE(session.log.Has(" * PeripheralKvtp8_SendCommand_QueuedRequestResultHandler() Result: 1"))
        << session.log.All();
}

struct HostMessages {
    std::vector<std::pair<uint32_t, std::string>> seen;
    // A static function with a context pointer, so it can serve as the session's plain callback.
    // The text is copied by its given length.
    static void Sink(void* context, uint32_t type, const char* text, uint32_t length) {
        static_cast<HostMessages*>(context)->seen.emplace_back(type, std::string(text, length));
    }
};

// Two text frames come before the answer. Only the one with a type byte and text may reach the
// callback; the empty frame must produce nothing.
TEST_P(Kvtp8Commands, AHostTextMessageMidCommandReachesTheSession) {
    Module().script = [](const WireFrame& f, size_t) -> std::vector<Bytes> {
        if (!peers::IsRequest(f)) return {};
        return {MakeFrame(0x00, kTextMessage, {0x02, 'b', 'o', 'o', 't'}), MakeFrame(0x00, kTextMessage, {}),
                peers::AnswerTo(f)};
    };
    HostMessages messages;
    session.SetHostMessageCallback(&HostMessages::Sink, &messages);
    ASSERT_TRUE(session.PeripheralKvtp8_EnterBootLoaderMode(0)) << session.log.All();
    EXPECT_EQ(messages.seen, (std::vector<std::pair<uint32_t, std::string>>{{2, "boot"}}));
    EXPECT_TRUE(session.log.Has(" * ProcessHostMessageText() Received HOST_MESSAGE: boot")) << session.log.All();
}

// Each route has its own failure switch. A KVPIOCFG reply of "ERROR" affects the direct route, and
// a run status of 1 affects the Bluetooth route. EndFirmwareReflash must still report success when
// its resume fails.
TEST_P(Kvtp8Commands, EndFirmwareReflashIsTrueWhenTheResumeFails) {
    adapter.configureReply = "ERROR";
    device.runStatus = 1;
    EXPECT_FALSE(session.PeripheralKvtp8_ResumeBtTask());
    EXPECT_TRUE(session.PeripheralKvtp8_EndFirmwareReflash()) << session.log.All();
    EXPECT_TRUE(session.log.Has("PeripheralKvtp8_EndFirmwareReflash() Successful!"));
    if (!GetParam().direct) {
        // Two failures are logged over Bluetooth: one from the direct resume call above and one
        // from inside EndFirmwareReflash.
        EXPECT_EQ(session.log.Count("PeripheralKvtp8_ResumeBtTask() Failed to resume Bluetooth RTOS task!"), 2);
    }
}

TEST_P(Kvtp8Commands, AFloodCannotHoldACommandPastItsDeadline) {
    // Keep-alives for the request restart its time-out for ever; text
    // messages keep the receiver busy.  Only the command's deadline ends it.
    for (bool keepAlive : {true, false}) {
        // The script captures this reference to the fixture-owned module. It stays valid because
        // Module() returns the same member each time.
        Module() = ScriptedModule{};
        ScriptedModule& module = Module();
        module.script = [&module, keepAlive](const WireFrame& f, size_t) {
            // The flood is armed by the first request. From then on ToHost puts it in front of
            // every read. A keep-alive names the request's sequence and command.
            if (peers::IsRequest(f))
                module.flood = keepAlive ? MakeFrame(0x33, 0x00, {0x03, 0x01, f.sequence, f.command})
                                         : MakeFrame(0x00, kTextMessage, Bytes(40, 'x'));
            return std::vector<Bytes>{};
        };
        session.log.lines.clear();
        // A 20 ms time-out and no retries, so exactly one request goes out however long the flood
        // lasts.
        EXPECT_FALSE(session.PeripheralKvtp8_SendCommand(0x42, nullptr, 0, 20, 0));
        EXPECT_EQ(module.Requests().size(), 1u);
        // Keep-alives leave only the deadline; text (not answering) may let
        // the time-out end it as the flood is cut off.
        if (keepAlive) {
            EXPECT_TRUE(session.log.Has(" * PeripheralKvtp8_SendCommand() Gave up waiting for the answer!"))
                << session.log.lines.size();
        }
    }
}

// Test names take the Route's name, giving a bluetooth_peripheral and a direct_port variant of
// each test.
INSTANTIATE_TEST_SUITE_P(Routes, Kvtp8Commands,
                         ::testing::Values(Route{"bluetooth_peripheral", false}, Route{"direct_port", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A failed write ends the command at once. Ten retries still produce one write, and no worker ever
// starts.
TEST(Kvtp8Transport, ALostTransportEndsTheCommandAtOnce) {
    TestSession session;
    KvpioPeerPort adapter;
    adapter.failWrites = true;
    session.m_DirectPeripheralPort = &adapter;
    EXPECT_FALSE(session.PeripheralKvtp8_SendCommand(0x42, nullptr, 0, 1000, 10));
    EXPECT_EQ(adapter.failedWrites, 1);
    EXPECT_TRUE(session.log.Has(" * PeripheralKvtp8_SendCommand() Lost the connection to the peripheral!"));
    EXPECT_EQ(session.log.Count(" * PeripheralKvtp8Internal_Worker()"), 0);
    session.m_DirectPeripheralPort = nullptr;

    // No device at all behind the Bluetooth path.
    session.log.lines.clear();
    // This session never attached a scripted port, so the Bluetooth path has nothing to reach, and
    // again no worker starts.
    EXPECT_FALSE(session.PeripheralKvtp8_SendCommand(0x42, nullptr, 0, 1000, 10));
    EXPECT_EQ(session.log.Count(" * PeripheralKvtp8Internal_Worker()"), 0) << session.log.All();
}

TEST(Kvtp8Transport, APayloadTooLongForTheLinkIsRefused) {
    TestSession session;
    KvpioPeerPort adapter;
    session.m_DirectPeripheralPort = &adapter;
    // 256 does not fit a one-byte length field. The command is refused before any KVPIO text is
    // written.
    const Bytes payload(256, 0);  // as a one-byte length, 0
    EXPECT_FALSE(session.PeripheralKvtp8_SendCommand(0x42, payload.data(), 256, 1000, 0));
    EXPECT_TRUE(session.log.Has(" * PeripheralKvtp8_SendCommand() Failed to queue command!"));
    EXPECT_TRUE(adapter.commands.empty());
    session.m_DirectPeripheralPort = nullptr;
}

// ---- KVPIO replies --------------------------------------------------------

TEST(KvpioReceive, RepliesAsTheyCome) {
    // Each reply text is fed raw to Receive, along with the bytes it should yield. Malformed
    // digits, a NUL inside a pair, a missing prompt and over-long bodies are all decoded without
    // reporting the port lost.
    struct Case {
        const char* what;
        std::string reply;
        Bytes bytes;
    } cases[] = {
        {"bytes", std::string("KVPIORX[p:1]\r\n01 A2 ff\r\n>"), {0x01, 0xA2, 0xFF}},
        {"empty buffer", "KVPIORX[p:1]\r\nBUFFER EMPTY\r\n>", {}},
        {"no prompt", "KVPIORX[p:1]\r\n01 02", {0x01, 0x02}},
        {"not hexadecimal", "KVPIORX[p:1]\r\nG1 1G zz\r\n>", {0x00, 0x01, 0x00}},
        {"zero byte", std::string("KVPIORX[p:1]\r\n0") + '\0' + "1 7\r\n>", {0x00, 0x17}},
        {"echo only", "KVPIORX[p:1]\r", {}},
        {"long", "KVPIORX[p:1]\r" + std::string(700, '5') + ">", Bytes(32, 0x55)},
    };
    for (const Case& c : cases) {
        KvpioPeerPort port;
        port.receiveReply = [&c] { return c.reply; };
        uint8_t out[32];
        bool lost = false;
        const uint32_t n = kvpio_host::Receive(port, out, lost);
        EXPECT_FALSE(lost) << c.what;
        EXPECT_EQ(HexText(Bytes(out, out + n)), HexText(c.bytes)) << c.what;
        // Each call must send exactly one KVPIORX text, whatever the reply looked like.
        EXPECT_EQ(port.commands, std::vector<std::string>{"KVPIORX[p:1]"}) << c.what;
    }
}

TEST(KvpioReceive, DecodesAtMost32BytesOfAnyReply) {
    std::string reply = "KVPIORX[p:1]\r";
    // Forty "AB" pairs would be 40 bytes; the parser stops at the 32 that out can hold.
    for (int i = 0; i < 40; ++i) reply += "AB \r\n";
    uint8_t out[32];
    const kvpio_host::ReceiveReply r = kvpio_host::ParseReceiveReply(reply.data(), reply.size(), out);
    EXPECT_EQ(r.count, 32u);
    EXPECT_FALSE(r.bufferEmpty);
    // The "BUFFER EMPTY" marker is found even with other text, here "x>", in front of it.
    const std::string empty = "x>BUFFER EMPTY";
    EXPECT_TRUE(kvpio_host::ParseReceiveReply(empty.data(), empty.size(), out).bufferEmpty);
}

}  // namespace
