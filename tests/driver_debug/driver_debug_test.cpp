// The J2534 driver debug settings file: start-up check, reading, flag
// validation, writing, and the care taken in the shared temporary folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/operations/driver_debug.h"
#include "tests/support/driver_settings_folder.h"

namespace {

namespace fs = std::filesystem;

// Adds raw, untranslated file helpers to the settings-folder fixture, for checking exact bytes and
// for files other than the settings file.
class DriverDebugTest : public ::testing::Test, protected DriverSettingsFolder {
protected:
    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Returns the whole file; a missing file yields an empty string.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

};

TEST_F(DriverDebugTest, SettingsFileIsInTheTemporaryFolder) {
    EXPECT_EQ(GetDriverDebugSettingsPath().ToStdString(), SettingsPath());
}

TEST_F(DriverDebugTest, StartUpCheckReadsTheDebugValue) {
    // A missing file counts as debugging off.
    EXPECT_FALSE(IsDriverDebuggingEnabled());  // no file
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"1", true},   {"on", true},     {"Yes", true}, {"CRASH", true}, {"crash", true},
                 {"Off", false}, {"0", false},     {"true", false}, {"", false},   {"\"On\"", true},
                 {"On ;note", true}, {"2", false}};
    // Each case rewrites the file behind a leading comment line. 1, on, yes and crash count in any
    // case; quotes are stripped and a trailing space or ";" comment is dropped; "true", "2" and
    // empty are off.
    for (const auto& c : cases) {
        WriteSettings(std::string("; settings\nKVJ2534_DEBUG=") + c.value + "\n");
        EXPECT_EQ(IsDriverDebuggingEnabled(), c.on) << c.value;
    }
    // The same key under a named section is ignored.
    WriteSettings("[Other]\nKVJ2534_DEBUG=On\n");
    EXPECT_FALSE(IsDriverDebuggingEnabled());  // only the unnamed section counts
}

TEST_F(DriverDebugTest, ReadingGivesWhatTheDialogShows) {
    // With no file, loaded is false and every field keeps its default.
    DriverDebugSettings none = ReadDriverDebugSettings();
    EXPECT_FALSE(none.loaded);
    EXPECT_FALSE(none.debuggingEnabled);
    EXPECT_FALSE(none.flushing);
    EXPECT_TRUE(none.file.IsEmpty());
    EXPECT_TRUE(none.flags.IsEmpty());
    EXPECT_FALSE(none.canFd);

    // Key and section names match regardless of case. "crash" sets both debugging and flushing,
    // and 32786=6 on its own counts as CAN FD.
    WriteSettings("kvj2534_debug=crash\nKVJ2534_DEBUGFILE=/logs/a.tr\nKVJ2534_DEBUGFLAGS=0x10\n"
                  "[protocolidtranslation]\n32786=6\n");
    DriverDebugSettings s = ReadDriverDebugSettings();
    EXPECT_TRUE(s.loaded);
    EXPECT_TRUE(s.debuggingEnabled);
    EXPECT_TRUE(s.flushing);
    EXPECT_EQ(s.file, "/logs/a.tr");
    EXPECT_EQ(s.flags, "0x10");
    EXPECT_TRUE(s.canFd);

    // 32785=5 alone counts as CAN FD, but 32785=6 with 32786=5 does not, so the values must match,
    // not just the keys. The overrides section alone is not enough. Spaces and a ";" comment
    // around the value are ignored.
    struct CanFdCase {
        const char* section;
        bool on;
    } cases[] = {{"[ProtocolIdTranslation]\n32785=5\n", true},
                 {"[ProtocolIdTranslation]\n32785=6\n32786=5\n", false},
                 {"[IoctlSetConfigOverrides]\n32860=0\n", false},
                 {"[ProtocolIdTranslation]\n32785= 5 ;x\n", true}};
    for (const auto& c : cases) {
        WriteSettings(std::string("KVJ2534_DEBUG=yes\n") + c.section);
        EXPECT_EQ(ReadDriverDebugSettings().canFd, c.on) << c.section;
        // "yes" turns debugging on but never flushing.
        EXPECT_FALSE(ReadDriverDebugSettings().flushing);
    }
}

TEST(DriverDebugFlags, CleaningAndChecking) {
    struct Case {
        const char16_t* typed;
        bool valid;
        const char16_t* stored;
    } cases[] = {
        {u"", true, u""},
        {u"  0x 1F ", true, u"0x1F"},
        {u"'0x00000010'", true, u"0x00000010"},
        {u"\"0xff\"\t\r\n", true, u"0xff"},
        {u"0xFFFFFFFF", true, u"0xFFFFFFFF"},
        {u"flags:0x1F", true, u"flags:0x1F"},
        {u"1F", false, u"1F"},
        {u"0x", false, u"0x"},
        {u"   ", false, u""},
        {u"0x123456789", false, u"0x123456789"},
        {u"0xZZ", false, u"0xZZ"},
        {u"0X1F", false, u"0X1F"},
    };
    // Empty text is valid and means no flags, but blanks alone are cleaned to empty and still
    // rejected. Quotes and whitespace are stripped even from rejected input. Uppercase "0X" and
    // nine digits are refused, while eight digits pass.
    for (const auto& c : cases) {
        PString stored;
        EXPECT_EQ(CleanDriverDebugFlags(c.typed, &stored), c.valid) << PString(c.typed).ToStdString();
        EXPECT_EQ(stored.str(), std::u16string(c.stored));
    }
}

// "Crash" needs both choices, and flushing without debugging gives "Off".
TEST(DriverDebugValue, ChoiceToStoredValue) {
    EXPECT_EQ(DriverDebugValueFor(true, true), "Crash");
    EXPECT_EQ(DriverDebugValueFor(true, false), "On");
    EXPECT_EQ(DriverDebugValueFor(false, true), "Off");
    EXPECT_EQ(DriverDebugValueFor(false, false), "Off");
}

TEST_F(DriverDebugTest, WritingCreatesTheFile) {
    // The arguments are the debug value, the file, the flags and CAN FD. With CAN FD false the new
    // file gets no section lines.
    ASSERT_TRUE(WriteDriverDebugOptions("On", "", "", false));
    EXPECT_EQ(ReadFile(SettingsPath()), "KVJ2534_DEBUG=On\nKVJ2534_DEBUGFILE=\nKVJ2534_DEBUGFLAGS=\n");
    EXPECT_TRUE(IsDriverDebuggingEnabled());
}

TEST_F(DriverDebugTest, CanFdKeysAreAddedAndRemovedAndOtherLinesKept) {
    const std::string original =
        "; kept comment\n"
        "kvj2534_debug=Yes\n"
        "Other=1\n"
        "\n"
        "[ProtocolIdTranslation]\n"
        "1234=9\n"
        "\n"
        "[Unrelated]\n"
        "x=y\n";
    WriteSettings(original);
    // Existing keys are replaced in place with canonical case. Missing keys go after the last line
    // before the first section. Comments, blank lines and unrelated sections stay. CAN FD adds two
    // translation lines and a new overrides section at the end.
    ASSERT_TRUE(WriteDriverDebugOptions("Crash", "/logs/run.tr", "0x1F", true));
    EXPECT_EQ(ReadFile(SettingsPath()),
              "; kept comment\n"
              "KVJ2534_DEBUG=Crash\n"
              "Other=1\n"
              "KVJ2534_DEBUGFILE=/logs/run.tr\n"
              "KVJ2534_DEBUGFLAGS=0x1F\n"
              "\n"
              "[ProtocolIdTranslation]\n"
              "1234=9\n"
              "32785=5\n"
              "32786=6\n"
              "\n"
              "[Unrelated]\n"
              "x=y\n"
              "\n"
              "[IoctlSetConfigOverrides]\n"
              "32860=0\n"
              "32769=0\n"
              "32862=0\n"
              "32861=0\n");
    EXPECT_TRUE(ReadDriverDebugSettings().canFd);

    // Turning CAN FD off removes exactly the added lines, leaving an empty overrides header and
    // 1234=9 untouched.
    ASSERT_TRUE(WriteDriverDebugOptions("Off", "", "", false));
    EXPECT_EQ(ReadFile(SettingsPath()),
              "; kept comment\n"
              "KVJ2534_DEBUG=Off\n"
              "Other=1\n"
              "KVJ2534_DEBUGFILE=\n"
              "KVJ2534_DEBUGFLAGS=\n"
              "\n"
              "[ProtocolIdTranslation]\n"
              "1234=9\n"
              "\n"
              "[Unrelated]\n"
              "x=y\n"
              "\n"
              "[IoctlSetConfigOverrides]\n");
    EXPECT_FALSE(ReadDriverDebugSettings().canFd);
}

TEST_F(DriverDebugTest, FilePathWithCommentCharactersReadsBackWhole) {
    // "#" and ";" inside a path written by the program do not cut it short when read back.
    ASSERT_TRUE(WriteDriverDebugOptions("On", "/logs/run #2;a.tr", "", false));
    EXPECT_EQ(ReadDriverDebugSettings().file, "/logs/run #2;a.tr");
}

TEST_F(DriverDebugTest, LineBreakInAValueWritesNothing) {
    WriteSettings("KVJ2534_DEBUG=Off\n");
    // A line break in a value would plant a second key, so the whole write is refused and the old
    // file stays unchanged.
    EXPECT_FALSE(WriteDriverDebugOptions("On", "/x.tr\nKVJ2534_DEBUG=Crash", "", false));
    EXPECT_EQ(ReadFile(SettingsPath()), "KVJ2534_DEBUG=Off\n");
}

TEST_F(DriverDebugTest, PlantedSymlinkIsNeitherReadNorFollowed) {
    const std::string victim = (m_Temp.Path() / "victim.txt").string();
    WriteFile(victim, "KVJ2534_DEBUG=On\nsecret=do not copy\n");
    ASSERT_EQ(::symlink(victim.c_str(), SettingsPath().c_str()), 0);

    // A link in place of the settings file is not read, even though its target holds a valid "On".
    EXPECT_FALSE(IsDriverDebuggingEnabled());
    EXPECT_FALSE(ReadDriverDebugSettings().loaded);
    // Writing replaces the link with a regular file of our own: the target keeps its bytes, and
    // none of its content is copied.
    ASSERT_TRUE(WriteDriverDebugOptions("On", "", "", false));

    EXPECT_EQ(ReadFile(victim), "KVJ2534_DEBUG=On\nsecret=do not copy\n");
    struct stat st {};
    ASSERT_EQ(::lstat(SettingsPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(ReadFile(SettingsPath()).find("secret"), std::string::npos);
}

TEST_F(DriverDebugTest, DanglingSymlinkTargetIsNotCreated) {
    const std::string target = (m_Temp.Path() / "created-by-us.txt").string();
    ASSERT_EQ(::symlink(target.c_str(), SettingsPath().c_str()), 0);
    // Writing through a dangling link must not create its target. The link itself is replaced by a
    // regular file.
    ASSERT_TRUE(WriteDriverDebugOptions("Off", "", "", false));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(SettingsPath())));
}

TEST_F(DriverDebugTest, PlantedFifoDoesNotBlockTheCheck) {
    // With a FIFO in place of the file, the check must return false rather than wait for a writer.
    ASSERT_EQ(::mkfifo(SettingsPath().c_str(), 0600), 0);
    EXPECT_FALSE(IsDriverDebuggingEnabled());
}

TEST_F(DriverDebugTest, OversizedFileIsNotRead) {
    // Sparse: a huge planted file costs the test no disk.
    WriteSettings("KVJ2534_DEBUG=On\n");
    // A sparse 64 GiB file is refused for both the check and a full read. Shrunk to 1000 bytes,
    // the first line is intact and is read again.
    fs::resize_file(SettingsPath(), 64ull * 1024 * 1024 * 1024);
    EXPECT_FALSE(IsDriverDebuggingEnabled());
    EXPECT_FALSE(ReadDriverDebugSettings().loaded);
    fs::resize_file(SettingsPath(), 1000);
    EXPECT_TRUE(IsDriverDebuggingEnabled());
}

// Writes both with and without CAN FD. Only the settings file may remain afterwards, and it must
// have no group or other permission bits.
TEST_F(DriverDebugTest, WritingLeavesNoScratchFiles) {
    ASSERT_TRUE(WriteDriverDebugOptions("On", "", "", true));
    ASSERT_TRUE(WriteDriverDebugOptions("Off", "", "", false));
    int count = 0;
    for (const auto& e : fs::directory_iterator(m_Temp.Path())) {
        EXPECT_EQ(e.path().filename(), "KVJ2534DLL_DEBUG.ini");
        ++count;
    }
    EXPECT_EQ(count, 1);
    struct stat st {};
    ASSERT_EQ(::stat(SettingsPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u);  // not readable by other users of the folder
}

// In a shared folder anyone can create the file first, with debugging on and
// a log path of their choosing: a file (or link) of another user is taken as
// absent, said so with its owner, and never written over.
TEST_F(DriverDebugTest, AnotherUsersFileIsTreatedAsAbsentAndNotReplaced) {
    const std::string planted = "KVJ2534_DEBUG=On\nKVJ2534_DEBUGFILE=/home/victim/.profile\n";
    // Skipped where the fixture cannot hand a file to another user.
    if (!WriteForeignSettings(planted)) GTEST_SKIP() << "cannot give a file to another user here";
    EXPECT_FALSE(IsDriverDebuggingEnabled());
    const DriverDebugSettings s = ReadDriverDebugSettings();
    EXPECT_FALSE(s.loaded);
    EXPECT_FALSE(s.debuggingEnabled);
    EXPECT_TRUE(s.file.IsEmpty());
    // The owner's name is kept so that the refusal can be explained.
    EXPECT_EQ(s.foreignOwner, PString("nobody"));
    EXPECT_EQ(DescribeForeignDriverDebugSettings(s.foreignOwner).ToStdString(),
              "The settings file " + SettingsPath() + " belongs to another user (nobody); it was ignored.");

    PString refusal;
    EXPECT_FALSE(WriteDriverDebugOptions("Off", "", "", false, &refusal));
    EXPECT_EQ(refusal.ToStdString(), "The settings file " + SettingsPath() +
                                         " belongs to another user (nobody) and was not changed. Only that user or "
                                         "an administrator can remove it.");
    EXPECT_EQ(ReadFile(SettingsPath()), planted);

    // A link of theirs is refused the same way, and its target left alone.
    fs::remove(SettingsPath());
    const std::string target = (m_Temp.Path() / "target.txt").string();
    ASSERT_EQ(::symlink(target.c_str(), SettingsPath().c_str()), 0);
    // lchown gives the link itself to the other user without following it to the target.
    ASSERT_EQ(::lchown(SettingsPath().c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
    EXPECT_TRUE(ReadDriverDebugSettings().foreignOwner.IsEmpty());  // a link is never read, so not blamed
    EXPECT_FALSE(WriteDriverDebugOptions("On", "", "", false));
    EXPECT_TRUE(fs::is_symlink(SettingsPath()));
    EXPECT_FALSE(fs::exists(target));

    // Our own file (or root's) is read and written as always.
    fs::remove(SettingsPath());
    // WriteSettings creates the file as the test's own user.
    WriteSettings(planted);
    EXPECT_TRUE(IsDriverDebuggingEnabled());
    EXPECT_TRUE(WriteDriverDebugOptions("Off", "", "", false));
}

TEST_F(DriverDebugTest, MissingFolderFailsAndLeavesNothing) {
    // A missing folder must make the write fail without creating that folder.
    m_Temp.PointAt(m_Temp.Path() / "gone");
    EXPECT_FALSE(WriteDriverDebugOptions("On", "", "", false));
    EXPECT_FALSE(fs::exists(m_Temp.Path() / "gone"));
}

}  // namespace
