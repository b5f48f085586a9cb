// The host's MiniFlashDB client against the simulated device over loopback
// TCP: entries of every size the protocol allows round-trip byte for byte,
// in plain and escaped answers; a full store recovers through vacuum; the
// signature is checked; slow work is waited out; the operations' lines.
// Each case serves its own 127.0.18.N address (J2534 TCP uses port 1302).
#include <gtest/gtest.h>

#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "app/operations/miniflashdb_commands.h"
#include "sim/sim_server.h"
#include "tests/device/scripted_port.h"
#include "tests/support/sim_tcp_server.h"
#include "wire/miniflashdb_constants.h"

using namespace kvmfdb;
using Kind = MiniFlashDBOutcome::Kind;

namespace {

// Each test gets its own loopback address, so servers from different tests never share one.
std::string Address(int host) { return "127.0.18." + std::to_string(host); }

std::unique_ptr<kvsim::SimServer> StartSim(int host, kvsim::SimDeviceConfig config = {}, const char* faults = "") {
    return StartSimOnTcp(Address(host), std::move(config), faults);
}

// A session opened on the simulator the J2534 way.
struct OpenSession {
    TestSession session;
    uint32_t deviceId = 0;
    // Opens the simulator through PassThruOpen and leaves the device id for the destructor.
    explicit OpenSession(int host) {
        EXPECT_EQ(session.PassThruOpen(PString("tcp://" + Address(host)), &deviceId, 0, 0), j2534::STATUS_NOERROR)
            << session.log.All();
    }
    // Closes only if the open succeeded, so a failed open does not lead to a close.
    ~OpenSession() {
        if (session.IsDeviceOpen()) session.PassThruClose(deviceId);
    }
};

std::vector<std::string> Lines(const PString& text) {
    std::vector<std::string> lines;
    std::istringstream in(text.ToStdString());
    // Without the "[hh:mm:ss.mmm] " stamp.
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 15 ? line.substr(15) : "");
    return lines;
}

SessionFactory Sessions() {
    // Each call of the factory makes a new session, so each operation opens its own connection.
    return [] { return std::unique_ptr<QRXJ2534Class>(std::make_unique<QRXJ2534Class>()); };
}

}  // namespace

TEST(MiniFlashDBSim, EntriesRoundTripByteForByte) {
    struct Pattern {
        size_t size;
        Bytes fill;
    };
    // Sizes 0, 1 and 65506, the largest used here, filled with one byte or the repeating pair A5
    // 5A.
    const Pattern patterns[] = {
        {0, {0x00}},          {1, {0x00}},          {1, {0xA5}},          {1, {0xEE}},          {1, {0xEF}},
        {65506, {0x00}},      {65506, {0xA5, 0x5A}}, {65506, {0xEE}},     {65506, {0xEF}},
    };
    int host = 1;
    // Room for four of the largest entries and the small ones.
    for (const char* faults : {"mfdb-capacity=1048576", "mfdb-capacity=1048576,escape=always"}) {
        SCOPED_TRACE(faults);
        auto server = StartSim(host, {}, faults);
        ASSERT_TRUE(server);
        // host++ gives the second pass a new address, so it starts a new server and store.
        OpenSession open(host++);
        QRXJ2534Class& s = open.session;
        ASSERT_TRUE(s.MiniFlashDB_Format(3, 0xEFDBA55A));
        ASSERT_TRUE(s.MiniFlashDB_Initialize(3, 0xEFDBA55A));
        std::vector<Bytes> written;
        for (size_t i = 0; i < std::size(patterns); ++i) {
            Bytes data(patterns[i].size);
            for (size_t k = 0; k < data.size(); ++k) data[k] = patterns[i].fill[k % patterns[i].fill.size()];
            // Identifier 0x100 + i, flags i and checksum 0xEE00 + i, so every entry differs in
            // each field.
            ASSERT_TRUE(s.MiniFlashDB_WriteDataEntry(0x100 + static_cast<uint32_t>(i), static_cast<uint8_t>(i),
                                                     static_cast<uint16_t>(0xEE00 + i), data.data(), data.size()));
            uint8_t flags = 0;
            uint16_t checksum = 0;
            PByteArray got;
            ASSERT_TRUE(s.MiniFlashDB_GetDataEntry(0x100 + static_cast<uint32_t>(i), flags, checksum, got));
            EXPECT_EQ(got.vec(), data) << "pattern " << i;
            EXPECT_EQ(flags, i);
            EXPECT_EQ(checksum, 0xEE00 + i);
            written.push_back(std::move(data));
        }
        // The walk hands out the same entries in the order written.
        uint32_t count = 0;
        ASSERT_TRUE(s.MiniFlashDB_EnumerateDataEntries(count));
        // All nine entries were kept, so nine is expected.
        ASSERT_EQ(count, std::size(patterns));
        MiniFlashDBWalk walk = MiniFlashDBReadEntries(s, count);
        ASSERT_TRUE(walk.Complete());
        for (size_t i = 0; i < walk.entries.size(); ++i) {
            EXPECT_EQ(walk.entries[i].EntryIdentifier, 0x100 + i);
            EXPECT_EQ(walk.entries[i].Data.vec(), written[i]) << "pattern " << i;
        }
        // The walk's end is the device's answer, not silence.
        MiniFlashDBEntry more;
        // One more GetNext after the last entry: it fails with the device's end-of-walk status,
        // not with no answer.
        EXPECT_FALSE(s.MiniFlashDB_GetNextDataEntry(more.Flags, more.Checksum, more.EntryIdentifier, more.Data));
        EXPECT_EQ(s.GetMiniFlashDBOutcome().kind, Kind::Status);
        EXPECT_EQ(s.GetMiniFlashDBOutcome().status, kvsim::kMfdbStatusEndOfWalk);
    }
}

TEST(MiniFlashDBSim, FullStoreVacuumsAndTheWriteSucceeds) {
    kvsim::SimDeviceConfig config;
    // Copied before the config goes to the server, so the test can read the store's usage.
    auto store = config.miniFlashDB;
    auto server = StartSim(10, config, "mfdb-capacity=4096");
    ASSERT_TRUE(server);
    {
        OpenSession open(10);
        QRXJ2534Class& s = open.session;
        ASSERT_TRUE(s.MiniFlashDB_Format(1, kNoSignature));
        ASSERT_TRUE(s.MiniFlashDB_Initialize(1, kNoSignature));
        // The same entry rewritten until the dead space fills the store.
        std::vector<uint8_t> data(1000, 0x11);
        // Each rewrite of entry 7 adds a 1016-byte record (16 + 1000). Four fill 4064 of 4096
        // bytes, so the fifth fails with the full-store status.
        while (s.MiniFlashDB_WriteDataEntry(7, 0, 0, data.data(), data.size())) {
        }
        EXPECT_EQ(s.GetMiniFlashDBOutcome().status, kvsim::kMfdbStatusStoreFull);
    }
    MemoryOutputSink out;
    MiniFlashDBEntry entry;
    entry.EntryIdentifier = 7;
    entry.Flags = 0x42;
    // Only the size is set; the read at the end shows the data as 1000 zero bytes.
    entry.Data.SetCount(1000);
    MiniFlashDBCommandResult result;
    MiniFlashDBTarget target{PString("tcp://" + Address(10)), 1, kNoSignature};
    // Succeeds against the full store: the vacuum the test expects frees room before the write.
    EXPECT_TRUE(WriteMiniFlashDBEntry(Sessions(), target, entry, out, &result));
    EXPECT_EQ(Lines(out.GetText()),
              std::vector<std::string>{"Entry 0x00000007 written: size 1000, flags 0x42, checksum 0x0000"});
    // The vacuum kept the live record only; the new one follows it.
    EXPECT_EQ(store->UsedBytes(1), 2 * 1016u);
    EXPECT_TRUE(ReadMiniFlashDBEntry(Sessions(), target, 7, out, &result));
    EXPECT_EQ(result.entries.at(0).Data.vec(), std::vector<uint8_t>(1000, 0));
}

TEST(MiniFlashDBSim, SignatureMismatchIsTheDevicesAnswer) {
    auto server = StartSim(11);
    ASSERT_TRUE(server);
    OpenSession open(11);
    QRXJ2534Class& s = open.session;
    ASSERT_TRUE(s.MiniFlashDB_Format(2, 0xEFDBA55A));
    // Fails with a status the device sent, so DeviceAnswered holds and the log shows status
    // 0x00000003.
    EXPECT_FALSE(s.MiniFlashDB_Initialize(2, 0x12345678));
    EXPECT_TRUE(s.GetMiniFlashDBOutcome().DeviceAnswered());
    EXPECT_EQ(s.GetMiniFlashDBOutcome().status, kvsim::kMfdbStatusSignatureDiffers);
    EXPECT_TRUE(open.session.log.Has("MiniFlashDB_Initialize() Initialization failed with status code 0x00000003."));
    // No signature given matches a database formatted with one.
    EXPECT_TRUE(s.MiniFlashDB_Initialize(2, kNoSignature));
    // A database never formatted: also an answer, the one that makes a caller format.
    EXPECT_FALSE(s.MiniFlashDB_Initialize(9, kNoSignature));
    EXPECT_TRUE(s.GetMiniFlashDBOutcome().DeviceAnswered());
    EXPECT_EQ(s.GetMiniFlashDBOutcome().status, kvsim::kMfdbStatusNotFormatted);
}

TEST(MiniFlashDBSim, SlowFormatIsWaitedOutAtRevision4) {
    auto server = StartSim(12, {}, "mfdb-work=1500");
    ASSERT_TRUE(server);
    OpenSession open(12);
    // The server answers at protocol revision 4, so the response-pending answers reach the host.
    ASSERT_EQ(open.session.GetProtocolRevision(), 4u);
    EXPECT_TRUE(open.session.MiniFlashDB_Format(1, kNoSignature)) << open.session.log.All();
    EXPECT_TRUE(open.session.log.Has("SendByteProtocolCommand() Response still pending, waiting at least 500ms longer..."));
    EXPECT_TRUE(open.session.MiniFlashDB_Vacuum(1, kNoSignature));
    // Vacuum leaves no database initialised, so Initialize still has to succeed afterwards.
    EXPECT_TRUE(open.session.MiniFlashDB_Initialize(1, kNoSignature));
}

TEST(MiniFlashDBSim, ListAndItsFailures) {
    kvsim::SimDeviceConfig config;
    // Database 5 holds entry 1 (two data bytes, flags 0x01, checksum 0x0A0B) and the empty entry
    // 2.
    config.model.miniFlashDB = {{5, std::nullopt, {{1, 0x01, 0x0A0B, {0xDE, 0xAD}}, {2, 0, 0, {}}}}};
    MiniFlashDBTarget target{PString("tcp://" + Address(13)), 5, kNoSignature};
    {
        auto server = StartSim(13, config);
        ASSERT_TRUE(server);
        MemoryOutputSink out;
        MiniFlashDBCommandResult result;
        EXPECT_TRUE(ListMiniFlashDBEntries(Sessions(), target, out, &result));
        EXPECT_EQ(Lines(out.GetText()),
                  (std::vector<std::string>{"Database 0x00000005: entry count 2",
                                            "Entry 0x00000001: size 2, flags 0x01, checksum 0x0A0B",
                                            "Entry 0x00000002: size 0, flags 0x00, checksum 0x0000"}));
        ASSERT_EQ(result.entries.size(), 2u);
        EXPECT_TRUE(result.ok);
        MiniFlashDBTarget missing = target;
        missing.database = 6;
        // Database 6 was never formatted, so Initialize fails and the listing stops there.
        EXPECT_FALSE(ListMiniFlashDBEntries(Sessions(), missing, out, &result));
        EXPECT_EQ(result.error, PString("Failed to initialize database 0x00000006!"));
        EXPECT_FALSE(ReadMiniFlashDBEntry(Sessions(), target, 3, out, &result));
        EXPECT_EQ(result.error, PString("Failed to read entry 0x00000003!"));
    }
    struct Case {
        const char* faults;
        const char* error;
        size_t entries;
    };
    // The endless walk meets a lower entry ceiling than the default, so the
    // test stays quick under the sanitizers; the default is the walk tests'.
    const MiniFlashDBWalkLimits limits{300, kMiniFlashDBWalkMaxBytes};
    const Case cases[] = {
        {"mfdb-bad-enum=short", "Only 2 of 3 entries could be read!", 2},
        {"mfdb-bad-enum=no-count", "Failed to enumerate database 0x00000005!", 0},
        {"mfdb-bad-enum=endless", "Only 300 of 4294967295 entries could be read!", 300},
    };
    int host = 14;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        target.device = PString("tcp://" + Address(host));
        auto server = StartSim(host++, config, c.faults);
        ASSERT_TRUE(server);
        MemoryOutputSink out;
        MiniFlashDBCommandResult result;
        EXPECT_FALSE(ListMiniFlashDBEntries(Sessions(), target, out, &result, nullptr, nullptr, limits));
        EXPECT_EQ(result.error, PString(c.error));
        EXPECT_EQ(result.entries.size(), c.entries);
        // The error is also the last line written to the output.
        EXPECT_EQ(Lines(out.GetText()).back(), c.error);
    }
}

TEST(MiniFlashDBSim, TwoHostsShareOneStore) {
    // Each connection is a device of its own with its own thread; the flash
    // behind them is one.
    auto server = StartSim(20);
    ASSERT_TRUE(server);
    {
        OpenSession setup(20);
        ASSERT_TRUE(setup.session.MiniFlashDB_Format(1, kNoSignature));
    }
    constexpr uint32_t kEach = 50;
    // kEach is constexpr, so the lambda uses it without capturing it. ok is false after the first
    // failure, which ends the loop.
    auto writer = [](uint32_t base, bool* ok) {
        OpenSession open(20);
        *ok = open.session.MiniFlashDB_Initialize(1, kNoSignature);
        for (uint32_t i = 0; i < kEach && *ok; ++i) {
            // Byte 0 is base >> 8 and byte 1 is i. For id 0x1000 + 7, id >> 8 is 0x10 and id &
            // 0xFF is 7, which the final loop checks.
            const uint8_t data[4] = {static_cast<uint8_t>(base >> 8), static_cast<uint8_t>(i), 0xEE, 0xEF};
            *ok = open.session.MiniFlashDB_WriteDataEntry(base + i, 0, 0, data, sizeof data);
        }
    };
    bool okA = false, okB = false;
    std::thread a(writer, 0x1000, &okA), b(writer, 0x2000, &okB);
    a.join();
    b.join();
    EXPECT_TRUE(okA && okB);
    OpenSession check(20);
    uint32_t count = 0;
    ASSERT_TRUE(check.session.MiniFlashDB_Initialize(1, kNoSignature));
    ASSERT_TRUE(check.session.MiniFlashDB_EnumerateDataEntries(count));
    // Fifty writes from each thread, 100 in all, so the count proves that no write was lost.
    EXPECT_EQ(count, 2 * kEach);
    MiniFlashDBWalk walk = MiniFlashDBReadEntries(check.session, count);
    EXPECT_TRUE(walk.Complete());
    for (const MiniFlashDBEntry& e : walk.entries) {
        ASSERT_EQ(e.Data.Count(), 4u);
        EXPECT_EQ(e.Data[0], e.EntryIdentifier >> 8);
        EXPECT_EQ(e.Data[1], e.EntryIdentifier & 0xFF);
    }
}
