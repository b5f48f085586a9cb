// The seven MiniFlashDB calls against a scripted device: exact requests,
// every answer check in order with its message, the outputs a failure must
// leave alone, and the limits of the entry data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/miniflashdb_walk.h"
#include "tests/device/scripted_port.h"
#include "wire/miniflashdb_constants.h"

using namespace kvmfdb;
using Kind = MiniFlashDBOutcome::Kind;

namespace {

constexpr uint16_t kApi = kvbp::MINIFLASHDB_API;

// A session whose device answers every request with `answer(request data)`;
// an empty answer makes it refuse the command (ERROR_INVALID_COMMAND), which
// the session reports as no answer at once instead of after its time-outs.
struct MfdbFixture {
    TestSession session;
    // The session is declared before port, and members are built in declaration order, so Attach()
    // runs on a constructed session before the constructor body installs the responder.
    ScriptedPort* port = session.Attach();
    // The data of each request the device received, in arrival order; the tests check requests[0],
    // requests[1] and so on byte for byte.
    std::vector<Bytes> requests;

    explicit MfdbFixture(std::function<Bytes(const Bytes&)> answer) {
        // Captures this, so requests belongs to this fixture. The request is recorded before the
        // answer is built, so a refused request is still counted.
        port->responder = [this, answer](ScriptedPort& p, const RequestView& r) {
            requests.push_back(r.data);
            Bytes data = answer(r.data);
            // Each answer reuses the request's sequence number; an empty answer goes out as
            // ERROR_INVALID_COMMAND with no data, anything else under kApi.
            p.Deliver(data.empty() ? MakePacket(r.sequence, kvbp::ERROR_INVALID_COMMAND, {})
                                   : MakePacket(r.sequence, kApi, data));
        };
    }
};

// Builds the marker, the function byte and the 16-bit result high byte first. The status and tail
// are appended only when status is set, so Answer(f, 0x0102, std::nullopt) gives exactly four
// bytes {kApiMarker, f, 0x01, 0x02} and drops any tail. Answer(f, 0, 5) gives those four plus the
// four of U32Bytes(5).
Bytes Answer(uint8_t function, uint16_t result, std::optional<uint32_t> status = 0, const Bytes& tail = {}) {
    Bytes a = {kApiMarker, function, static_cast<uint8_t>(result >> 8), static_cast<uint8_t>(result)};
    if (status) a = Concat({a, U32Bytes(*status), tail});
    return a;
}

// Calls one of the seven with sentinel outputs; returns whether it succeeded.
const uint8_t kSentinelData[] = {0x99, 0x98};
// Fields the calls write through references. After a failed call each field is compared with a
// freshly built Outputs to show the call wrote nothing.
struct Outputs {
    uint32_t count = 0xC0C0C0C0;
    uint8_t flags = 0x5A;
    uint16_t checksum = 0x1234;
    uint32_t id = 0xDEADBEEF;
    PByteArray data = PByteArray(kSentinelData, sizeof kSentinelData);
};

// Initialize, Format and Vacuum all use database 1 without a signature. The two Get calls and the
// write use entry 7. The default branch covers FUNCTION_WRITE_DATA_ENTRY, and any other code as
// well, with no data.
bool CallMethod(QRXJ2534Class& s, uint8_t function, Outputs& o) {
    switch (function) {
    case FUNCTION_INITIALIZE: return s.MiniFlashDB_Initialize(1, kNoSignature);
    case FUNCTION_FORMAT: return s.MiniFlashDB_Format(1, kNoSignature);
    case FUNCTION_VACUUM: return s.MiniFlashDB_Vacuum(1, kNoSignature);
    case FUNCTION_ENUMERATE_DATA_ENTRIES: return s.MiniFlashDB_EnumerateDataEntries(o.count);
    case FUNCTION_GET_NEXT_DATA_ENTRY: return s.MiniFlashDB_GetNextDataEntry(o.flags, o.checksum, o.id, o.data);
    case FUNCTION_GET_DATA_ENTRY: return s.MiniFlashDB_GetDataEntry(7, o.flags, o.checksum, o.data);
    default: return s.MiniFlashDB_WriteDataEntry(7, 1, 2, nullptr, 0);
    }
}

struct Method {
    uint8_t function;
    const char* name;
    const char* resultWords;  // "function call failed with result" / "Function call ..."
    // The text placed before the eight-digit status code when the device reports a nonzero status.
    const char* statusWords;
};

// One row for each function CallMethod dispatches. Every case in the failure test runs against all
// seven rows.
const Method kMethods[] = {
    {FUNCTION_INITIALIZE, "MiniFlashDB_Initialize", "function call failed with result",
     "Initialization failed with status code"},
    {FUNCTION_FORMAT, "MiniFlashDB_Format", "function call failed with result", "Format failed with status code"},
    {FUNCTION_VACUUM, "MiniFlashDB_Vacuum", "function call failed with result", "Vacuum failed with status code"},
    {FUNCTION_ENUMERATE_DATA_ENTRIES, "MiniFlashDB_EnumerateDataEntries", "function call failed with result",
     "Function failed with status code"},
    {FUNCTION_GET_NEXT_DATA_ENTRY, "MiniFlashDB_GetNextDataEntry", "Function call failed with result",
     "Function failed with status code"},
    {FUNCTION_GET_DATA_ENTRY, "MiniFlashDB_GetDataEntry", "Function call failed with result",
     "Function failed with status code"},
    {FUNCTION_WRITE_DATA_ENTRY, "MiniFlashDB_WriteDataEntry", "Function call failed with result",
     "Function failed with status code"},
};

// The two calls whose answer must carry flags (1 byte), checksum (2) and identifier (4) after the
// status, seven bytes in all.
bool IsEntryCall(uint8_t f) { return f == FUNCTION_GET_NEXT_DATA_ENTRY || f == FUNCTION_GET_DATA_ENTRY; }

}  // namespace

TEST(MiniFlashDBClient, RequestsAsTheDeviceExpectsThem) {
    // r[1] is the request's function byte, so one answer, with result 0 and status 0, fits
    // whichever call is made.
    MfdbFixture f([](const Bytes& r) { return Answer(r[1], 0, 0); });
    EXPECT_TRUE(f.session.MiniFlashDB_Initialize(1, kNoSignature));
    EXPECT_TRUE(f.session.MiniFlashDB_Format(2, 0xEFDBA55A));
    EXPECT_TRUE(f.session.MiniFlashDB_WriteDataEntry(0x01011100, 0, 0, nullptr, 0));
    const uint8_t data[] = {0xEE, 0x00, 0xA5};
    EXPECT_TRUE(f.session.MiniFlashDB_WriteDataEntry(0xA1B2C3D4, 0x81, 0xBEEF, data, sizeof data));
    ASSERT_EQ(f.requests.size(), 4u);
    // Byte 0 is 01, byte 1 the function, then the database id in four big-endian bytes. With
    // kNoSignature no signature bytes are sent, six bytes in all, but the log shows 0xFFFFFFFF.
    // Format's real signature adds EF DB A5 5A.
    EXPECT_EQ(HexText(f.requests[0]), "01 01 00 00 00 01 ");
    EXPECT_EQ(HexText(f.requests[1]), "01 02 00 00 00 02 EF DB A5 5A ");
    // Write layout: id (4 bytes), flags (1), checksum (2), then the data. With zero length the
    // request ends after the checksum, at nine bytes.
    EXPECT_EQ(HexText(f.requests[2]), "01 14 01 01 11 00 00 00 00 ");
    EXPECT_EQ(HexText(f.requests[3]), "01 14 A1 B2 C3 D4 81 BE EF EE 00 A5 ");

    const LogCollector& log = f.session.log;
    EXPECT_TRUE(log.Has("MiniFlashDB_Initialize() DatabaseId = 0x00000001 DatabaseSignature = 0xFFFFFFFF"));
    EXPECT_TRUE(log.Has("MiniFlashDB_Initialize() Successfully initialized MiniFlashDB system!"));
    EXPECT_TRUE(log.Has("MiniFlashDB_Format() DatabaseId = 0x00000002 DatabaseSignature = 0xEFDBA55A"));
    EXPECT_TRUE(log.Has("MiniFlashDB_Format() Successfully formatted MiniFlashDB system!"));
    EXPECT_TRUE(log.Has("MiniFlashDB_WriteDataEntry() EntryIdentifier = 0x01011100 Flags = 0x00 Checksum = 0x0000"));
    // Empty entry data still produces an EntryData line, with nothing after "= ".
    EXPECT_TRUE(log.Has("MiniFlashDB_WriteDataEntry() EntryData = "));
    EXPECT_TRUE(log.Has("MiniFlashDB_WriteDataEntry() EntryData = EE 00 A5 "));
    EXPECT_EQ(log.Count("MiniFlashDB_WriteDataEntry() Function call successful!"), 2);

    // Vacuum of a database whose id needs the lower-case digits.
    EXPECT_TRUE(f.session.MiniFlashDB_Vacuum(0xABCDEF01, 0x0000A5A5));
    // The database id is logged in lower-case hex and the signature in upper-case. The difference
    // only shows when the id contains a digit from a to f.
    EXPECT_TRUE(log.Has("MiniFlashDB_Vacuum() DatabaseId = 0xabcdef01 DatabaseSignature = 0x0000A5A5"));
    EXPECT_TRUE(log.Has("MiniFlashDB_Vacuum() Successfully vacuumed MiniFlashDB system!"));
    // Vacuum is the fifth request sent through this fixture, so it sits at index 4.
    EXPECT_EQ(HexText(f.requests[4]), "01 03 AB CD EF 01 00 00 A5 A5 ");
}

// Every method against every way an answer can fall short, in the order the
// checks run: the message, the outcome, and outputs left as they were.
TEST(MiniFlashDBClient, EachFailedCheckEndsWithItsMessage) {
    struct Case {
        const char* what;
        std::function<Bytes(uint8_t function)> answer;
        std::function<std::string(const Method&)> message;  // empty: the call succeeds
        Kind kind;
    };
    // The cases follow the order of the client's checks. "result 0x0102" is only four bytes, yet
    // it reports the result rather than "Status code not sent", so the result is checked before
    // the status length. The two wrong-byte cases carry a full answer with result 0, yet they
    // still fail through the result message as Malformed.
    const std::vector<Case> cases = {
        {"no answer", [](uint8_t) { return Bytes{}; },
         [](const Method& m) { return std::string(m.name) + "() No response!"; }, Kind::NoResponse},
        {"3 bytes", [](uint8_t f) { return Bytes{kApiMarker, f, 0}; },
         [](const Method& m) { return std::string(m.name) + "() Invalid response!"; }, Kind::Malformed},
        {"4 bytes", [](uint8_t f) { return Answer(f, 0, std::nullopt); },
         [](const Method& m) { return std::string(m.name) + "() Status code not sent!"; }, Kind::Malformed},
        {"7 bytes", [](uint8_t f) { return Bytes{kApiMarker, f, 0, 0, 0, 0, 0}; },
         [](const Method& m) { return std::string(m.name) + "() Status code not sent!"; }, Kind::Malformed},
        {"result 0x0102", [](uint8_t f) { return Answer(f, 0x0102, std::nullopt); },
         [](const Method& m) { return std::string(m.name) + "() " + m.resultWords + " 0x0102."; }, Kind::Result},
        {"wrong byte 0", [](uint8_t f) { return Bytes{0x02, f, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}; },
         [](const Method& m) { return std::string(m.name) + "() " + m.resultWords + " 0x0000."; }, Kind::Malformed},
        {"wrong byte 1", [](uint8_t f) { return Answer(static_cast<uint8_t>(f ^ 0x40), 0, 0, Bytes(7, 0)); },
         [](const Method& m) { return std::string(m.name) + "() " + m.resultWords + " 0x0000."; }, Kind::Malformed},
        {"status 5", [](uint8_t f) { return Answer(f, 0, 5); },
         [](const Method& m) { return std::string(m.name) + "() " + m.statusWords + " 0x00000005."; },
         Kind::Status},
        {"11 bytes", [](uint8_t f) { return Answer(f, 0, 0, {0, 0, 0}); },
         [](const Method& m) -> std::string {
             // Eleven bytes are 8 of header and status plus 3. That is one short of Enumerate's
             // four-byte count and four short of the entry calls' seven; the other four calls
             // ignore the extra bytes and succeed.
             if (m.function == FUNCTION_ENUMERATE_DATA_ENTRIES) return std::string(m.name) + "() Entry count not sent!";
             if (IsEntryCall(m.function))
                 return std::string(m.name) + "() Entry flags, checksum, and identifier not sent!";
             return "";
         },
         Kind::Malformed},
        {"14 bytes", [](uint8_t f) { return Answer(f, 0, 0, Bytes(6, 0xAB)); },
         [](const Method& m) -> std::string {
             // Fourteen bytes are 8 plus 6. That is enough for Enumerate's count, but one short of
             // the seven bytes the entry calls need.
             if (IsEntryCall(m.function))
                 return std::string(m.name) + "() Entry flags, checksum, and identifier not sent!";
             return "";
         },
         Kind::Malformed},
    };
    // Ten cases times seven methods give seventy fixtures, each with its own session, so no
    // outcome or log line carries over from one call to the next.
    for (const Case& c : cases) {
        for (const Method& m : kMethods) {
            SCOPED_TRACE(std::string(c.what) + " / " + m.name);
            // The answer ignores the request and uses m.function, so byte 1 matches the call
            // except in the case that flips it.
            MfdbFixture f([&](const Bytes&) { return c.answer(m.function); });
            Outputs o;
            const std::string message = c.message(m);
            const bool ok = CallMethod(f.session, m.function, o);
            // A call must succeed exactly when its case expects no message, so the extra bytes
            // ignored in the 11- and 14-byte cases count as success.
            EXPECT_EQ(ok, message.empty()) << f.session.log.All();
            if (message.empty()) continue;
            EXPECT_TRUE(f.session.log.Has(message)) << f.session.log.All();
            EXPECT_EQ(f.session.GetMiniFlashDBOutcome().kind, c.kind);
            // DeviceAnswered holds only for Result and Status. A Malformed answer gives false even
            // though bytes arrived.
            EXPECT_EQ(f.session.GetMiniFlashDBOutcome().DeviceAnswered(), c.kind == Kind::Result || c.kind == Kind::Status);
            // A failure leaves every output as the caller passed it.
            Outputs untouched;
            EXPECT_EQ(o.count, untouched.count);
            EXPECT_EQ(o.flags, untouched.flags);
            EXPECT_EQ(o.checksum, untouched.checksum);
            EXPECT_EQ(o.id, untouched.id);
            EXPECT_EQ(o.data, untouched.data);
        }
    }
}

TEST(MiniFlashDBClient, EnumerationOfAnEmptyDatabaseSucceeds) {
    MfdbFixture f([](const Bytes&) { return Answer(FUNCTION_ENUMERATE_DATA_ENTRIES, 0, 0, U32Bytes(0)); });
    // Starts at 99, so an empty database visibly overwrites the count with 0.
    uint32_t count = 99;
    EXPECT_TRUE(f.session.MiniFlashDB_EnumerateDataEntries(count));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(f.session.log.Has("MiniFlashDB_EnumerateDataEntries() Enumeration found no data entries!"));
    EXPECT_TRUE(f.session.log.Has("MiniFlashDB_EnumerateDataEntries() function call successful!"));
    ASSERT_EQ(f.requests.size(), 1u);
    // Enumerate sends only the marker and the function, two bytes.
    EXPECT_EQ(HexText(f.requests[0]), "01 10 ");

    // The count still holds 0 from the first fixture; a nonzero count replaces it and suppresses
    // the "no data entries" line.
    MfdbFixture g([](const Bytes&) { return Answer(FUNCTION_ENUMERATE_DATA_ENTRIES, 0, 0, U32Bytes(0x01020304)); });
    EXPECT_TRUE(g.session.MiniFlashDB_EnumerateDataEntries(count));
    EXPECT_EQ(count, 0x01020304u);
    EXPECT_FALSE(g.session.log.Has("MiniFlashDB_EnumerateDataEntries() Enumeration found no data entries!"));
}

TEST(MiniFlashDBClient, GetAnswersAndTheirFiveLogLines) {
    // 15 bytes: an empty entry.
    MfdbFixture f([](const Bytes& r) {
        // Eight bytes of header and status, then flags 0x7F, checksum 0xABCD and the id: fifteen
        // bytes and no entry data.
        return Answer(r[1], 0, 0, Concat({{0x7F, 0xAB, 0xCD}, U32Bytes(0x00C0FFEE)}));
    });
    uint8_t flags = 1;
    uint16_t checksum = 1;
    uint32_t id = 1;
    // Filled in advance, so the test can show that a successful Get empties it.
    PByteArray data{1, 2, 3};
    ASSERT_TRUE(f.session.MiniFlashDB_GetNextDataEntry(flags, checksum, id, data));
    EXPECT_EQ(flags, 0x7F);
    EXPECT_EQ(checksum, 0xABCD);
    EXPECT_EQ(id, 0x00C0FFEEu);
    EXPECT_TRUE(data.IsEmpty());
    const std::vector<std::string> want = {
        "MiniFlashDB_GetNextDataEntry() Function call successful! DataLength = 0 bytes",
        "MiniFlashDB_GetNextDataEntry() \tEntryIdentifier: 0x00C0FFEE",
        "MiniFlashDB_GetNextDataEntry() \tFlags:           0x7F",
        "MiniFlashDB_GetNextDataEntry() \tChecksum:        0xABCDX",
        "MiniFlashDB_GetNextDataEntry() \tData:            ",
    };
    const auto& lines = f.session.log.lines;
    ASSERT_GE(lines.size(), want.size());
    // Compares the final five log lines exactly, so these must be the last lines written, in this
    // order.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 5, lines.end()), want);

    // GetDataEntry logs the identifier the device sent but hands out only
    // flags, checksum and data.
    MfdbFixture g([](const Bytes& r) {
        // Flags 0x01, checksum 0x0002, id 0x0A0B0C0D, then three data bytes: an eighteen-byte
        // answer whose data starts at offset 15.
        return Answer(r[1], 0, 0, Concat({{0x01, 0x00, 0x02}, U32Bytes(0x0A0B0C0D), {0x00, 0xEE, 0xEF}}));
    });
    ASSERT_TRUE(g.session.MiniFlashDB_GetDataEntry(0x0A0B0C0D, flags, checksum, data));
    EXPECT_EQ(HexText(data.vec()), "00 EE EF ");
    EXPECT_TRUE(g.session.log.Has("MiniFlashDB_GetDataEntry() EntryIdentifier = 0x0A0B0C0D"));
    EXPECT_TRUE(g.session.log.Has("MiniFlashDB_GetDataEntry() Function call successful! DataLength = 3 bytes"));
    EXPECT_TRUE(g.session.log.Has("MiniFlashDB_GetDataEntry() \tData:            00 EE EF "));
    // The Get request is the marker, function 0x12 and the id in four big-endian bytes.
    EXPECT_EQ(HexText(g.requests[0]), "01 12 0A 0B 0C 0D ");
}

TEST(MiniFlashDBClient, EntryDataLimits) {
    MfdbFixture f([](const Bytes& r) { return Answer(r[1], 0, 0); });
    // 70000 bytes, more than a 16-bit length can describe.
    std::vector<uint8_t> data(70000, 0x5A);
    // The most one packet carries goes out whole.
    EXPECT_TRUE(f.session.MiniFlashDB_WriteDataEntry(1, 0, 0, data.data(), kMaxWriteDataLength));
    ASSERT_EQ(f.requests.size(), 1u);
    EXPECT_EQ(f.requests[0].size(), kWriteRequestHeaderSize + kMaxWriteDataLength);
    // The framed packet is 65535 bytes, the largest 16-bit value, so kMaxWriteDataLength is the
    // most one packet carries.
    EXPECT_EQ(f.port->written.back().size(), 65535u);

    // One byte more: the byte protocol refuses the packet.
    EXPECT_FALSE(f.session.MiniFlashDB_WriteDataEntry(1, 0, 0, data.data(), kMaxWriteDataLength + 1));
    EXPECT_TRUE(f.session.log.Has("MiniFlashDB_WriteDataEntry() No response!"));
    EXPECT_EQ(f.session.GetMiniFlashDBOutcome().kind, Kind::NoResponse);

    // Past 16 bits: refused before anything is sent, never cut to 4 464 bytes.
    const size_t writes = f.port->written.size();
    EXPECT_FALSE(f.session.MiniFlashDB_WriteDataEntry(1, 0, 0, data.data(), data.size()));
    EXPECT_EQ(f.port->written.size(), writes);
    EXPECT_EQ(f.session.GetMiniFlashDBOutcome().kind, Kind::Refused);
    // 70000 minus 65536 is 4464, the length a 16-bit cut would have sent; the call rejects the
    // length before building any packet.
    EXPECT_TRUE(f.session.log.Has("MiniFlashDB_WriteDataEntry() Entry data too long! DataLength = 70000 bytes"));
    // Only the first write ever reached the responder.
    EXPECT_EQ(f.requests.size(), 1u);
}
