// The simulated KV301's boot loader checks what it gets: requests built by
// the host's own frame builder (so the two sides' reading of the layout is
// compared), fed to the adapter on its modelled line with no pty and no real
// clock.  Each step is a request and the command byte of its reply.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/operations/legacy_upload.h"
#include "sim/legacy/sim_legacy_adapter.h"
#include "sim/sim_firmware_image.h"
#include "tests/legacy/legacy_peers.h"
#include "wire/crc16.h"
#include "wire/legacy_boot_loader_constants.h"

namespace {

constexpr uint64_t kStepNs = 1'000'000'000;  // far longer than any frame takes on the line

class SimBootLoader : public ::testing::Test {
protected:
    SimBootLoader()
        : adapter(*kvsim::FindSimLegacyModel("kv301"), Options(),
                  [this](std::span<const uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); })
    {
    }
    static kvsim::SimLegacyOptions Options()
    {
        kvsim::SimLegacyOptions options;
        options.startInBootLoader = true;
        return options;
    }

    // Feeds the bytes and returns the reply's command byte (0: no reply).
    int SendBytes(const Bytes& frame)
    {
        out.clear();
        adapter.Feed(frame, now);
        now += kStepNs;
        adapter.Advance(now);
        // Sync pair, then the command byte (a reply's never needs escaping).
        return out.size() > 2 && out[0] == 0x55 && out[1] == 0x55 ? out[2] : 0;
    }
    int Send(uint8_t command, const Bytes& data = {})
    {
        uint8_t frame[200];
        uint16_t length = sizeof frame;
        EXPECT_TRUE(BuildLegacyFrame(command, data.data(), static_cast<uint16_t>(data.size()), frame, &length));
        return SendBytes(Bytes(frame, frame + length));
    }
    static Bytes Start(uint32_t total, uint8_t marker = 0x01)
    {
        return {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8), static_cast<uint8_t>(total >> 16),
                marker};
    }
    static Bytes Chunk(uint16_t number, const Bytes& data)
    {
        Bytes body = {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number)};
        body.insert(body.end(), data.begin(), data.end());
        return body;
    }

    Bytes out;
    uint64_t now = 1;
    kvsim::SimLegacyAdapter adapter;
};

TEST_F(SimBootLoader, RefusesWhatIsOutOfOrderOrOutOfBounds)
{
    struct Step {
        const char* what;
        uint8_t command;
        Bytes data;
        int reply;
    } steps[] = {
        {"probe", 0x03, {}, 0x43},
        {"probe with data", 0x03, {1}, 0xC3},
        {"chunk before a start", 0x31, Chunk(0, Bytes(8, 0xAA)), 0xF1},
        {"finish before a start", 0x02, {}, 0xC2},
        {"start of nothing", 0x30, Start(0), 0xF0},
        {"start without its marker", 0x30, Start(130, 0x02), 0xF0},
        {"start of 130 bytes", 0x30, Start(130), 0x70},
        {"chunk 1 first", 0x31, Chunk(1, Bytes(64, 0xAA)), 0xF1},
        {"chunk of 65 bytes", 0x31, Chunk(0, Bytes(65, 0xAA)), 0xF1},
        {"chunk of no bytes", 0x31, Chunk(0, {}), 0xF1},
        {"chunk 0", 0x31, Chunk(0, Bytes(64, 0xAA)), 0x71},
        {"chunk 0 again", 0x31, Chunk(0, Bytes(64, 0xAA)), 0xF1},
        {"chunk 1", 0x31, Chunk(1, Bytes(64, 0xAA)), 0x71},
        {"chunk past the start's count", 0x31, Chunk(2, Bytes(3, 0xAA)), 0xF1},
        {"finish two bytes short", 0x02, {}, 0xC2},
        {"the last two bytes", 0x31, Chunk(2, Bytes(2, 0xAA)), 0x71},
        {"finish of an image that does not verify", 0x02, {}, 0xC2},
        {"unknown command", 0x07, {}, 0xC7},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(Send(step.command, step.data), step.reply);
    }
    EXPECT_TRUE(adapter.Image().empty());
    EXPECT_EQ(adapter.Stats().chunkSizes, (std::vector<size_t>{64, 64, 2}));
}

TEST_F(SimBootLoader, ADamagedFrameIsRefusedAndAGoodUploadKept)
{
    uint8_t frame[16];
    uint16_t length = sizeof frame;
    ASSERT_TRUE(BuildLegacyFrame(0x03, nullptr, 0, frame, &length));
    Bytes badCrc(frame, frame + length);
    badCrc[length - 2] ^= 0x01;
    EXPECT_EQ(SendBytes(badCrc), 0xC3);
    // The length field says one data byte, none follows, the CRC is right.
    const Bytes body = {0x03, 0x00, 0x01};
    const uint16_t crc = CalculateCrc16(body.data(), body.size());
    Bytes lying = {0x55, 0x55, 0x03, 0x00, 0x01};
    for (uint8_t b : {static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)}) {
        if (kvlegacy::NeedsEscape(b)) lying.push_back(0x05);
        lying.push_back(b);
    }
    lying.push_back(0x04);
    EXPECT_EQ(SendBytes(lying), 0xC3);

    const std::vector<uint8_t> image = kvsim::BuildSimFirmwareImage(0x00010000, "3.1.4 (sim test)", 300);
    const std::vector<uint8_t> file = kvsim::BuildEhxFile("KV301", 0x00010000, "3.1.4 (sim test)", image);
    ASSERT_EQ(Send(0x30, Start(static_cast<uint32_t>(file.size()))), 0x70);
    for (size_t at = 0, n = 0; at < file.size(); at += 64, ++n) {
        const size_t size = std::min<size_t>(64, file.size() - at);
        ASSERT_EQ(Send(0x31, Chunk(static_cast<uint16_t>(n), Bytes(file.begin() + at, file.begin() + at + size))),
                  0x71)
            << "chunk " << n;
    }
    EXPECT_EQ(Send(0x02), 0x42);
    EXPECT_EQ(adapter.Image(), file);
    EXPECT_EQ(adapter.Version(), "3.1.4 (sim test)");
}

}  // namespace
