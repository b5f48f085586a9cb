// The reflash against a scripted device: exact bytes of the boot-loader
// commands, the header and type checks, chunking and progress, the boot
// loader's return, cancellation and files that misbehave.
#include <filesystem>
#include <future>

#include "device/firmware_file.h"
#include "reflash_test_support.h"

namespace {

struct Outcome {
    bool ok = false;
    PString result;
};

class ScriptedReflash : public ReflashTestBase {
protected:
    // Opens the file with EXPECT rather than ASSERT, so a failed open is reported and the reflash
    // still runs. It attaches the scripted device as the session's port factory before the call. A
    // null recorder passes no callback at all, not a callback with a null context.
    Outcome Flash(const std::string& path, ProgressRecorder* progress = nullptr) {
        PFileStdio file;
        EXPECT_EQ(file.Open(PString(path), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING), PFILE_OK) << path;
        device.Attach(session);
        Outcome outcome;
        outcome.ok = QRXJ2534_PerformFirmwareReflash(&session, &file, &outcome.result,
                                                     progress ? &ProgressRecorder::Callback : nullptr, progress);
        return outcome;
    }
    // Every call writes the same name, firmware.ehx, in the scratch folder, so a second call in
    // one test replaces the first file.
    Outcome Flash(const Bytes& fileBytes, ProgressRecorder* progress = nullptr) {
        return Flash(WriteFile(dir, "firmware.ehx", fileBytes), progress);
    }

    // Declared before the session, so the session is destroyed first; the factory lambda that
    // Attach leaves in the session captures this device and so never outlives it.
    ScriptedBootLoaderDevice device;
    TestSession session;
};

TEST_F(ScriptedReflash, FilesRefusedBeforeAnyDeviceIsTouched) {
    struct Case {
        const char* name;
        Bytes file;
        const char* result;
    };
    // A header with no data. Its first 100 bytes give the "shorter than a header" case.
    const Bytes headerOnly = MakeFirmwareFile(0x00010000, {});
    const Case cases[] = {
        {"shorter than a header", Bytes(headerOnly.begin(), headerOnly.begin() + 100),
         "Failed to read firmware file header."},
        {"format 2", MakeFirmwareFile(0x00010000, Bytes(64, 1), 0x02), "Firmware file is invalid or not supported."},
        {"not EHXF", Bytes(256, 'E'), "Firmware file is invalid or not supported."},
        {"type 0x00000005", MakeFirmwareFile(0x00000005, Bytes(64, 1)), "Firmware type is invalid or not supported."},
        {"type 0x00031234", MakeFirmwareFile(0x00031234, Bytes(64, 1)), "Firmware type is invalid or not supported."},
        {"type 0x00030000", MakeFirmwareFile(0x00030000, Bytes(64, 1)), "Firmware type is invalid or not supported."},
    };
    // Each case gets its own session and device, so portsMade counts only that case's ports.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSession fresh;
        ScriptedBootLoaderDevice untouched;
        untouched.Attach(fresh);
        PFileStdio file;
        // Every case rewrites bad.ehx in the scratch folder before opening it.
        ASSERT_EQ(file.Open(PString(WriteFile(dir, "bad.ehx", c.file)), PFILE_ACCESS_READ, PFILE_OPEN_EXISTING),
                  PFILE_OK);
        PString result;
        EXPECT_FALSE(QRXJ2534_PerformFirmwareReflash(&fresh, &file, &result, nullptr, nullptr));
        EXPECT_EQ(result.ToStdString(), c.result);
        // Zero ports made shows each refusal comes from the file alone, before the device is
        // reached.
        EXPECT_EQ(untouched.portsMade, 0);
        // The worker logs its name followed by the same text it returns as the result.
        EXPECT_TRUE(fresh.log.Has(std::string("QRXJ2534_PerformFirmwareReflashWorker() ") + c.result));
    }
}

TEST_F(ScriptedReflash, ChunksOf512AndTheProgressAfterEach) {
    // 1300 bytes split as 512 + 512 + 276, giving three DOWNLOAD_FIRMWARE_FLASH_HEX commands.
    const Bytes data = PatternBytes(1300);
    ProgressRecorder progress;
    const Outcome outcome = Flash(MakeFirmwareFile(0x00010003, data), &progress);
    ASSERT_TRUE(outcome.ok) << outcome.result << "\n" << session.log.All();
    EXPECT_EQ(outcome.result.ToStdString(), "Success.");

    const std::vector<Bytes> chunks = device.Chunks();
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].size(), 512u);
    EXPECT_EQ(chunks[1].size(), 512u);
    EXPECT_EQ(chunks[2].size(), 276u);
    Bytes joined = Concat({chunks[0], chunks[1], chunks[2]});
    // The chunks joined must equal the bytes after the header, so nothing is added, dropped or
    // reordered.
    EXPECT_EQ(joined, data) << "the data after the header, unchanged";

    // Repeats are folded because waits poll the last value again. The expected steps are 0, then
    // 512/1300 ≈ 0.394, then 1024/1300 ≈ 0.788, then 1.0.
    const std::vector<double> distinct = progress.Distinct();
    ASSERT_EQ(distinct.size(), 4u);
    EXPECT_EQ(distinct[0], 0.0);
    EXPECT_NEAR(distinct[1], 0.394, 0.001);
    EXPECT_NEAR(distinct[2], 0.788, 0.001);
    EXPECT_EQ(distinct[3], 1.0);
    // 1.0 is reported once after the last chunk and again when the whole reflash ends, so it
    // appears at least twice.
    EXPECT_GE(std::count(progress.calls.begin(), progress.calls.end(), 1.0), 2) << "after the last chunk and at the end";
    EXPECT_EQ(progress.calls.back(), 1.0);

    // Device firmware asks for any boot loader, and the boot loader is left.
    EXPECT_EQ(device.DataOf(kvbp::ENTER_BOOTLOADER_MODE), std::vector<Bytes>{Bytes{0}});
    // Keeps only commands whose values lie between GET_BOOTLOADER_MODE and END_FIRMWARE_REFLASH,
    // so the comparison below sees the reflash sequence and not the commands outside that range.
    std::vector<uint16_t> tail;
    for (uint16_t c : device.Commands())
        if (c >= kvbp::GET_BOOTLOADER_MODE && c <= kvbp::END_FIRMWARE_REFLASH) tail.push_back(c);
    EXPECT_EQ(tail, (std::vector<uint16_t>{kvbp::GET_BOOTLOADER_MODE, kvbp::BEGIN_FIRMWARE_REFLASH,
                                           kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX, kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX,
                                           kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX, kvbp::END_FIRMWARE_REFLASH}));
    // EXIT_BOOTLOADER_MODE must be the very last command the device receives.
    EXPECT_EQ(device.Commands().back(), kvbp::EXIT_BOOTLOADER_MODE);
    // The percentage is logged before each chunk is sent: before the 276-byte chunk, 1024 of 1300
    // bytes are done, which is 78.8%.
    EXPECT_TRUE(session.log.Has("QRXJ2534_PerformFirmwareReflashWorker() Writing 276 bytes of firmware hex data... "
                                "[78.8% complete]"));
    EXPECT_FALSE(session.IsDataPortOpen()) << "no data port survives the call";
    // The reflash sets its own wait callback during the call and must put the caller's (here none)
    // back afterwards.
    EXPECT_EQ(session.GetWaitCallback(), nullptr) << "the caller's wait callback is back";
}

TEST_F(ScriptedReflash, AHeaderOnlyFileBeginsAndEndsWithNothingBetween) {
    ProgressRecorder progress;
    // A file with a header and no data. The progress must still report 0.0 and the ENTER data must
    // still be chosen from the type.
    const Outcome outcome = Flash(MakeFirmwareFile(0x00020000, {}), &progress);
    ASSERT_TRUE(outcome.ok) << outcome.result;
    // No download commands are sent, but BEGIN and END are each still sent exactly once.
    EXPECT_TRUE(device.Chunks().empty());
    EXPECT_EQ(device.DataOf(kvbp::BEGIN_FIRMWARE_REFLASH).size(), 1u);
    EXPECT_EQ(device.DataOf(kvbp::END_FIRMWARE_REFLASH).size(), 1u);
    EXPECT_EQ(device.DataOf(kvbp::ENTER_BOOTLOADER_MODE), std::vector<Bytes>{Bytes{1}})
        << "main-boot-loader firmware asks for the main boot loader";
    // With no data, the worker logs this single line instead of any "Writing N bytes" lines.
    EXPECT_TRUE(session.log.Has("QRXJ2534_PerformFirmwareReflashWorker() Write all bytes of firmware hex data! [0.0% "
                                "complete]"));
}

TEST_F(ScriptedReflash, TheBootLoaderMustComeBackWithinTwentySeconds) {
    // Three devices in parallel: two of them take the whole window.
    struct Run {
        uint32_t type;
        uint8_t modeAfterEnter;
        bool neverReturns;
        const char* expected;
        bool waitsWholeWindow;
    };
    // Run 1: a main-boot-loader file meets a device that returns in the other boot loader, so it
    // is refused on every retry until the window ends. Run 2: the device never comes back, so
    // reopening fails. Run 3: a device-firmware file accepts the other boot loader and succeeds
    // after the 200 ms restart.
    const Run runs[] = {
        {0x00020000, kvfw::kModeOtherBootLoader, false, "Failed to enter device boot loader.", true},
        {0x00010000, 0, true, "Failed to open device.", true},
        {0x00010000, kvfw::kModeOtherBootLoader, false, "Success.", false},
    };
    // Two files with the same data; each run picks one by its type, so run 1 flashes the
    // 0x00020000 file.
    const std::string path = WriteFile(dir, "window.ehx", MakeFirmwareFile(0x00010000, Bytes(600, 7)));
    const std::string mainPath = WriteFile(dir, "main.ehx", MakeFirmwareFile(0x00020000, Bytes(600, 7)));
    std::vector<std::future<void>> done;
    for (const Run& run : runs) {
        // The run is captured by value so each thread keeps its own copy. Each thread builds its
        // own session and device. An ASSERT failure inside the lambda returns only from that
        // thread's lambda.
        done.push_back(std::async(std::launch::async, [&, run] {
            TestSession s;
            ScriptedBootLoaderDevice d;
            d.modeAfterEnter = run.modeAfterEnter;
            d.neverReturns = run.neverReturns;
            d.Attach(s);
            PFileStdio file;
            ASSERT_EQ(file.Open(PString(run.type == 0x00020000 ? mainPath : path), PFILE_ACCESS_READ,
                                PFILE_OPEN_EXISTING),
                      PFILE_OK);
            PString result;
            // Measured with the steady clock, so changes to the wall clock cannot shorten or
            // stretch the measured window.
            const auto start = std::chrono::steady_clock::now();
            QRXJ2534_PerformFirmwareReflash(&s, &file, &result, nullptr, nullptr);
            const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(result.ToStdString(), run.expected) << s.log.All();
            if (run.waitsWholeWindow) {
                EXPECT_GE(seconds, 20.0);
                // No longer than the window: one attempt a second at most,
                // however slow the machine.
                EXPECT_LE(s.log.Count("QRXJ2534_PerformFirmwareReflashWorker() Attempting to reopen device..."), 21);
            }
            if (run.modeAfterEnter == kvfw::kModeOtherBootLoader && run.waitsWholeWindow) {
                // Retried about every second, refused each time.
                EXPECT_GE(s.log.Count("QRXJ2534_PerformFirmwareReflashWorker() We require the main boot loader!"), 10);
                EXPECT_TRUE(d.Chunks().empty());
            }
        }));
    }
    // get() waits for every thread and rethrows anything one of them threw.
    for (auto& f : done) f.get();
}

TEST_F(ScriptedReflash, CancelOnTheFirstCallTouchesNeitherFileNorDevice) {
    PFileStdio file;
    ASSERT_EQ(file.Open(PString(WriteFile(dir, "c.ehx", MakeFirmwareFile(0x00010000, Bytes(100, 1)))),
                        PFILE_ACCESS_READ, PFILE_OPEN_EXISTING),
              PFILE_OK);
    device.Attach(session);
    ProgressRecorder progress;
    // Stops on the very first progress call: Callback then returns false to the reflash.
    progress.stopWhen = [](double, size_t) { return true; };
    PString result;
    EXPECT_FALSE(QRXJ2534_PerformFirmwareReflash(&session, &file, &result, &ProgressRecorder::Callback, &progress));
    EXPECT_EQ(result.ToStdString(), "User cancelled.");
    // The 0.0 report comes before anything else; the cancel answered to it is the only progress
    // call.
    EXPECT_EQ(progress.calls, std::vector<double>{0.0});
    // -1 is a sentinel; a position of 0 afterwards shows no byte of the file, not even the header,
    // was read.
    int64_t position = -1;
    file.Tell(&position);
    EXPECT_EQ(position, 0);
    EXPECT_EQ(device.portsMade, 0);
}

TEST_F(ScriptedReflash, CancelOnlyAtTheEnd) {
    // With data the last chunk brings 1.0; without, only the end does.
    for (size_t dataSize : {size_t(1300), size_t(0)}) {
        SCOPED_TRACE(dataSize);
        TestSession s;
        ScriptedBootLoaderDevice d;
        d.Attach(s);
        PFileStdio file;
        ASSERT_EQ(file.Open(PString(WriteFile(dir, "end.ehx", MakeFirmwareFile(0x00010000, Bytes(dataSize, 3)))),
                            PFILE_ACCESS_READ, PFILE_OPEN_EXISTING),
                  PFILE_OK);
        ProgressRecorder progress;
        // Cancels on the first report of 1.0 and on no earlier report.
        progress.stopWhen = [](double fraction, size_t) { return fraction == 1.0; };
        PString result;
        EXPECT_FALSE(QRXJ2534_PerformFirmwareReflash(&s, &file, &result, &ProgressRecorder::Callback, &progress));
        EXPECT_EQ(result.ToStdString(), "User cancelled.");
        // With 1300 bytes, the first 1.0 arrives after the third chunk, so all chunks are sent but
        // END and EXIT never are. With no data, 1.0 comes only at the very end, after END and
        // EXIT.
        EXPECT_EQ(d.Chunks().size(), dataSize == 0 ? 0u : 3u) << "every chunk was written";
        EXPECT_EQ(d.DataOf(kvbp::END_FIRMWARE_REFLASH).size(), dataSize == 0 ? 1u : 0u);
        EXPECT_EQ(d.DataOf(kvbp::EXIT_BOOTLOADER_MODE).size(), dataSize == 0 ? 1u : 0u);
    }
}

TEST_F(ScriptedReflash, ACancelInsideAWaitIsReportedAsTheCancel) {
    // The device holds every download answer for 3 s, which keeps the reflash waiting and polling
    // progress meanwhile.
    device.downloadAnswerDelayMs = 3000;
    bool downloading = false;
    // Set when the first download command arrives, before its answer. From then on stopWhen
    // cancels the next progress poll made inside the wait.
    device.onCommand = [&](uint16_t command, const Bytes&) {
        if (command == kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX) downloading = true;
    };
    ProgressRecorder progress;
    progress.stopWhen = [&](double, size_t) { return downloading; };
    const Outcome outcome = Flash(MakeFirmwareFile(0x00010000, Bytes(700, 9)), &progress);
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.result.ToStdString(), "User cancelled.");
    EXPECT_TRUE(session.log.Has("QRXJ2534_PerformFirmwareReflashWorker() Failed to flash firmware data."));
    // The download failed (its answer never came): the cancel ended its wait.
    EXPECT_EQ(device.Chunks().size(), 1u);
}

TEST_F(ScriptedReflash, AFileThatShrinksMidFlashFailsCleanly) {
    // Larger than what the stream has read ahead when the file shrinks.
    const std::string path = WriteFile(dir, "shrinks.ehx", MakeFirmwareFile(0x00010000, PatternBytes(20000)));
    device.onCommand = [&](uint16_t command, const Bytes&) {
        // Answer records a command before calling onCommand, so a count of 1 here means the first
        // download. The file is cut to its header plus 600 bytes.
        if (command == kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX && device.Chunks().size() == 1)
            std::filesystem::resize_file(path, kvfw::kHeaderSize + 600);
    };
    const Outcome outcome = Flash(path);
    EXPECT_EQ(outcome.result.ToStdString(), "Failed to read firmware file data.");
    size_t sent = 0;
    for (const Bytes& chunk : device.Chunks()) sent += chunk.size();
    // Fewer than 20000 bytes reached the device, and END is never sent after the read failure.
    EXPECT_LT(sent, 20000u);
    EXPECT_TRUE(device.DataOf(kvbp::END_FIRMWARE_REFLASH).empty());
}

TEST_F(ScriptedReflash, AFileOfFourGibibytesIsRefused) {
    const std::string path = WriteFile(dir, "huge.ehx", MakeFirmwareFile(0x00010000, Bytes(16, 1)));
    std::error_code ec;
    // Makes the file exactly 2^32 bytes long. The 16 data bytes written first are kept and the
    // rest reads as zeros.
    std::filesystem::resize_file(path, 0x100000000ull, ec);  // sparse: no disk space used
    // On file systems that cannot hold such a file, the test is skipped rather than failed.
    if (ec) GTEST_SKIP() << "no sparse 4 GiB file here: " << ec.message();
    const Outcome outcome = Flash(path);
    EXPECT_EQ(outcome.result.ToStdString(), "Invalid firmware file size.");
    EXPECT_TRUE(device.Chunks().empty());
}

// Each boot-loader member: the exact packet, and the answer it needs.
TEST_F(ScriptedReflash, TheBootLoaderCommandsOnTheWire) {
    // Attaches one scripted port straight to the session, bypassing the scripted device, so each
    // member is called on its own.
    ScriptedPort* port = session.Attach();
    // Echoes each request's sequence and command. Only GET_BOOTLOADER_MODE gets data, {1, 2, 3}:
    // mode 0x01, version 2.3, as its success line expects.
    port->responder = [](ScriptedPort& p, const RequestView& r) {
        p.Deliver(MakePacket(r.sequence, r.command, r.command == kvbp::GET_BOOTLOADER_MODE ? Bytes{1, 2, 3} : Bytes{}));
    };
    const Bytes chunk = {0x10, 0x20, 0x30};
    struct Member {
        const char* name;
        std::function<bool()> call;
        uint16_t command;
        Bytes data;
        const char* successLine;
    };
    const Member members[] = {
        {"enter", [&] { return session.EnterBootLoaderMode(1); }, kvbp::ENTER_BOOTLOADER_MODE, {0x01},
         "EnterBootLoaderMode() Successfully sent enter boot loader command!"},
        {"exit", [&] { return session.ExitBootLoaderMode(); }, kvbp::EXIT_BOOTLOADER_MODE, {},
         "ExitBootLoaderMode() Successfully sent exit boot loader command!"},
        {"mode", [&] { return session.GetBootLoaderMode(nullptr, nullptr, nullptr); }, kvbp::GET_BOOTLOADER_MODE, {},
         "GetBootLoaderMode() Successfully received the boot loader mode! BootLoaderMode = 0x01 "
         "BootLoaderMajorVersion = 2 BootLoaderMinorVersion = 3"},
        {"begin", [&] { return session.BeginFirmwareReflash(); }, kvbp::BEGIN_FIRMWARE_REFLASH, {},
         "BeginFirmwareReflash() Successful!"},
        {"download", [&] { return session.DownloadFirmwareFlashHex(chunk.data(), 3); },
         kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX, chunk, "DownloadFirmwareFlashHex() Successful!"},
        {"end", [&] { return session.EndFirmwareReflash(); }, kvbp::END_FIRMWARE_REFLASH, {},
         "EndFirmwareReflash() Successful!"},
    };
    // Each member must send exactly one packet, so the expected sequence numbers run 1 to 6 in
    // order.
    uint16_t sequence = 1;
    for (const Member& m : members) {
        SCOPED_TRACE(m.name);
        ASSERT_TRUE(m.call());
        // Compared as hex text so a mismatch prints both packets readably.
        EXPECT_EQ(HexText(port->written.back()), HexText(MakePacket(sequence++, m.command, m.data, 0x02, 0x01)));
        EXPECT_TRUE(session.log.Has(m.successLine)) << session.log.All();
    }
    EXPECT_TRUE(session.log.Has("EnterBootLoaderMode() BootLoaderMode = 0x01"));
    EXPECT_TRUE(session.log.Has("EnterBootLoaderMode() Sending ENTER_BOOTLOADER_MODE command..."));
}

TEST_F(ScriptedReflash, ModeAnswersWithoutDataOrVersionAreInvalid) {
    struct Case {
        Bytes answer;
        bool ok;
        uint8_t mode, major, minor;
    };
    // A mode byte of 0x01 or 0x81 needs both version bytes; the other modes here may come alone
    // and report version 0. Bytes past the third are ignored. An empty answer is always invalid.
    const Case cases[] = {
        {{}, false, 0, 0, 0},          {{0x01}, false, 0, 0, 0},        {{0x81, 1}, false, 0, 0, 0},
        {{0x01, 2, 3}, true, 1, 2, 3}, {{0x81, 1, 7, 9}, true, 0x81, 1, 7}, {{0x00}, true, 0, 0, 0},
        {{0x00, 2, 3}, true, 0, 2, 3}, {{0x42}, true, 0x42, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(HexText(c.answer));
        TestSession s;
        ScriptedPort* port = s.Attach();
        port->responder = [&](ScriptedPort& p, const RequestView& r) {
            p.Deliver(MakePacket(r.sequence, r.command, c.answer));
        };
        // Starting at 0xEE shows that every output is written, zeroed when the answer is invalid.
        uint8_t mode = 0xEE, major = 0xEE, minor = 0xEE;
        EXPECT_EQ(s.GetBootLoaderMode(&mode, &major, &minor), c.ok);
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(major, c.major);
        EXPECT_EQ(minor, c.minor);
        if (!c.ok) {
            EXPECT_TRUE(s.log.Has("GetBootLoaderMode() Invalid response!"));
        }
    }
}

TEST(FirmwareFileHeader, FieldsAndClasses) {
    Bytes file = MakeFirmwareFile(0x00040007, {});
    FirmwareFileHeader header;
    ASSERT_EQ(ParseFirmwareFileHeader(file.data(), file.size(), &header), FirmwareHeaderCheck::Ok);
    EXPECT_EQ(header.modelNumber.str(), "KV-VX1");
    EXPECT_EQ(header.firmwareType, 0x00040007u);
    EXPECT_EQ(header.versionNumber.str(), "5.0.0");
    // A buffer of 127 bytes is too short for a header even though the file itself is longer.
    EXPECT_EQ(ParseFirmwareFileHeader(file.data(), 127, &header), FirmwareHeaderCheck::TooShort);
    // Texts that fill their whole field end there.
    std::fill(file.begin() + kvfw::kOffsetModelNumber, file.begin() + kvfw::kOffsetFirmwareType, 'M');
    ASSERT_EQ(ParseFirmwareFileHeader(file.data(), file.size(), &header), FirmwareHeaderCheck::Ok);
    EXPECT_EQ(header.modelNumber.str(), std::string(32, 'M'));

    EXPECT_EQ(ClassifyFirmwareType(0x00010003), FirmwareKind::Device);
    EXPECT_EQ(ClassifyFirmwareType(0x0002FFFF), FirmwareKind::DeviceMainBootLoader);
    EXPECT_EQ(ClassifyFirmwareType(0x00040000), FirmwareKind::Peripheral);
    // Each of these falls outside the kinds listed above, including zero and values differing only
    // in the upper bytes.
    for (uint32_t invalid : {0x00000000u, 0x00000005u, 0x00030000u, 0x00031234u, 0x00080000u, 0x01010000u})
        EXPECT_EQ(ClassifyFirmwareType(invalid), FirmwareKind::Invalid) << std::hex << invalid;
}

}  // namespace
