// kvhw driver-debug run in process against a private temporary folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "tests/support/driver_settings_folder.h"
#include "tests/support/run_kvhw.h"

namespace {

// DriverSettingsFolder provides SettingsPath, WriteSettings, ReadSettings, m_Temp and
// WriteForeignSettings, which the tests below use.
class CliDriverDebugTest : public ::testing::Test, protected DriverSettingsFolder {};

const char* const kFlushingQuestion = "You have enabled data flushing!";

// With no options the command only reports the settings, and a missing file must stay missing.
TEST_F(CliDriverDebugTest, ShowsDefaultsWithoutAFileAndWritesNothing) {
    KvhwRun run = RunKvhw({"driver-debug"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Settings file: " + SettingsPath() + " (not present)\n"
                       "Debugging: Off\n"
                       "Flushing: OFF\n"
                       "Output: Automatic (Temp Folder)\n"
                       "Debug flags: (none)\n"
                       "CAN FD Compatibility Layer: Off\n");
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
}

TEST_F(CliDriverDebugTest, ShowsWhatTheFileMeans) {
    // A lowercase "crash" still reads as Debugging Enabled with Flushing ON, and the 32785=5
    // mapping shows as CAN FD Enabled.
    WriteSettings("KVJ2534_DEBUG=crash\nKVJ2534_DEBUGFILE=/logs/a.tr\nKVJ2534_DEBUGFLAGS=0x10\n"
                  "[ProtocolIdTranslation]\n32785=5\n");
    KvhwRun run = RunKvhw({"driver-debug"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Settings file: " + SettingsPath() + "\n"
                       "Debugging: Enabled\n"
                       "Flushing: ON\n"
                       "Output: Specific File /logs/a.tr\n"
                       "Debug flags: 0x10\n"
                       "CAN FD Compatibility Layer: Enabled\n");

    run = RunKvhw({"--json", "driver-debug"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "{\"ok\": true, \"settings_file\": \"" + SettingsPath() +
                           "\", \"present\": true, \"debugging\": true, \"flushing\": true, "
                           "\"file\": \"/logs/a.tr\", \"flags\": \"0x10\", \"can_fd\": true, \"ignored_owner\": null}\n");
}

TEST_F(CliDriverDebugTest, OptionsNotGivenKeepWhatTheFileHolds) {
    WriteSettings("; mine\nKVJ2534_DEBUG=yes\nKVJ2534_DEBUGFILE=/logs/a.tr\nKVJ2534_DEBUGFLAGS=0x10\n"
                  "[ProtocolIdTranslation]\n32786=6\n");
    // The flags value has its spaces removed, becoming 0x1F. The comment line, DEBUGFILE and the
    // existing 32786=6 entry stay, KVJ2534_DEBUG=yes is written back as On, and the save also adds
    // 32785=5 and the [IoctlSetConfigOverrides] section.
    KvhwRun run = RunKvhw({"driver-debug", "--flags", " 0x 1F "});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadSettings(),
              "; mine\nKVJ2534_DEBUG=On\nKVJ2534_DEBUGFILE=/logs/a.tr\nKVJ2534_DEBUGFLAGS=0x1F\n\n"
              "[ProtocolIdTranslation]\n32786=6\n32785=5\n\n"
              "[IoctlSetConfigOverrides]\n32860=0\n32769=0\n32862=0\n32861=0\n");
    EXPECT_NE(run.out.find("Debug flags: 0x1F\n"), std::string::npos);

    // --automatic empties DEBUGFILE. --canfd off empties both sections, taking the 32786=6 entry
    // with them, while the flags given earlier stay.
    run = RunKvhw({"driver-debug", "--automatic", "--canfd", "off", "--debug", "off"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(ReadSettings(),
              "; mine\nKVJ2534_DEBUG=Off\nKVJ2534_DEBUGFILE=\nKVJ2534_DEBUGFLAGS=0x1F\n\n"
              "[ProtocolIdTranslation]\n\n[IoctlSetConfigOverrides]\n");
}

TEST_F(CliDriverDebugTest, CrashAsksTheFlushingQuestion) {
    struct Case {
        // Each case checks the status, whether the question appears on stderr, and what ends up in
        // the file.
        const char* answer;  // global option, or null for none (no terminal: taken as No)
        int status;
        const char* written;
    } cases[] = {{"--yes", 0, "Crash"}, {"--no", 1, nullptr}, {nullptr, 1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer ? c.answer : "no answer");
        std::filesystem::remove(SettingsPath());
        std::vector<std::string> args{"driver-debug", "--debug", "crash"};
        if (c.answer) args.push_back(c.answer);
        KvhwRun run = RunKvhw(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find(kFlushingQuestion), std::string::npos) << run.err;
        // A No that stops the save says that nothing was saved.
        EXPECT_EQ(run.err.find("not saved") != std::string::npos, c.written == nullptr) << run.err;
        if (c.written) {
            EXPECT_EQ(ReadSettings(), std::string("KVJ2534_DEBUG=") + c.written +
                                          "\nKVJ2534_DEBUGFILE=\nKVJ2534_DEBUGFLAGS=\n");
        } else {
            EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
        }
    }
}

TEST_F(CliDriverDebugTest, OffWithFlushingInTheFileDoesNotAsk) {
    WriteSettings("KVJ2534_DEBUG=Crash\n");
    // Going from Crash to Off leaves flushing off, so no question is asked.
    KvhwRun run = RunKvhw({"driver-debug", "--debug", "off"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find(kFlushingQuestion), std::string::npos);
    EXPECT_EQ(ReadSettings(), "KVJ2534_DEBUG=Off\nKVJ2534_DEBUGFILE=\nKVJ2534_DEBUGFLAGS=\n");
}

TEST_F(CliDriverDebugTest, InvalidFlagsAreReportedAndNothingIsWritten) {
    WriteSettings("KVJ2534_DEBUG=Off\n");
    // Covered cases: a missing 0x prefix, a prefix with no digits, and nine hex digits. Each fails
    // with exit 1, prints nothing on stdout and leaves the file byte for byte as it was.
    for (const char* flags : {"1F", "0x", "0x123456789"}) {
        KvhwRun run = RunKvhw({"driver-debug", "--debug", "on", "--flags", flags});
        EXPECT_EQ(run.status, 1) << flags;
        EXPECT_NE(run.err.find("Invalid debug flags!"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(ReadSettings(), "KVJ2534_DEBUG=Off\n");
    }
}

TEST_F(CliDriverDebugTest, FlushingAlreadyOnIsNotAskedAgain) {
    WriteSettings("KVJ2534_DEBUG=Crash\n");
    // No terminal and no --yes: a question would be answered No and fail.
    KvhwRun run = RunKvhw({"driver-debug", "--flags", "0x1F"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find(kFlushingQuestion), std::string::npos) << run.err;
    EXPECT_EQ(ReadSettings(), "KVJ2534_DEBUG=Crash\nKVJ2534_DEBUGFILE=\nKVJ2534_DEBUGFLAGS=0x1F\n");
    // Switching it on from plain debugging asks.
    WriteSettings("KVJ2534_DEBUG=On\n");
    run = RunKvhw({"driver-debug", "--debug", "crash"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(kFlushingQuestion), std::string::npos) << run.err;
}

TEST_F(CliDriverDebugTest, FailedWriteIsReported) {
    // The temporary folder is pointed at a subfolder that does not exist, and the error message
    // must name that path.
    m_Temp.PointAt(m_Temp.Path() / "gone");
    KvhwRun run = RunKvhw({"driver-debug", "--debug", "on"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Failed to save J2534 debug options!"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("not saved. The temporary folder " + (m_Temp.Path() / "gone").string() + " does not exist"),
              std::string::npos)
        << run.err;
}

TEST_F(CliDriverDebugTest, FileWithALineBreakIsRefusedWithTheReason) {
    WriteSettings("KVJ2534_DEBUG=Off\n");
    // The line break would otherwise put a second KVJ2534_DEBUG line into the file, so the value
    // is refused before anything is written.
    KvhwRun run = RunKvhw({"driver-debug", "--debug", "on", "--file", "/logs/a\nKVJ2534_DEBUG=Crash"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("holds a line break"), std::string::npos) << run.err;
    EXPECT_EQ(ReadSettings(), "KVJ2534_DEBUG=Off\n");  // nothing written
}

// Another user's file in the shared folder is not believed and not written
// over; both are said, naming its owner.
TEST_F(CliDriverDebugTest, AnotherUsersFileIsIgnoredAndLeftAlone) {
    const std::string planted = "KVJ2534_DEBUG=On\nKVJ2534_DEBUGFILE=/home/victim/.bashrc\n";
    // The test is skipped where a file cannot be given to another user.
    if (!WriteForeignSettings(planted)) GTEST_SKIP() << "cannot give a file to another user here";
    KvhwRun run = RunKvhw({"driver-debug"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "Settings file: " + SettingsPath() + " (ignored)\n"
                       "The settings file " + SettingsPath() + " belongs to another user (nobody); it was ignored.\n"
                       "Debugging: Off\n"
                       "Flushing: OFF\n"
                       "Output: Automatic (Temp Folder)\n"
                       "Debug flags: (none)\n"
                       "CAN FD Compatibility Layer: Off\n");

    // When the save is refused, the JSON still reports the defaults with present false and names
    // the owner, and the foreign file keeps its exact contents.
    run = RunKvhw({"--json", "driver-debug", "--debug", "on"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Failed to save J2534 debug options!"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("belongs to another user (nobody) and was not changed."), std::string::npos) << run.err;
    EXPECT_EQ(run.out.rfind("{\"ok\": false, \"error\": \"driver debug options not saved. The settings file ", 0), 0u)
        << run.out;
    EXPECT_NE(run.out.find("\"present\": false, \"debugging\": false, "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"ignored_owner\": \"nobody\"}\n"), std::string::npos) << run.out;
    EXPECT_EQ(ReadSettings(), planted);
}

TEST_F(CliDriverDebugTest, BadUsage) {
    // Covered cases: invalid values, --file together with --automatic, a missing value, and a
    // stray argument. Each must exit 2 with the usage line and create no settings file.
    const std::vector<std::vector<std::string>> cases = {
        {"driver-debug", "--debug", "maybe"},
        {"driver-debug", "--canfd", "yes"},
        {"driver-debug", "--file", "/x.tr", "--automatic"},
        {"driver-debug", "--debug"},
        {"driver-debug", "stray"},
    };
    for (const auto& args : cases) {
        KvhwRun run = RunKvhw(args);
        EXPECT_EQ(run.status, 2) << args.back();
        EXPECT_NE(run.err.find("usage: kvhw"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
}

TEST_F(CliDriverDebugTest, SpecificFileIsStoredAndAnEmptyOneReadsBackAsAutomatic) {
    // A path containing spaces and '#' is stored and shown unchanged, while an empty --file reads
    // back as Automatic.
    KvhwRun run = RunKvhw({"driver-debug", "--file", "/logs/run #1.tr"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Output: Specific File /logs/run #1.tr\n"), std::string::npos) << run.out;
    run = RunKvhw({"driver-debug", "--file", ""});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Output: Automatic (Temp Folder)\n"), std::string::npos) << run.out;
}

}  // namespace
