// The simulated MiniFlashDB firmware driven with raw packets and a test
// clock (its framing read back with the tests' own parser): the codes it
// answers, the log-structured store, its faults and its state file.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "sim/miniflashdb/sim_mfdb_commands.h"
#include "sim/sim_device_core.h"
#include "sim/sim_state.h"
#include "tests/sim/sim_test_support.h"
#include "tests/support/scratch_dir.h"
#include "wire/miniflashdb_constants.h"

using namespace kvsim;
using namespace simtest;
using namespace kvmfdb;

namespace {

class MfdbFirmware : public ::testing::Test {
protected:
    // Builds a device and brings it into a host session with SYNCHRONIZE, drains those answers and
    // restarts the sequence at 1. Tests call it again to rebuild the device over the same store.
    void Make(SimDeviceConfig config = {}) {
        // Must come before the move on the next line. The copied shared pointer lets the tests
        // inspect the store the device writes.
        store = config.miniFlashDB;
        core = std::make_unique<SimDeviceCore>(std::move(config));
        core->Feed(HostPacket(0, SYNCHRONIZE, U32(4)), now);
        SimOutput o;
        // Discards the synchronize answers so that Call sees only answers to its own request.
        while (core->TakeDue(now, o)) {
        }
        seq = 1;
    }
    // A store that starts empty: the default model's sensor configuration
    // would answer the first requests differently.
    void SetUp() override {
        SimDeviceConfig config;
        config.model.miniFlashDB.clear();
        Make(config);
    }

    // Sends one request; the answer's data, or nullopt when the device sent
    // none within `horizonMs`.  pending counts response-pending answers seen.
    std::optional<Bytes> Call(const Bytes& request, uint64_t horizonMs = 0, int* pending = nullptr) {
        // Feeds the request at now, moves the clock by horizonMs and takes every output due. With
        // 0, only answers due at once count.
        core->Feed(HostPacket(seq++, kvbp::MINIFLASHDB_API, request), now);
        now += horizonMs;
        SimOutput o;
        std::optional<Bytes> answer;
        while (core->TakeDue(now, o)) {
            // A disconnect carries no packet to parse; the torn-write test reads it by hand
            // instead.
            if (o.disconnect) continue;
            auto a = ParseAnswer(o.bytes);
            if (!a) continue;
            if (a->command == STATUS_STILL_WORKING_RESPONSE_PENDING) {
                if (pending) ++*pending;
            } else if (a->command == kvbp::MINIFLASHDB_API) {
                // If several API answers are due, the last one is returned.
                answer = a->data;
            }
        }
        return answer;
    }
    // Status code of a call that got a full answer (0xFFFFFFFF: none).
    uint32_t Status(const Bytes& request) {
        auto a = Call(request);
        // Needs at least 8 bytes, 4 of result header and 4 of status, and reads the status at
        // offset 4. A four-byte result-only answer also yields 0xFFFFFFFF.
        return a && a->size() >= 8 ? Rd32(*a, 4) : 0xFFFFFFFFu;
    }
    static Bytes Db(uint8_t function, uint32_t db, std::optional<uint32_t> signature = std::nullopt) {
        Bytes r = {kApiMarker, function};
        Be32(r, db);
        if (signature) Be32(r, *signature);
        return r;
    }
    static Bytes Write(uint32_t id, const Bytes& data, uint8_t flags = 0, uint16_t checksum = 0) {
        Bytes r = {kApiMarker, FUNCTION_WRITE_DATA_ENTRY};
        Be32(r, id);
        r.push_back(flags);
        Be16(r, checksum);
        r.insert(r.end(), data.begin(), data.end());
        return r;
    }
    static Bytes Get(uint32_t id) {
        Bytes r = {kApiMarker, FUNCTION_GET_DATA_ENTRY};
        Be32(r, id);
        return r;
    }
    Bytes Data(uint32_t id) {
        auto a = Call(Get(id));
        // Entry data starts at offset 15 (8, then flags 1, checksum 2, id 4). A missing or short
        // answer yields {0xBA, 0xD0}, so a comparison with empty data still fails.
        return a && a->size() >= 15 ? Bytes(a->begin() + 15, a->end()) : Bytes{0xBA, 0xD0};
    }
    // Format before Initialize, because Initialize of an unformatted database answers status 2.
    void Ready(uint32_t db = 1) {
        ASSERT_EQ(Status(Db(FUNCTION_FORMAT, db)), 0u);
        ASSERT_EQ(Status(Db(FUNCTION_INITIALIZE, db)), 0u);
    }

    std::shared_ptr<SimMiniFlashDBStore> store;
    std::unique_ptr<SimDeviceCore> core;
    // The test clock in milliseconds; Call advances it, and the slow-work test advances it by
    // hand.
    uint64_t now = 1000;
    uint16_t seq = 1;
};

}  // namespace

TEST_F(MfdbFirmware, RequestsItCannotCarryOutGetAResultCode) {
    struct Case {
        Bytes request;
        Bytes answer;
    };
    // Every answer is four bytes: marker 0x01, the request's byte 1 (0x00 when the request is
    // shorter than two bytes), then a 16-bit result. Only the unknown function 0x13 gets 0x0001;
    // every other case gets 0x0002. None carries a status, so Status() would report 0xFFFFFFFF for
    // them.
    const Case cases[] = {
        {{}, {0x01, 0x00, 0x00, 0x02}},
        {{0x01}, {0x01, 0x00, 0x00, 0x02}},
        {{0x02, 0x01, 0, 0, 0, 1}, {0x01, 0x01, 0x00, 0x02}},       // byte 0 not 1
        {{0x01, 0x13}, {0x01, 0x13, 0x00, 0x01}},                   // no such function
        {{0x01, 0x01, 0, 0, 0}, {0x01, 0x01, 0x00, 0x02}},          // 5 bytes
        {{0x01, 0x02, 0, 0, 0, 1, 0}, {0x01, 0x02, 0x00, 0x02}},    // 7 bytes
        {{0x01, 0x03, 0, 0, 0, 1, 0, 0, 0, 0, 0}, {0x01, 0x03, 0x00, 0x02}},  // 11 bytes
        {{0x01, 0x10, 0}, {0x01, 0x10, 0x00, 0x02}},
        {{0x01, 0x11, 0, 0}, {0x01, 0x11, 0x00, 0x02}},
        {{0x01, 0x12, 0, 0, 0}, {0x01, 0x12, 0x00, 0x02}},
        {{0x01, 0x14, 0, 0, 0, 1, 0, 0}, {0x01, 0x14, 0x00, 0x02}},  // write without checksum
    };
    for (const Case& c : cases) {
        auto a = Call(c.request);
        ASSERT_TRUE(a);
        EXPECT_EQ(*a, c.answer) << "request of " << c.request.size() << " bytes";
    }
}

TEST_F(MfdbFirmware, StatusCodesOfTheDatabaseOperations) {
    // Before any Format, Initialize and Vacuum answer 2 and the entry calls answer 1.
    EXPECT_EQ(Status(Db(FUNCTION_INITIALIZE, 1)), 2u);  // not formatted
    EXPECT_EQ(Status(Db(FUNCTION_VACUUM, 1)), 2u);
    EXPECT_EQ(Status({kApiMarker, FUNCTION_ENUMERATE_DATA_ENTRIES}), 1u);  // none initialised
    EXPECT_EQ(Status(Get(5)), 1u);
    EXPECT_EQ(Status(Write(5, {1})), 1u);
    EXPECT_EQ(Status({kApiMarker, FUNCTION_GET_NEXT_DATA_ENTRY}), 1u);

    EXPECT_EQ(Status(Db(FUNCTION_FORMAT, 1, 0xEFDBA55A)), 0u);
    EXPECT_EQ(Status(Db(FUNCTION_INITIALIZE, 1, 0x12345678)), 3u);  // signature differs
    EXPECT_EQ(Status(Db(FUNCTION_VACUUM, 1, 0x12345678)), 3u);
    EXPECT_EQ(Status(Db(FUNCTION_INITIALIZE, 1)), 0u);              // none given matches any
    EXPECT_EQ(Status(Db(FUNCTION_INITIALIZE, 1, 0xEFDBA55A)), 0u);
    EXPECT_EQ(Status(Get(5)), 4u);                                  // no such entry
    // One byte over kMaxEntryDataLength gets status 6; exactly kMaxEntryDataLength is stored and
    // read back whole.
    EXPECT_EQ(Status(Write(5, Bytes(kMaxEntryDataLength + 1, 0))), 6u);  // more than a get carries
    EXPECT_EQ(Status(Write(5, Bytes(kMaxEntryDataLength, 0xEE))), 0u);
    EXPECT_EQ(Data(5), Bytes(kMaxEntryDataLength, 0xEE));
    EXPECT_EQ(Status({kApiMarker, FUNCTION_GET_NEXT_DATA_ENTRY}), 7u);  // no walk started

    // A database formatted without a signature opens with any.
    EXPECT_EQ(Status(Db(FUNCTION_FORMAT, 2)), 0u);
    EXPECT_EQ(Status(Db(FUNCTION_INITIALIZE, 2, 0x7F8B3C5D)), 0u);

    // Format and Vacuum leave no database initialised.
    EXPECT_EQ(Status(Db(FUNCTION_VACUUM, 2)), 0u);
    EXPECT_EQ(Status(Get(5)), 1u);
    EXPECT_EQ(Status(Db(FUNCTION_INITIALIZE, 1)), 0u);
    EXPECT_EQ(Status(Db(FUNCTION_FORMAT, 2)), 0u);
    EXPECT_EQ(Status(Get(5)), 1u);

    // Sixteen databases fit, a seventeenth does not.
    for (uint32_t db = 3; db <= 16; ++db) EXPECT_EQ(Status(Db(FUNCTION_FORMAT, db)), 0u);
    EXPECT_EQ(Status(Db(FUNCTION_FORMAT, 17)), 5u);
    EXPECT_EQ(store->DatabaseCount(), 16u);
}

TEST_F(MfdbFirmware, WalkInLogOrderAndSynchronizeForgetsIt) {
    Ready();
    // Written in the order 30, 10, 20; the rewrite of 30 on the next line moves it behind 20.
    for (uint32_t id : {30u, 10u, 20u}) ASSERT_EQ(Status(Write(id, {static_cast<uint8_t>(id)})), 0u);
    ASSERT_EQ(Status(Write(30, {0x33, 0x33}, 0x80, 0xBEEF)), 0u);  // replaced: moves to the end
    auto e = Call({kApiMarker, FUNCTION_ENUMERATE_DATA_ENTRIES});
    // Twelve bytes: 8 of status plus a four-byte count. The count is 3 because the replaced record
    // of 30 is no longer counted.
    ASSERT_TRUE(e && e->size() == 12);
    EXPECT_EQ(Rd32(*e, 8), 3u);
    std::vector<uint32_t> walked;
    for (;;) {
        auto a = Call({kApiMarker, FUNCTION_GET_NEXT_DATA_ENTRY});
        ASSERT_TRUE(a && a->size() >= 8);
        if (Rd32(*a, 4) != 0) {
            EXPECT_EQ(Rd32(*a, 4), 7u);
            break;
        }
        // The identifier sits at offset 11, after the status (8), flags (1) and checksum (2).
        walked.push_back(Rd32(*a, 11));
        if (walked.back() == 30) {
            EXPECT_EQ((*a)[8], 0x80);
            EXPECT_EQ(Rd16(*a, 9), 0xBEEF);
            EXPECT_EQ(Bytes(a->begin() + 15, a->end()), (Bytes{0x33, 0x33}));
        }
        // Stops a walk that never answers 7 from looping forever.
        ASSERT_LT(walked.size(), 10u);
    }
    EXPECT_EQ(walked, (std::vector<uint32_t>{10, 20, 30}));

    // A new host session: no database, no walk; the contents stay.
    ASSERT_TRUE(Call({kApiMarker, FUNCTION_ENUMERATE_DATA_ENTRIES}));
    core->Feed(HostPacket(0, SYNCHRONIZE, U32(4)), now);
    SimOutput o;
    while (core->TakeDue(now, o)) {
    }
    seq = 1;
    EXPECT_EQ(Status({kApiMarker, FUNCTION_GET_NEXT_DATA_ENTRY}), 1u);
    EXPECT_EQ(Status(Db(FUNCTION_INITIALIZE, 1)), 0u);
    EXPECT_EQ(Data(20), Bytes{20});
}

TEST_F(MfdbFirmware, DeadSpaceIsFreedByVacuum) {
    SimDeviceConfig config;
    // A 1000-byte store, small enough to fill with four entries.
    config.faults.miniFlashDB.capacity = 1000;
    Make(config);
    Ready();
    // 16 bytes of record plus the data: four 200-byte entries use 864 bytes.
    for (uint32_t id = 1; id <= 4; ++id) ASSERT_EQ(Status(Write(id, Bytes(200, static_cast<uint8_t>(id)))), 0u);
    // Each 200-byte entry takes 16 + 200 = 216 bytes; four take 864.
    EXPECT_EQ(store->UsedBytes(1), 864u);
    // Another 216 bytes would make 1080, more than 1000, so status 5 is returned and entry 1 keeps
    // its old data.
    EXPECT_EQ(Status(Write(1, Bytes(200, 0x11))), 5u);  // full: the old value stays
    EXPECT_EQ(Data(1), Bytes(200, 1));
    // 864 + 116 = 980. The old 216-byte record of entry 2 still counts until Vacuum runs.
    ASSERT_EQ(Status(Write(2, Bytes(100, 0x22))), 0u);  // 116 more, the old record is dead
    EXPECT_EQ(store->UsedBytes(1), 980u);
    ASSERT_EQ(Status(Db(FUNCTION_VACUUM, 1)), 0u);
    // Vacuum drops the dead 216-byte record: 980 - 216 = 764.
    EXPECT_EQ(store->UsedBytes(1), 764u);
    // Vacuum leaves no database initialised, so the write needs Initialize first.
    ASSERT_EQ(Status(Db(FUNCTION_INITIALIZE, 1)), 0u);
    // 764 + 216 = 980, which fits this time.
    ASSERT_EQ(Status(Write(5, Bytes(200, 5))), 0u);
    EXPECT_EQ(Data(2), Bytes(100, 0x22));
    EXPECT_EQ(Data(5), Bytes(200, 5));
    EXPECT_LE(store->LogBytes(), 16u * store->Capacity());
}

TEST_F(MfdbFirmware, TornWriteDropsTheLinkAndKeepsTheOldValue) {
    SimDeviceConfig config;
    std::string error;
    ASSERT_TRUE(ParseSimFaultSpec("mfdb-torn=2", config.faults, error)) << error;
    Make(config);
    Ready();
    ASSERT_EQ(Status(Write(9, {1, 2, 3, 4})), 0u);
    // Fed by hand rather than through Call, because the reply is a disconnect, which Call skips.
    core->Feed(HostPacket(seq++, kvbp::MINIFLASHDB_API, Write(9, Bytes(100, 0xEE))), now);
    SimOutput o;
    ASSERT_TRUE(core->TakeDue(now, o));
    EXPECT_TRUE(o.disconnect);
    // 20 is the first record (16 + 4); the torn one adds its 16-byte record and 50 of its 100 data
    // bytes.
    EXPECT_EQ(store->UsedBytes(1), 20u + 16u + 50u);  // half the data reached the flash
    // config still holds the same store pointer, so the rebuilt device reads the flash the torn
    // write left.
    Make(config);  // the host comes back
    ASSERT_EQ(Status(Db(FUNCTION_INITIALIZE, 1)), 0u);
    EXPECT_EQ(Data(9), (Bytes{1, 2, 3, 4}));
    ASSERT_EQ(Status(Db(FUNCTION_VACUUM, 1)), 0u);
    // Vacuum removes the torn record, leaving the 20 bytes of the first.
    EXPECT_EQ(store->UsedBytes(1), 20u);
}

TEST_F(MfdbFirmware, EnumerationFaults) {
    struct Case {
        const char* spec;
        size_t answerSize;
        uint32_t count;
    };
    // "short" reports 3 for two entries, "no-count" sends only the eight status bytes, and
    // "endless" reports 0xFFFFFFFF.
    const Case cases[] = {{"mfdb-bad-enum=short", 12, 3}, {"mfdb-bad-enum=no-count", 8, 0},
                          {"mfdb-bad-enum=endless", 12, 0xFFFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.spec);
        SimDeviceConfig config;
        std::string error;
        ASSERT_TRUE(ParseSimFaultSpec(c.spec, config.faults, error)) << error;
        Make(config);
        Ready();
        ASSERT_EQ(Status(Write(1, {0xA})), 0u);
        ASSERT_EQ(Status(Write(2, {0xB})), 0u);
        auto e = Call({kApiMarker, FUNCTION_ENUMERATE_DATA_ENTRIES});
        ASSERT_TRUE(e);
        ASSERT_EQ(e->size(), c.answerSize);
        if (c.answerSize == 12) {
            EXPECT_EQ(Rd32(*e, 8), c.count);
        }
        // Entries as long as the device has them; the endless one goes round.
        int entries = 0;
        while (entries < 7 && Status({kApiMarker, FUNCTION_GET_NEXT_DATA_ENTRY}) == 0) ++entries;
        EXPECT_EQ(entries, c.count == 0xFFFFFFFFu ? 7 : 2);
    }
    SimFaultConfig faults;
    std::string error;
    // Each spec is rejected. capacity=1048577 is one more than the 1048576 the TCP tests use, and
    // work=600001 is refused where 1000 and 1500 are accepted.
    for (const char* bad : {"mfdb-bad-enum=maybe", "mfdb-capacity=15", "mfdb-capacity=1048577", "mfdb-torn=x",
                            "mfdb-work=600001"})
        EXPECT_FALSE(ParseSimFaultSpec(bad, faults, error)) << bad;
}

TEST_F(MfdbFirmware, SlowFormatAndVacuum) {
    for (uint32_t revision : {4u, 3u}) {
        SCOPED_TRACE(revision);
        SimDeviceConfig config;
        config.model.protocolRevision = revision;
        std::string error;
        ASSERT_TRUE(ParseSimFaultSpec("mfdb-work=1000", config.faults, error));
        Make(config);
        int pending = 0;
        // Within 999 ms no answer is due; any response-pending answers are counted.
        EXPECT_FALSE(Call(Db(FUNCTION_FORMAT, 1), 999, &pending));
        // At exactly 1000 ms after the request the answer falls due.
        now += 1;
        SimOutput o;
        ASSERT_TRUE(core->TakeDue(now, o));
        EXPECT_EQ(ParseAnswer(o.bytes)->command, kvbp::MINIFLASHDB_API);
        // Revision 4 tells the host it is still working; older firmware cannot.
        if (revision == 4)
            EXPECT_EQ(pending, 5);
        else
            EXPECT_EQ(pending, 0);
    }
}

TEST_F(MfdbFirmware, ModelPresetsAndTheStateFile) {
    SimDeviceConfig config;
    // Database 1 has no signature and holds two entries, 0x100 with three data bytes and the empty
    // 0x200; database 2 carries a signature and one entry.
    config.model.miniFlashDB = {{1, std::nullopt, {{0x100, 1, 0x0102, {1, 2, 3}}, {0x200, 0, 0, {}}}},
                                {2, 0xEFDBA55A, {{0xD0000001, 0, 0, {0xEE, 0xEF}}}}};
    Make(config);
    ASSERT_EQ(Status(Db(FUNCTION_INITIALIZE, 2, 0xEFDBA55A)), 0u);
    EXPECT_EQ(Data(0xD0000001), (Bytes{0xEE, 0xEF}));
    ASSERT_EQ(Status(Db(FUNCTION_INITIALIZE, 1)), 0u);
    ASSERT_EQ(Status(Write(0x300, {9, 9})), 0u);
    ASSERT_EQ(Status(Write(0x100, {7})), 0u);  // the preset's record is dead space now

    ScratchDir dir("kvhw-mfdb-state");
    const std::string path = (dir / "state").string();
    auto state = std::make_shared<SimStateStore>();
    std::string error;
    // Loaded before the store is attached, then saved, so the file holds the store as it stands
    // now.
    ASSERT_TRUE(state->Load(path, error)) << error;
    ASSERT_TRUE(AttachSimMiniFlashDBState(store, state, error)) << error;
    ASSERT_TRUE(state->Save(error)) << error;

    // A new device from the file: the contents, not the presets again.
    SimDeviceConfig again;
    again.model = config.model;
    auto loaded = std::make_shared<SimStateStore>();
    ASSERT_TRUE(loaded->Load(path, error)) << error;
    ASSERT_TRUE(AttachSimMiniFlashDBState(again.miniFlashDB, loaded, error)) << error;
    Make(again);
    // Four records of 16 bytes in database 1: the preset 0x100 (3 data bytes), 0x200 (0), 0x300
    // (2) and the new 0x100 (1). The dead preset record is kept too.
    EXPECT_EQ(store->UsedBytes(1), 16u * 4 + 3 + 2 + 1);
    ASSERT_EQ(Status(Db(FUNCTION_INITIALIZE, 1)), 0u);
    EXPECT_EQ(Data(0x100), Bytes{7});
    EXPECT_EQ(Data(0x300), (Bytes{9, 9}));
    // The signature survives the file, so a different one still answers 3.
    EXPECT_EQ(Status(Db(FUNCTION_INITIALIZE, 2, 0x12345678)), 3u);

    // A corrupt store in the file is refused whole.
    const std::string log = *loaded->Get("mfdb.db.00000001");
    struct Corrupt {
        const char* what;
        const char* key;
        std::string value;
    };
    std::string flipped = log;
    flipped[flipped.size() - 1] = flipped.back() == '0' ? '1' : '0';  // the last data byte: the CRC fails
    const Corrupt corrupt[] = {
        {"list", "mfdb.databases", "00000001 0000000G"},
        {"missing database", "mfdb.databases", "00000001 00000009"},
        {"duplicate", "mfdb.databases", "00000001 00000001"},
        {"odd hex", "mfdb.db.00000001", log + "0"},
        {"cut record", "mfdb.db.00000001", log + "4D46"},
        {"checksum", "mfdb.db.00000001", flipped},
        {"signature", "mfdb.db.00000002", "signature=xyz log="},
        {"no log", "mfdb.db.00000002", "signature=none"},
    };
    for (const Corrupt& c : corrupt) {
        SCOPED_TRACE(c.what);
        SimStateStore bad;
        ASSERT_TRUE(bad.Load(path, error));
        // Each case spoils one key of a correctly saved file.
        bad.Set(c.key, c.value);
        SimMiniFlashDBStore fresh;
        EXPECT_FALSE(fresh.LoadState(bad, error));
        EXPECT_NE(error.find("corrupt database store"), std::string::npos) << error;
        // Not one database is loaded, even when only one database's value is spoiled.
        EXPECT_EQ(fresh.DatabaseCount(), 0u);
    }
}
