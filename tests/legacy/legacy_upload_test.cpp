// The search and the upload: exact requests against a scripted boot loader,
// behaviour against the simulated KV301/KV302 on ptys (its modelled line at
// 115200 baud), faults and the file errors that must touch no port.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "app/operations/legacy_upload.h"
#include "dataports/serial_port.h"
#include "foundation/pfile.h"
#include "tests/legacy/legacy_peers.h"

namespace {

using kvsim::SimLegacyAdapter;
using kvsim::SimLegacyAdapterOnPty;

// The unescaped body (command, length, data) of a request frame.
Bytes Body(const Bytes& frame)
{
    // Skips the sync pair at indices 0 and 1 and stops before the final end byte. Each unescaped
    // 0x05 is dropped and the byte after it is kept as data. For example, the frame 55 55 03 00 00
    // c1 c2 04 yields 03 00 00 c1 c2, and the trim below leaves 03 00 00.
    Bytes body;
    bool escaped = false;
    for (size_t i = 2; i + 1 < frame.size(); ++i) {
        if (!escaped && frame[i] == 0x05) {
            escaped = true;
            continue;
        }
        escaped = false;
        body.push_back(frame[i]);
    }
    // A body shorter than two bytes has no CRC to remove and comes back as it is.
    if (body.size() >= 2) body.resize(body.size() - 2);  // the CRC
    return body;
}

// Each test gets its own scratch directory for ptys and firmware files. The simulators live in
// `adapters` until the test ends. `outcome` is overwritten by every Upload and read through
// Result.
class LegacyUpload : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Made()); }

    // The reference points at an object owned by a unique_ptr in `adapters`. It stays valid while
    // the vector grows and only goes stale when that entry is reset, as the "gone" case does.
    SimLegacyAdapterOnPty& Adapter(const std::string& name, kvsim::SimLegacyOptions options = {},
                                   const char* model = "kv301")
    {
        std::string error;
        auto served = SimLegacyAdapterOnPty::Start((dir / name).string(), *kvsim::FindSimLegacyModel(model),
                                                   std::move(options), error);
        EXPECT_TRUE(served) << error;
        adapters.push_back(std::move(served));
        return *adapters.back();
    }
    // A spec that fails to parse is recorded as a test failure, but the options are still
    // returned.
    static kvsim::SimLegacyOptions WithFaults(const char* spec)
    {
        kvsim::SimLegacyOptions options;
        std::string error;
        EXPECT_TRUE(kvsim::ParseSimFaultSpec(spec, options.faults, error)) << error;
        return options;
    }
    LegacyUploadOptions Ports(std::initializer_list<const char*> names)
    {
        PStringArray list;
        for (const char* n : names) list.Add(PString((dir / n).string()));
        LegacyUploadOptions options;
        options.ports = FixedSerialPorts(list);
        return options;
    }
    // Every call rewrites the same "firmware.ehx" and opens it for reading before the upload.
    bool Upload(const Bytes& file, const LegacyUploadOptions& options, const ProgressFn& progress = {})
    {
        const std::string path = WriteFile(dir, "firmware.ehx", file);
        PFileStdio stdio;
        EXPECT_EQ(stdio.Open(PString(path), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_OK);
        return UploadLegacyFirmware(stdio, options, progress, &outcome);
    }
    std::string Result() const { return outcome.result.ToUtf8().str(); }

    ScratchDir dir{"kvhw-legacy"};
    std::vector<std::unique_ptr<SimLegacyAdapterOnPty>> adapters;
    LegacyUploadOutcome outcome;
};

// ---- exact requests --------------------------------------------------------

TEST_F(LegacyUpload, StartCountAndChunkSplit)
{
    // Acknowledges every request with the request's command plus 0x40 and no data, so a probe 0x03
    // gets 0x43. The peer never checks the contents, so any file passes.
    ScriptedLegacyPeer peer((dir / "tty").string(), [](const Bytes& request) {
        const uint8_t command = Body(request).at(0);
        return kvsim::BuildSimLegacyFrame(static_cast<uint8_t>(0x40 | command), nullptr, 0);
    });
    // The start body is command 0x30, a big-endian length of 4, the total size low byte first, and
    // marker 01. For example, 70000 = 0x011170 gives 70 11 01 01, and 130 = 0x82 gives 82 00 00
    // 01.
    struct Case {
        size_t size;
        const char* start;
        std::vector<size_t> chunks;
    } cases[] = {
        {70000, "30 00 04 70 11 01 01", {}},
        {130, "30 00 04 82 00 00 01", {64, 64, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // LegacyEhx(2000) is 2128 bytes. It is cut to 130 or padded to 70000, because only the
        // peer, which does not verify, sees it.
        Bytes file = LegacyEhx(2000);
        file.resize(c.size, 0x55);
        // The peer lives across both cases, so this case's requests start at this index.
        const size_t before = peer.Requests().size();
        ASSERT_TRUE(Upload(file, Ports({"tty"}))) << Result();
        EXPECT_EQ(Result(), "Success");
        std::vector<Bytes> bodies;
        for (size_t i = before; i < peer.Requests().size(); ++i) bodies.push_back(Body(peer.Requests()[i]));
        ASSERT_GE(bodies.size(), 3u);
        EXPECT_EQ(Hex(bodies[0]), "03 00 00");
        EXPECT_EQ(Hex(bodies[1]), c.start);
        EXPECT_EQ(Hex(bodies.back()), "02 00 00");
        // Rounds up to whole 64-byte chunks: 70000 gives 1094 and 130 gives 3. Adding the probe,
        // start and finish gives the expected request count.
        const size_t chunkCount = (c.size + 63) / 64;
        ASSERT_EQ(bodies.size(), 3 + chunkCount);
        size_t sent = 0;
        for (size_t i = 0; i < chunkCount; ++i) {
            const Bytes& chunk = bodies[2 + i];
            ASSERT_EQ(chunk[0], 0x31);
            // A chunk body is 0x31, two length bytes, a big-endian chunk number at bytes 3 and 4,
            // and then the data.
            EXPECT_EQ((chunk[3] << 8) | chunk[4], static_cast<int>(i)) << "chunk number";
            const size_t n = chunk.size() - 5;
            if (!c.chunks.empty()) {
                EXPECT_EQ(n, c.chunks[i]);
            }
            EXPECT_EQ(Bytes(chunk.begin() + 5, chunk.end()), Bytes(file.begin() + sent, file.begin() + sent + n));
            sent += n;
        }
        EXPECT_EQ(sent, c.size);
    }
}

// ---- the search --------------------------------------------------------------

TEST_F(LegacyUpload, SearchSkipsWhatDoesNotAnswerAndSwitchesARunningDevice)
{
    SimLegacyAdapterOnPty& silent = Adapter("b-silent", WithFaults("silent"));
    SimLegacyAdapterOnPty& running = Adapter("c-kv301");
    const Bytes file = LegacyEhx(3000);
    // "a-missing" does not open; the silent port answers neither text nor probe.
    ASSERT_TRUE(Upload(file, Ports({"c-kv301", "a-missing", "b-silent"}))) << Result();
    EXPECT_EQ(Result(), "Success");
    EXPECT_EQ(outcome.port.ToUtf8().str(), (dir / "c-kv301").string());
    // The silent port was written to but never answered.
    EXPECT_GT(silent.WithAdapter([](SimLegacyAdapter& a) { return a.Stats().bytesIn; }), 0u);
    EXPECT_EQ(silent.WithAdapter([](SimLegacyAdapter& a) { return a.Stats().bytesOut; }), 0u);
    running.WithAdapter([&](SimLegacyAdapter& a) {
        EXPECT_EQ(a.Stats().bootLoaderEntries, 1u);
        // The device restarts for a while: the probe waits out 666 ms.  The
        // slack covers only the moment between the host's write and the
        // simulator's read of "KVBL".
        constexpr uint64_t kSlackNs = 30'000'000;
        // The probe came at least 636 ms after "KVBL" was fed: the 666 ms wait less the slack.
        EXPECT_GE(a.Stats().firstProbeAfterKvblNs - a.Stats().kvblFedNs, 666'000'000 - kSlackNs);
        EXPECT_EQ(a.Image(), file);
        EXPECT_EQ(a.Version(), "2.0.7 (test)");
        EXPECT_FALSE(a.InBootLoader()) << "the new firmware runs";
    });
    // Once restarted, the device names itself again (each try takes over
    // 100 ms; the restart is 500 ms).
    PDataPortRs232Native port(0);
    ASSERT_TRUE(port.OpenPort(PString((dir / "c-kv301").string())));
    bool named = false;
    // At over 100 ms per try, 50 tries give the 500 ms restart ample time.
    for (int attempt = 0; attempt < 50 && !named; ++attempt) named = SerialReplyNamesKv30x(port, 64);
    EXPECT_TRUE(named);
}

TEST_F(LegacyUpload, FindsADeviceAlreadyInItsBootLoader)
{
    kvsim::SimLegacyOptions options;
    options.startInBootLoader = true;
    SimLegacyAdapterOnPty& waiting = Adapter("kv302", options, "kv302");
    LegacyUploadOptions only;
    // Names the one port at a fixed baud. The counts below show that no identify was answered and
    // no boot-loader entry was needed: the upload began at the probe.
    only.onlyPort = PString((dir / "kv302").string());
    only.baud = 115200;
    ASSERT_TRUE(Upload(LegacyEhx(700), only)) << Result();
    waiting.WithAdapter([](SimLegacyAdapter& a) {
        EXPECT_EQ(a.Stats().identifyAnswered, 0u);
        EXPECT_EQ(a.Stats().bootLoaderEntries, 0u);
        EXPECT_EQ(a.Stats().goodFinishes, 1u);
    });
}

// ---- failures ----------------------------------------------------------------

TEST_F(LegacyUpload, FileErrorsTouchNoPort)
{
    SimLegacyAdapterOnPty& adapter = Adapter("kv301");
    Bytes badMagic = LegacyEhx(500);
    // Byte 0 breaks the magic and byte 4 breaks the format.
    badMagic[0] = 'X';
    Bytes badFormat = LegacyEhx(500);
    badFormat[4] = 2;
    struct Case {
        const char* what;
        Bytes file;
        const char* result;
    } cases[] = {
        {"short header", Bytes(100, 'E'), "Failed to read firmware file header."},
        {"magic", badMagic, "Firmware file is invalid or not supported."},
        {"format", badFormat, "Firmware file is invalid or not supported."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Upload(c.file, Ports({"kv301"})));
        EXPECT_EQ(Result(), c.result);
    }
    // Past 65536 chunks of 64 bytes the chunk numbers would wrap.
    const std::string big = WriteFile(dir, "big.ehx", LegacyEhx(500));
    // One byte past 65536 full chunks, so a chunk number of 65536 would be needed, which is beyond
    // 16 bits. The extra length is filled with zero bytes.
    std::filesystem::resize_file(big, (65536u * 64u) + 1);
    PFileStdio stdio;
    ASSERT_EQ(stdio.Open(PString(big), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_OK);
    EXPECT_FALSE(UploadLegacyFirmware(stdio, Ports({"kv301"}), {}, &outcome));
    EXPECT_EQ(Result(), "Firmware file is invalid or not supported.");
    // Zero bytes reached the device across all four refused files.
    EXPECT_EQ(adapter.WithAdapter([](SimLegacyAdapter& a) { return a.Stats().bytesIn; }), 0u);
}

TEST_F(LegacyUpload, NoDeviceAnywhere)
{
    EXPECT_FALSE(Upload(LegacyEhx(500), Ports({"none-1", "none-2"})));
    EXPECT_EQ(Result(), "Failed to open device.");
    EXPECT_TRUE(outcome.port.IsEmpty());
    // Asked again between ports: a cancel there ends the search.
    int calls = 0;
    // Progress is asked with 0.0 before each port. It returns true the first time and false the
    // second, so the third port is never tried.
    const ProgressFn cancelSecond = [&](double fraction) {
        EXPECT_EQ(fraction, 0.0);
        return ++calls < 2;
    };
    EXPECT_FALSE(Upload(LegacyEhx(500), Ports({"none-1", "none-2", "none-3"}), cancelSecond));
    EXPECT_EQ(Result(), "User cancelled.");
    EXPECT_EQ(calls, 2);
}

TEST_F(LegacyUpload, CancelAfterAnyChunkSendsNoFinish)
{
    for (int k : {1, 4, 12}) {
        SCOPED_TRACE(k);
        kvsim::SimLegacyOptions options;
        options.startInBootLoader = true;
        // Each k gets its own port name, so earlier simulators stay alive but idle.
        SimLegacyAdapterOnPty& adapter = Adapter("kv301-" + std::to_string(k), options);
        int calls = 0;
        // The first call (0.0) and the calls after chunks 1 to k-1 return true. The call after
        // chunk k returns false. With 1128 bytes (18 chunks), every k leaves chunks unsent.
        const ProgressFn cancelAtK = [&](double) { return calls++ < k; };  // the 0.0 call, then k chunks
        EXPECT_FALSE(Upload(LegacyEhx(1000), Ports({("kv301-" + std::to_string(k)).c_str()}), cancelAtK));
        EXPECT_EQ(Result(), "User cancelled.");
        adapter.WithAdapter([&](SimLegacyAdapter& a) {
            EXPECT_EQ(a.Stats().chunks, static_cast<uint64_t>(k));
            EXPECT_EQ(a.Stats().finishes, 0u);
        });
    }
}

TEST_F(LegacyUpload, ADeviceThatGoesQuietOrVanishesFailsItsChunk)
{
    kvsim::SimLegacyOptions options;
    options.startInBootLoader = true;
    SimLegacyAdapterOnPty& quiet = Adapter("quiet", options);
    int calls = 0;
    EXPECT_FALSE(Upload(LegacyEhx(1000), Ports({"quiet"}), [&](double) {
        // The third call comes after the second chunk. Setting the silent rate to 1.0 leaves the
        // next chunk unanswered.
        if (++calls == 3)
            quiet.WithAdapter([](SimLegacyAdapter& a) { a.Faults().Rate(kvsim::SimFault::kSilent) = 1.0; });
        return true;
    }));
    EXPECT_EQ(Result(), "Failed to send chunk. Error: 0x00000008");

    Adapter("gone", options);
    calls = 0;
    EXPECT_FALSE(Upload(LegacyEhx(1000), Ports({"gone"}), [&](double) {
        // Destroys the simulator and its pty in the middle of the upload. This gives the same
        // chunk failure as a silent device.
        if (++calls == 3) adapters.back().reset();
        return true;
    }));
    EXPECT_EQ(Result(), "Failed to send chunk. Error: 0x00000008");
}

TEST_F(LegacyUpload, AFinishTheDeviceRefusesIsAFailure)
{
    kvsim::SimLegacyOptions options;
    options.startInBootLoader = true;
    SimLegacyAdapterOnPty& adapter = Adapter("kv301", options);
    Bytes damaged = LegacyEhx(900);
    // Offset 600 lies in the image past the 128-byte header. The device therefore refuses the
    // finish, keeps no image and stays in its boot loader.
    damaged[600] ^= 0x01;  // the image's CRC no longer holds
    EXPECT_FALSE(Upload(damaged, Ports({"kv301"})));
    EXPECT_EQ(Result(), "Failed to finish upload. Error: 0x00000005");
    adapter.WithAdapter([](SimLegacyAdapter& a) {
        EXPECT_EQ(a.Stats().finishes, 1u);
        EXPECT_TRUE(a.Image().empty());
        EXPECT_TRUE(a.InBootLoader());
    });
}

TEST_F(LegacyUpload, PowerLostAfterAChunkLeavesTheBootLoaderForASecondUpload)
{
    const Bytes file = LegacyEhx(1000);  // 1128 bytes: 18 chunks
    for (int k : {1, 9, 18}) {
        SCOPED_TRACE(k);
        const std::string name = "kv301-" + std::to_string(k);
        // The fault drops power after chunk k. With k = 18 this is the last chunk, so the finish
        // is never reached.
        SimLegacyAdapterOnPty& adapter = Adapter(name, WithFaults(("reset-after=" + std::to_string(k)).c_str()));
        EXPECT_FALSE(Upload(file, Ports({name.c_str()})));
        EXPECT_EQ(Result(), "Failed to send chunk. Error: 0x00000008");
        ASSERT_TRUE(Upload(file, Ports({name.c_str()}))) << Result();
        adapter.WithAdapter([&](SimLegacyAdapter& a) {
            EXPECT_EQ(a.Stats().resets, 1u);
            // The entry is counted once, during the first upload. The retry found the boot loader
            // still running and went straight to the probe.
            EXPECT_EQ(a.Stats().bootLoaderEntries, 1u) << "the second upload found the boot loader running";
            EXPECT_EQ(a.Image(), file);
        });
    }
}

}  // namespace
