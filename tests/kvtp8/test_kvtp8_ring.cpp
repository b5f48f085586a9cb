// The byte ring under the link: boundaries, wrapping and transfers.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "device/kvtp8/kvtp8_ring.h"

namespace {

// Sizes the buffer from UsedCount, then asks Peek and Skip for 1000 bytes, more than any ring here
// holds, so the checks confirm that each stops at the data present. Returns the bytes in read
// order and leaves the ring empty.
std::vector<uint8_t> Drain(Kvtp8Ring& ring)
{
    std::vector<uint8_t> bytes(ring.UsedCount());
    EXPECT_EQ(ring.Peek(bytes.data(), 1000), bytes.size());
    EXPECT_EQ(ring.Skip(1000), bytes.size());
    return bytes;
}

// Leaves the ring empty with both indices at `position`.
void MoveTo(Kvtp8Ring& ring, uint32_t position)
{
    // `position` must not exceed the free room of the empty ring (capacity minus one), or Write
    // drops the excess and the indices stop short of `position`.
    std::vector<uint8_t> filler(position, 0xEE);
    ring.Write(filler.data(), position);
    ring.Skip(position);
}

// One slot always stays unused: Init(8) gives 7 free bytes, so the eighth PutByte and a further
// one-byte Write are refused, while PeekByte reports -1 only while the ring is empty.
TEST(Kvtp8Ring, HoldsOneByteLessThanItsCapacity)
{
    Kvtp8Ring ring;
    ring.Init(8);
    EXPECT_EQ(ring.UsedCount(), 0u);
    EXPECT_EQ(ring.FreeCount(), 7u);
    EXPECT_FALSE(ring.HasData());
    EXPECT_EQ(ring.PeekByte(), -1);
    for (uint8_t i = 0; i < 7; ++i)
        EXPECT_TRUE(ring.PutByte(i)) << int{i};
    EXPECT_FALSE(ring.PutByte(7));
    EXPECT_EQ(ring.UsedCount(), 7u);
    EXPECT_EQ(ring.FreeCount(), 0u);
    const uint8_t more = 9;
    EXPECT_EQ(ring.Write(&more, 1), 0u);
    EXPECT_EQ(ring.PeekByte(), 0);
    EXPECT_EQ(Drain(ring), (std::vector<uint8_t>{0, 1, 2, 3, 4, 5, 6}));
}

// With both indices at 5 in an 8-byte ring, 7 bytes fit: 1, 2 and 3 fill slots 5 to 7, 4 to 7 wrap
// into slots 0 to 3, and 8 to 10 are dropped. Skip and Peek then return 0 on the emptied ring.
TEST(Kvtp8Ring, WriteDropsWhatDoesNotFitAndWrapsInOrder)
{
    Kvtp8Ring ring;
    ring.Init(8);
    MoveTo(ring, 5);
    std::vector<uint8_t> data(10);
    std::iota(data.begin(), data.end(), uint8_t{1});
    EXPECT_EQ(ring.Write(data.data(), 10), 7u);
    EXPECT_EQ(ring.FreeCount(), 0u);
    EXPECT_EQ(Drain(ring), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(ring.Skip(1), 0u);
    EXPECT_EQ(ring.Peek(data.data(), 3), 0u);
}

// Init(1000) clamps to the storage size, and the 300-byte Write accepting 255 shows that storage
// holds 256. Init(0) still yields capacity 1, which stores nothing because one slot is kept empty.
TEST(Kvtp8Ring, ClearEmptiesAndInitClampsCapacityToItsStorage)
{
    Kvtp8Ring ring;
    ring.Init(1000);
    EXPECT_EQ(ring.Capacity(), kKvtp8RingCapacity);
    EXPECT_EQ(ring.FreeCount(), kKvtp8RingCapacity - 1);
    std::vector<uint8_t> data(300, 0x11);
    EXPECT_EQ(ring.Write(data.data(), 300), 255u);
    ring.Clear();
    EXPECT_FALSE(ring.HasData());
    EXPECT_EQ(ring.FreeCount(), 255u);

    ring.Init(0);
    EXPECT_EQ(ring.Capacity(), 1u);
    EXPECT_FALSE(ring.PutByte(1));
    EXPECT_EQ(ring.UsedCount(), 0u);
}

// Both rings are set up from these fields: start index, bytes written to the source, filler
// already in the target, the count asked for, whether the source gives up what is copied, and the
// count TransferFrom must return.
struct TransferCase {
    const char* name;
    uint32_t sourceStart, sourceBytes, targetStart, targetPrefill, count;
    bool consume;
    uint32_t expected;
};

class Kvtp8RingTransfer : public ::testing::TestWithParam<TransferCase> {};

// The result is the smallest of count, target room and source data. For TargetRoomLimits: 16 minus
// 1 gives 15 free, less 9 prefill leaves 6; the source holds 12 and the count is 15, so 6. A
// source starting at 12 wraps after 4 bytes, a target starting at 13 after 3.
TEST_P(Kvtp8RingTransfer, CopiesTheSmallestOfCountRoomAndDataAcrossBothWraps)
{
    const TransferCase& c = GetParam();
    Kvtp8Ring source, target;
    source.Init(16);
    target.Init(16);
    MoveTo(source, c.sourceStart);
    MoveTo(target, c.targetStart);
    std::vector<uint8_t> data(c.sourceBytes);
    std::iota(data.begin(), data.end(), uint8_t{100});
    source.Write(data.data(), c.sourceBytes);
    std::vector<uint8_t> prefill(c.targetPrefill, 0xAB);
    target.Write(prefill.data(), c.targetPrefill);

    EXPECT_EQ(target.TransferFrom(source, c.count, c.consume), c.expected);
    // Without consuming, the source keeps every byte it had.
    EXPECT_EQ(source.UsedCount(), c.consume ? c.sourceBytes - c.expected : c.sourceBytes);
    std::vector<uint8_t> expectedTarget = prefill;
    expectedTarget.insert(expectedTarget.end(), data.begin(), data.begin() + c.expected);
    EXPECT_EQ(Drain(target), expectedTarget);
    // What stays in the source starts where the transfer stopped (or at the start).
    const uint32_t firstLeft = c.consume ? c.expected : 0;
    // Skipped when nothing is left to peek, as in NothingToCopy, or when every source byte was
    // consumed, as in SourceLimits.
    if (firstLeft < c.sourceBytes) {
        EXPECT_EQ(source.PeekByte(), data[firstLeft]);
    }
}

// WithoutConsuming: the target has 15 − 2 = 13 free, the source holds 12 and the count is 15, so
// all 12 copy and the source keeps them.
INSTANTIATE_TEST_SUITE_P(
    Cases, Kvtp8RingTransfer,
    ::testing::Values(
        TransferCase{"CountLimits", 12, 10, 13, 0, 6, true, 6},
        TransferCase{"SourceLimits", 12, 4, 13, 0, 15, true, 4},
        TransferCase{"TargetRoomLimits", 12, 12, 13, 9, 15, true, 6},
        TransferCase{"WithoutConsuming", 14, 12, 11, 2, 15, false, 12},
        TransferCase{"NothingToCopy", 3, 0, 3, 0, 5, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A ring passed as its own source copies nothing and keeps its 3 bytes, even with consume set.
TEST(Kvtp8Ring, TransferFromItselfCopiesNothing)
{
    Kvtp8Ring ring;
    ring.Init(16);
    const uint8_t data[3] = {1, 2, 3};
    ring.Write(data, 3);
    EXPECT_EQ(ring.TransferFrom(ring, 3, true), 0u);
    EXPECT_EQ(ring.UsedCount(), 3u);
}

}  // namespace
