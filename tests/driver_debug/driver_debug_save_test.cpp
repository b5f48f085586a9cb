// The Save command shared by the dialog and `kvhw driver-debug`: question,
// flag check, messages and what ends up in the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/operations/driver_debug.h"
#include "tests/support/driver_settings_folder.h"

namespace {

// Records each question and each message as "caption|message" and gives every yes/no question the
// answer fixed at construction, yes by default. It also checks that questions carry the
// exclamation icon and messages the error icon.
class ScriptedPrompter : public Prompter {
public:
    explicit ScriptedPrompter(bool answer = true) : m_Answer(answer) {}
    bool AskYesNo(const PString& message, const PString& caption, PromptIcon icon) override {
        EXPECT_EQ(icon, PromptIcon::Exclamation);
        asked.push_back(caption.ToStdString() + "|" + message.ToStdString());
        return m_Answer;
    }
    void ShowMessage(const PString& message, const PString& caption, PromptIcon icon) override {
        EXPECT_EQ(icon, PromptIcon::Error);
        errors.push_back(caption.ToStdString() + "|" + message.ToStdString());
    }
    std::vector<std::string> asked;
    std::vector<std::string> errors;

private:
    bool m_Answer;
};

// Uses the settings-folder fixture for SettingsPath, ReadSettings and m_Temp, the temporary folder
// that the settings file lives in.
class DriverDebugSaveTest : public ::testing::Test, protected DriverSettingsFolder {};

// The flushing question as ScriptedPrompter records it, caption first, then a bar, then the
// message.
const std::string kFlushingQuestion =
    "Data Flushing Warning|You have enabled data flushing!\n\nThis can slow down vehicle communications even "
    "more, which can mask some types of problems.\n\nDo you want to continue?";

TEST_F(DriverDebugSaveTest, DebugValueAndFlushingQuestion) {
    // enabled, flushing and answer are the choice and the prompter's reply. result and asks are
    // the expected outcome. written is the expected KVJ2534_DEBUG value.
    struct Case {
        bool enabled, flushing, answer;
        DriverDebugSaveResult result;
        bool asks;
        const char* written;  // null: no file
    } cases[] = {
        {true, true, true, DriverDebugSaveResult::Saved, true, "Crash"},
        {true, true, false, DriverDebugSaveResult::Declined, true, nullptr},
        {true, false, false, DriverDebugSaveResult::Saved, false, "On"},
        {false, true, false, DriverDebugSaveResult::Saved, false, "Off"},
        {false, false, false, DriverDebugSaveResult::Saved, false, "Off"},
    };
    // Only debugging with flushing asks the question. A yes stores "Crash", and a no returns
    // Declined and writes nothing. Flushing without debugging stores "Off" without asking.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.flushing << c.answer);
        // Each case starts with no settings file, so the absence check after a declined save
        // proves that nothing was written.
        std::filesystem::remove(SettingsPath());
        DriverDebugChoice choice;
        choice.debuggingEnabled = c.enabled;
        choice.flushing = c.flushing;
        ScriptedPrompter prompter(c.answer);
        EXPECT_EQ(SaveDriverDebugChoice(choice, prompter), c.result);
        EXPECT_EQ(prompter.asked, c.asks ? std::vector<std::string>{kFlushingQuestion} : std::vector<std::string>{});
        EXPECT_TRUE(prompter.errors.empty());
        if (c.written) {
            // A newly created file holds exactly the three keys; file and flags stay empty for a
            // default choice.
            EXPECT_EQ(ReadSettings(), std::string("KVJ2534_DEBUG=") + c.written +
                                          "\nKVJ2534_DEBUGFILE=\nKVJ2534_DEBUGFLAGS=\n");
        } else {
            EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
        }
    }
}

TEST_F(DriverDebugSaveTest, InvalidFlagsAreReportedAndNothingIsWritten) {
    {
        // Seeds a known file, so each refused save can be shown to leave it byte for byte
        // unchanged.
        std::ofstream(SettingsPath()) << "KVJ2534_DEBUG=Off\n";
    }
    // Three rejected forms: no 0x prefix, a prefix with no digits, and more than eight hex digits.
    for (const char16_t* flags : {u"1F", u"0x", u"0x123456789"}) {
        DriverDebugChoice choice;
        choice.debuggingEnabled = true;
        choice.flags = flags;
        ScriptedPrompter prompter;
        EXPECT_EQ(SaveDriverDebugChoice(choice, prompter), DriverDebugSaveResult::InvalidFlags);
        EXPECT_EQ(prompter.errors, std::vector<std::string>{"Error|Invalid debug flags!"});
        EXPECT_EQ(ReadSettings(), "KVJ2534_DEBUG=Off\n");
    }
}

TEST_F(DriverDebugSaveTest, CleanedFlagsAndFileChoiceAreStored) {
    DriverDebugChoice choice;
    // Whitespace around and inside the value is removed, so " 0x 1F\t" is stored as "0x1F".
    choice.flags = u" 0x 1F\t";
    choice.specificFile = false;
    // With specificFile false the typed path is not stored, and KVJ2534_DEBUGFILE is written
    // empty.
    choice.file = u"/ignored.tr";
    ScriptedPrompter prompter;
    ASSERT_EQ(SaveDriverDebugChoice(choice, prompter), DriverDebugSaveResult::Saved);
    EXPECT_EQ(ReadSettings(), "KVJ2534_DEBUG=Off\nKVJ2534_DEBUGFILE=\nKVJ2534_DEBUGFLAGS=0x1F\n");

    choice.specificFile = true;
    choice.file = u"/logs/run.tr";
    ASSERT_EQ(SaveDriverDebugChoice(choice, prompter), DriverDebugSaveResult::Saved);
    EXPECT_EQ(ReadDriverDebugSettings().file, "/logs/run.tr");

    choice.file = u"";  // Specific File with an empty field reads back as automatic
    ASSERT_EQ(SaveDriverDebugChoice(choice, prompter), DriverDebugSaveResult::Saved);
    EXPECT_TRUE(ReadDriverDebugSettings().file.IsEmpty());
}

// A file read back and saved unchanged keeps its meaning. "yes" is rewritten as "On", no question
// is asked because flushing is off, the existing 32786=6 stays, and the rest of the CAN FD lines
// are added.
TEST_F(DriverDebugSaveTest, SavingWhatWasReadKeepsItsMeaning) {
    {
        std::ofstream(SettingsPath()) << "KVJ2534_DEBUG=yes\nKVJ2534_DEBUGFILE=/l/a.tr\nKVJ2534_DEBUGFLAGS=0x2\n"
                                         "[ProtocolIdTranslation]\n32786=6\n";
    }
    ScriptedPrompter prompter;
    ASSERT_EQ(SaveDriverDebugChoice(ChoiceFromSettings(ReadDriverDebugSettings()), prompter),
              DriverDebugSaveResult::Saved);
    EXPECT_TRUE(prompter.asked.empty());
    EXPECT_EQ(ReadSettings(),
              "KVJ2534_DEBUG=On\nKVJ2534_DEBUGFILE=/l/a.tr\nKVJ2534_DEBUGFLAGS=0x2\n\n"
              "[ProtocolIdTranslation]\n32786=6\n32785=5\n\n"
              "[IoctlSetConfigOverrides]\n32860=0\n32769=0\n32862=0\n32861=0\n");
}

TEST_F(DriverDebugSaveTest, FailedWriteIsReported) {
    // Pointing the folder at a subdirectory that does not exist makes the write fail, which is
    // reported through the prompter.
    m_Temp.PointAt(m_Temp.Path() / "missing");
    DriverDebugChoice choice;
    ScriptedPrompter prompter;
    EXPECT_EQ(SaveDriverDebugChoice(choice, prompter), DriverDebugSaveResult::WriteFailed);
    EXPECT_EQ(prompter.errors, std::vector<std::string>{"Error|Failed to save J2534 debug options!"});
}

TEST_F(DriverDebugSaveTest, BrowseTargetIsTheFileWhenPresentElseTheFolder) {
    // With no settings file the browse target is the folder with a trailing slash. Once the file
    // exists, it is the file's path.
    EXPECT_EQ(GetDriverDebugBrowseTarget().ToStdString(), m_Temp.Path().string() + "/");
    std::ofstream(SettingsPath()) << "";
    EXPECT_EQ(GetDriverDebugBrowseTarget().ToStdString(), SettingsPath());
}

}  // namespace
