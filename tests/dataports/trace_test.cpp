// The traffic trace of the logged operations, compared line by line.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <deque>
#include <string>
#include <vector>

#include "dataports/dataport.h"
#include "trace_capture.h"

namespace {

// A port that hands out scripted bytes and counts how often its name is asked
// for (the trace must not touch it when tracing is off).
class ScriptedPort : public PDataPort {
public:
    explicit ScriptedPort(uint32_t flags = 0) : PDataPort(flags) {}
    // ClosePort here is the trivial override, which has nothing to release.
    ~ScriptedPort() override { ClosePort(); }

    int GetPortType() const override { return 8; }
    // Counting calls lets a test prove that no trace formatting asked for the name.
    const PChar* GetPortName() const override {
        ++nameCalls;
        return u"QRX-USB";
    }
    void GetIdentifier(PString& out) const override { out = "qrxusbhid://VID_3B1D&PID_0002"; }
    // The timeout is ignored; an empty script fails at once, as a timed-out read would.
    bool ReadByte(uint8_t* out, uint32_t) override {
        if (input.empty()) return false;
        *out = input.front();
        input.pop_front();
        return true;
    }
    // Going through Write keeps failWrites in force for single bytes too.
    bool WriteByte(uint8_t value) override { return Write(&value, 1); }
    // Hands out up to maxLength scripted bytes. It returns false with a count of 0 when the script
    // is empty.
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t) override {
        *received = 0;
        while (*received < maxLength && !input.empty()) {
            buffer[(*received)++] = input.front();
            input.pop_front();
        }
        return *received > 0;
    }
    bool Write(const uint8_t* data, uint32_t length) override {
        if (failWrites) return false;
        written.insert(written.end(), data, data + length);
        return true;
    }
    bool Flush() override {
        ++flushes;
        return true;
    }
    bool ClosePort() override { return true; }

    std::deque<uint8_t> input;
    std::vector<uint8_t> written;
    bool failWrites = false;
    int flushes = 0;
    // mutable because GetPortName is const.
    mutable int nameCalls = 0;
};

std::u16string W(const std::string& utf8) { return PString(utf8).str(); }

// Bytes whose character column shows the edge cases: 0x7F printed, 0x80 and
// 0x1F as dots.
std::vector<uint8_t> EdgeBytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>('0' + (i % 43));
    if (n > 3) {
        v[1] = 0x7F;
        v[2] = 0x80;
        v[3] = 0x1F;
    }
    return v;
}

class TraceTest : public ::testing::Test {
protected:
    // trace is declared before port, so it is built first and destroyed last. Everything the port
    // does, from construction to destruction, is therefore captured.
    TraceCapture trace;
    ScriptedPort port;
};

}  // namespace

TEST_F(TraceTest, BuffersUpTo32BytesAreOneLine) {
    struct Case {
        std::vector<uint8_t> data;
        std::string expected;
    };
    std::vector<uint8_t> full = EdgeBytes(32);
    std::string hex, chars;
    // Builds the expected hex column (" 0xNN" per byte) and character column (0x20 to 0x7F shown,
    // anything else as '.') for 32 bytes.
    for (uint8_t b : full) {
        char cell[8];
        std::snprintf(cell, sizeof(cell), " 0x%02X", b);
        hex += cell;
        chars += (b >= 0x20 && b <= 0x7F) ? static_cast<char>(b) : '.';
    }
    // The cases cover empty, one byte, the edge bytes and a full 32 bytes, each traced as a single
    // line with a count.
    const Case cases[] = {
        {{}, "QRX-USB: SENT: BUF: [] 0 bytes total\n\n"},
        {{0x41}, "QRX-USB: SENT: BUF: 0x41 [A] 1 bytes total\n\n"},
        {{0x7F, 0x80, 0x1F, 0x20}, "QRX-USB: SENT: BUF: 0x7F 0x80 0x1F 0x20 [\x7F.. ] 4 bytes total\n\n"},
        {full, "QRX-USB: SENT: BUF:" + hex + " [" + chars + "] 32 bytes total\n\n"},
    };
    for (const Case& c : cases) {
        trace.Clear();
        ASSERT_TRUE(port.LoggedWrite(c.data.data(), static_cast<uint32_t>(c.data.size())));
        // The whole trace must be that one line.
        EXPECT_EQ(trace.Lines(), std::vector<std::u16string>{W(c.expected)}) << c.data.size() << " bytes";
    }
}

TEST_F(TraceTest, ThirtyThreeBytesGiveHeaderThreeDumpLinesAndTotal) {
    std::vector<uint8_t> data = EdgeBytes(33);
    port.input.assign(data.begin(), data.end());
    uint8_t buffer[64];
    uint32_t got = 0;
    ASSERT_TRUE(port.LoggedRead(buffer, sizeof(buffer), &got, 0));
    ASSERT_EQ(got, 33u);
    // 33 bytes exceed one line, so the trace becomes a header and 16-byte rows, with '-' after the
    // eighth byte and hex offsets 0000, 0010 and 0020. The last row pads the missing bytes with
    // spaces, and a total line follows.
    const std::vector<std::u16string> expected = {
        W("QRX-USB: RECV: BUF:\n"),
        W("QRX-USB: 0000:\t30 7F 80 1F 34 35 36 37-38 39 3A 3B 3C 3D 3E 3F\t[0\x7F..4567-89:;<=>?]"),
        W("QRX-USB: 0010:\t40 41 42 43 44 45 46 47-48 49 4A 4B 4C 4D 4E 4F\t[@ABCDEFG-HIJKLMNO]"),
        W("QRX-USB: 0020:\t50                     -                       \t[P       -        ]"),
        W("QRX-USB:\t\t33 bytes total"),
    };
    EXPECT_EQ(trace.Lines(), expected);
}

TEST_F(TraceTest, FortyByteDumpEndsWithEightBlankColumns) {
    std::vector<uint8_t> data(40, 0x00);
    ASSERT_TRUE(port.LoggedWrite(data.data(), 40));
    const auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], W("QRX-USB: SENT: BUF:\n"));
    // 40 bytes fill two rows. The third row holds 8 bytes, then blank hex and character columns.
    // Rows 1 and 2 are not checked.
    EXPECT_EQ(lines[3], W("QRX-USB: 0020:\t00 00 00 00 00 00 00 00-                       \t[........-        ]"));
    EXPECT_EQ(lines[4], W("QRX-USB:\t\t40 bytes total"));
}

TEST_F(TraceTest, SingleBytesAndFlush) {
    struct Case {
        uint8_t byte;
        std::string expected;
    };
    // Unlike the buffer format, a non-printable single byte is shown with no bracketed character
    // at all.
    const Case cases[] = {
        {0x41, "QRX-USB: RECV: 0x41 [A]\n"},
        {0x7F, "QRX-USB: RECV: 0x7F [\x7F]\n"},
        {0x20, "QRX-USB: RECV: 0x20 [ ]\n"},
        {0x80, "QRX-USB: RECV: 0x80\n"},
        {0x1F, "QRX-USB: RECV: 0x1F\n"},
    };
    for (const Case& c : cases) {
        trace.Clear();
        port.input = {c.byte};
        uint8_t b = 0;
        ASSERT_TRUE(port.LoggedReadByte(&b, 0));
        EXPECT_EQ(b, c.byte);
        EXPECT_EQ(trace.Lines(), std::vector<std::u16string>{W(c.expected)});
    }
    trace.Clear();
    EXPECT_TRUE(port.LoggedFlush());
    EXPECT_EQ(port.flushes, 1);
    EXPECT_EQ(trace.Lines(), std::vector<std::u16string>{W("QRX-USB: Flushing data port...\n")});
}

TEST_F(TraceTest, FailedTransfersAreNotTraced) {
    uint8_t buffer[4];
    uint32_t got = 99;
    // The failing read starts with the sentinel 99. Nothing is traced for a failed read, read-byte
    // or write.
    EXPECT_FALSE(port.LoggedRead(buffer, 4, &got, 0));
    EXPECT_FALSE(port.LoggedReadByte(buffer, 0));
    port.failWrites = true;
    EXPECT_FALSE(port.LoggedWrite(buffer, 4));
    EXPECT_TRUE(trace.Lines().empty());
}

TEST(TraceSinkTest, NothingIsFormattedWithoutASink) {
    // Clears any sink left over from another test, so this test really runs without one.
    SetDataPortTraceCallback(nullptr, nullptr);
    ScriptedPort port;
    std::vector<uint8_t> data(100, 0x55);
    port.input.assign(data.begin(), data.end());
    uint8_t buffer[100];
    uint32_t got = 0;
    ASSERT_TRUE(port.LoggedWrite(data.data(), 100));
    ASSERT_TRUE(port.LoggedRead(buffer, 100, &got, 0));
    ASSERT_TRUE(port.LoggedFlush());
    port.LogHexDump(data.data(), 100);
    // Even a direct LogHexDump never asks for the port name once tracing is off.
    EXPECT_EQ(port.nameCalls, 0);
    EXPECT_FALSE(IsDataPortTraceOn());
}

TEST(TraceSinkTest, ContextComesBackAndTheSinkCanBeSwitched) {
    struct Recorder {
        std::vector<std::u16string> texts;
        static void Sink(void* context, const PChar* text) { static_cast<Recorder*>(context)->texts.emplace_back(text); }
    } first, second;
    SetDataPortTraceCallback(&Recorder::Sink, &first);
    // Narrow printf-style and wide texts both reach the sink that was installed at the time.
    // "three" goes nowhere.
    DataPortTrace("%s %u", "one", 1u);
    SetDataPortTraceCallback(&Recorder::Sink, &second);
    DataPortTrace(u"two");
    SetDataPortTraceCallback(nullptr, nullptr);
    DataPortTrace("three");
    EXPECT_EQ(first.texts, std::vector<std::u16string>{u"one 1"});
    EXPECT_EQ(second.texts, std::vector<std::u16string>{u"two"});
}

TEST(TraceSinkTest, SynchronousFlagWarnsAtConstruction) {
    TraceCapture trace;
    ScriptedPort asynchronous(0);
    EXPECT_TRUE(trace.Lines().empty());
    ScriptedPort synchronous(PDATAPORT_FLAG_SYNCHRONOUS_IO);
    EXPECT_EQ(trace.Lines(), std::vector<std::u16string>{u"WARNING: Asynchronous data port I/O has been disabled!"});
    // The flags given at construction come back unchanged.
    EXPECT_EQ(synchronous.GetFlags(), PDATAPORT_FLAG_SYNCHRONOUS_IO);
}

// Ports on several threads trace while the sink is switched on and off: every
// text reaches a sink whole, with the context it was installed with.
TEST(TraceSinkTest, SwitchingTheSinkWhileOtherThreadsTrace) {
    struct Counter {
        std::mutex mutex;
        int texts = 0;
        bool broken = false;
        static void Sink(void* context, const PChar* text) {
            auto* self = static_cast<Counter*>(context);
            std::lock_guard<std::mutex> lock(self->mutex);
            ++self->texts;
            // Any torn or mixed text would differ from this one whole line and set broken.
            if (std::u16string(text) != u"QRX-USB: SENT: BUF: 0x41 [A] 1 bytes total\n\n") self->broken = true;
        }
    } counter;
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            ScriptedPort port;
            const uint8_t a = 'A';
            while (!stop) port.LoggedWrite(&a, 1);
        });
    // 200 quick install and remove cycles race against the writers.
    for (int i = 0; i < 200; ++i) {
        SetDataPortTraceCallback(&Counter::Sink, &counter);
        SetDataPortTraceCallback(nullptr, nullptr);
    }
    // The sink stays installed while the threads stop, so their last writes still go through it.
    SetDataPortTraceCallback(&Counter::Sink, &counter);
    stop = true;
    for (auto& t : threads) t.join();
    // The sink is removed after the join and before counter goes out of scope, so the global
    // callback never points at a destroyed object.
    SetDataPortTraceCallback(nullptr, nullptr);
    EXPECT_FALSE(counter.broken);
}
