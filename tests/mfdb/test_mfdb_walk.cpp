// The walk and the write with its vacuum retry, against scripted devices:
// what is sent, and where each stops.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "device/miniflashdb_walk.h"
#include "tests/device/scripted_port.h"
#include "wire/miniflashdb_constants.h"

using namespace kvmfdb;

namespace {

// A device that answers GetNextDataEntry with entry after entry, each of
// `entrySize` bytes, and never says the walk is over; a function listed in
// `failing` answers status 5 once for each time it is listed.
struct TirelessDevice {
    TestSession session;
    ScriptedPort* port = session.Attach();
    std::vector<uint8_t> functions;  // byte 1 of every request, in order
    uint32_t next = 0;

    TirelessDevice(size_t entrySize, std::vector<uint8_t> failing = {}) {
        port->responder = [this, entrySize, failing](ScriptedPort& p, const RequestView& r) mutable {
            functions.push_back(r.data[1]);
            // Each listed function fails once per listing, as a full store would.
            auto it = std::find(failing.begin(), failing.end(), r.data[1]);
            const bool fail = it != failing.end();
            if (fail) failing.erase(it);
            Bytes a = Concat({{kApiMarker, r.data[1], 0, 0}, U32Bytes(fail ? 5 : 0)});
            if (!fail && r.data[1] == FUNCTION_GET_NEXT_DATA_ENTRY)
                a = Concat({a, {0, 0, 0}, U32Bytes(next++), Bytes(entrySize, 0xA5)});
            p.Deliver(MakePacket(r.sequence, kvbp::MINIFLASHDB_API, a));
        };
    }
};

}  // namespace

TEST(MiniFlashDBWalk, StopsAtTheCountAndAtEachCeiling) {
    struct Case {
        const char* what;
        uint32_t count;
        size_t entrySize;
        MiniFlashDBWalkLimits limits;
        MiniFlashDBWalk::End end;
        size_t read;
    };
    const Case cases[] = {
        {"count", 5, 10, {}, MiniFlashDBWalk::End::Complete, 5},
        {"count 0 sends nothing", 0, 10, {}, MiniFlashDBWalk::End::Complete, 0},
        {"entry ceiling", 0xFFFFFFFFu, 0, {40, 1u << 20}, MiniFlashDBWalk::End::EntryCeiling, 40},
        {"byte ceiling", 0xFFFFFFFFu, 1000, {1000, 4500}, MiniFlashDBWalk::End::ByteCeiling, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TirelessDevice device(c.entrySize);
        MiniFlashDBWalk walk = MiniFlashDBReadEntries(device.session, c.count, c.limits);
        EXPECT_EQ(walk.end, c.end);
        EXPECT_EQ(walk.entries.size(), c.read);
        EXPECT_EQ(device.functions.size(), c.read);
        for (size_t i = 0; i < walk.entries.size(); ++i) EXPECT_EQ(walk.entries[i].EntryIdentifier, i);
    }
    // The named ceilings are what a default walk uses.
    MiniFlashDBWalkLimits defaults;
    EXPECT_EQ(defaults.maxEntries, kMiniFlashDBWalkMaxEntries);
    EXPECT_EQ(defaults.maxBytes, kMiniFlashDBWalkMaxBytes);
}

TEST(MiniFlashDBWalk, EndsWhenTheDeviceDoesAndWhenAskedTo) {
    TirelessDevice ending(3, {FUNCTION_GET_NEXT_DATA_ENTRY});
    MiniFlashDBWalk walk = MiniFlashDBReadEntries(ending.session, 3);
    EXPECT_EQ(walk.end, MiniFlashDBWalk::End::DeviceEnded);
    EXPECT_TRUE(walk.entries.empty());

    TirelessDevice stopped(3);
    int calls = 0;
    walk = MiniFlashDBReadEntries(stopped.session, 10, {}, [&](const MiniFlashDBEntry& e, uint32_t read, uint32_t count) {
        ++calls;
        EXPECT_EQ(e.Data.Count(), 3u);
        EXPECT_EQ(count, 10u);
        return read < 4;
    });
    EXPECT_EQ(walk.end, MiniFlashDBWalk::End::Stopped);
    EXPECT_EQ(walk.entries.size(), 4u);
    EXPECT_EQ(calls, 4);
}

TEST(MiniFlashDBWalk, WriteRetriesOnceAfterVacuumAndInitialize) {
    MiniFlashDBEntry entry;
    entry.EntryIdentifier = 0x10;
    entry.Data = PByteArray{1, 2, 3};
    struct Case {
        std::vector<uint8_t> failing;
        MiniFlashDBWriteResult result;
        std::vector<uint8_t> sent;
    };
    const uint8_t W = FUNCTION_WRITE_DATA_ENTRY, V = FUNCTION_VACUUM, I = FUNCTION_INITIALIZE;
    const Case cases[] = {
        {{}, MiniFlashDBWriteResult::Written, {W}},
        {{W}, MiniFlashDBWriteResult::WrittenAfterVacuum, {W, V, I, W}},
        {{W, V}, MiniFlashDBWriteResult::VacuumFailed, {W, V}},
        {{W, I}, MiniFlashDBWriteResult::ReinitializeFailed, {W, V, I}},
        {{W, W}, MiniFlashDBWriteResult::RetryFailed, {W, V, I, W}},
    };
    for (const Case& c : cases) {
        TirelessDevice device(0, c.failing);
        EXPECT_EQ(MiniFlashDBWriteEntryWithVacuum(device.session, 2, 0xEFDBA55A, entry), c.result);
        EXPECT_EQ(device.functions, c.sent);
    }
    // Vacuum and Initialize carry the database and signature given.
    TirelessDevice device(0, {W});
    MiniFlashDBWriteEntryWithVacuum(device.session, 2, 0xEFDBA55A, entry);
    ASSERT_EQ(device.port->written.size(), 4u);
    EXPECT_EQ(HexText(ParseRequest(device.port->written[1].data(), 24).data), "01 03 00 00 00 02 EF DB A5 5A ");
    EXPECT_EQ(HexText(ParseRequest(device.port->written[2].data(), 24).data), "01 01 00 00 00 02 EF DB A5 5A ");

    // A write that would not fit is not retried.
    MiniFlashDBEntry huge;
    huge.Data.SetCount(0x10000);
    TirelessDevice idle(0);
    EXPECT_EQ(MiniFlashDBWriteEntryWithVacuum(idle.session, 2, kNoSignature, huge), MiniFlashDBWriteResult::Refused);
    EXPECT_TRUE(idle.functions.empty());
}
