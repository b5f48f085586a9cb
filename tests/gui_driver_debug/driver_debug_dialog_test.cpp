// J2534DriverDebugOptionsDialog under Xvfb: what it shows for a settings
// file, its questions and checks on Save, and what it writes.
#include "tests/gui_driver_debug/gui_test_support.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/gui/j2534_driver_debug_dialog.h"
#include "tests/support/driver_settings_folder.h"

namespace {

using Dlg = J2534DriverDebugOptionsDialog;

// Must match the warning character for character, because ExpectMessage compares the whole
// message.
const wxString kFlushingQuestion =
    "You have enabled data flushing!\n\nThis can slow down vehicle communications even more, which can mask "
    "some types of problems.\n\nDo you want to continue?";

// Records where Open Temp Folder would send the file browser.
class RecordingDialog : public Dlg {
public:
    // Built without a parent, the same way the other tests build the plain dialog.
    RecordingDialog() : Dlg(nullptr) {}
    // The folders passed to LaunchFileBrowser, in call order, as UTF-8.
    std::vector<std::string> launched;

protected:
    // Records the folder instead of starting a browser, so clicking Open Temp Folder in a test
    // launches nothing.
    void LaunchFileBrowser(const wxString& folder) override { launched.push_back(std::string(folder.utf8_str())); }
};

// The tests use WriteSettings, ReadSettings, SettingsPath and m_Temp from the settings-folder
// base.
class DriverDebugDialogTest : public ::testing::Test, protected DriverSettingsFolder {
protected:
    // Reads the file as it is on disk and returns the text after "key=" from the first line that
    // starts with it. A key with no line gives "<absent>", which differs from a stored empty
    // value. For example, "KVJ2534_DEBUG=On" gives "On".
    std::string Value(const char* key) const {
        const std::string text = ReadSettings();
        const std::string prefix = std::string(key) + "=";
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // rfind at position 0 only tests for a prefix. Because the prefix includes "=",
            // KVJ2534_DEBUG does not match a KVJ2534_DEBUGFLAGS= line.
            if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
        }
        return "<absent>";
    }

    static void Click(wxWindow* control, wxEventType type) {
        // Sends the command event straight to the control's handler, so the dialog's handlers run
        // without real input. The control must not be null.
        wxCommandEvent event(type, control->GetId());
        event.SetEventObject(control);
        control->GetEventHandler()->ProcessEvent(event);
    }
    static void ClickSave(wxDialog& dlg) { Click(FindControl<wxButton>(&dlg, wxID_OK), wxEVT_BUTTON); }
    static void Select(wxDialog& dlg, int radioId) {
        auto* radio = FindControl<wxRadioButton>(&dlg, radioId);
        // SetValue sends no event, so the radio event is sent by hand to run the dialog's handler.
        radio->SetValue(true);
        Click(radio, wxEVT_RADIOBUTTON);
    }
    // Labels and enabled states are set by update-UI handlers. Without an event loop nothing else
    // runs them, so tests that check these states call this first.
    static void RunUpdateUI(wxDialog& dlg) { dlg.UpdateWindowUI(wxUPDATE_UI_RECURSE); }
    static bool Checked(wxDialog& dlg, int radioId) { return FindControl<wxRadioButton>(&dlg, radioId)->GetValue(); }
    static wxToggleButton* FlushingButton(wxDialog& dlg) { return FindControl<wxToggleButton>(&dlg, Dlg::ID_FLUSHING); }
    static std::string Text(wxDialog& dlg, int id) {
        return std::string(FindControl<wxTextCtrl>(&dlg, id)->GetValue().utf8_str());
    }

};

TEST_F(DriverDebugDialogTest, WindowAndControlsAsLaidOut) {
    Dlg dlg(nullptr);
    // The window and control ids are fixed numbers and are checked as they stand.
    EXPECT_EQ(dlg.GetId(), 10029);
    EXPECT_EQ(dlg.GetTitle(), "Korvane J2534 Pass-Thru Driver Debug Options");
    EXPECT_TRUE(dlg.HasFlag(wxRESIZE_BORDER));
    EXPECT_TRUE(dlg.HasExtraStyle(wxWS_EX_BLOCK_EVENTS));
    struct Control {
        int id;
        const char* label;
    } controls[] = {
        {10000, "Debugging Off"},
        {10001, "Debugging Enabled"},
        {10002, "Enable CAN FD Compatibility Layer"},
        {10031, "Open Temp Folder"},
        {10033, "Choose File"},
        {10034, "Automatic (Temp Folder) -- "},
        {10035, "Specific File -- always overwrites a specific file with each newly opened device session."},
        {wxID_OK, "&Save"},
        {wxID_CANCEL, "&Cancel"},
    };
    for (const auto& c : controls) {
        wxWindow* w = wxWindow::FindWindowById(c.id, &dlg);
        ASSERT_NE(w, nullptr) << c.id;
        EXPECT_EQ(std::string(w->GetLabel().utf8_str()), c.label);
    }
    EXPECT_EQ(FlushingButton(dlg)->GetLabel(), "Flushing");  // until the first update
    EXPECT_EQ(FlushingButton(dlg)->GetToolTipText(), "Toggles data flushing on and off");
    EXPECT_NE(FindControl<wxTextCtrl>(&dlg, Dlg::ID_FLAGS), nullptr);
    EXPECT_NE(FindControl<wxTextCtrl>(&dlg, Dlg::ID_FILE), nullptr);
}

TEST_F(DriverDebugDialogTest, WithoutSettingsFileShowsTheDefaults) {
    Dlg dlg(nullptr);
    RunUpdateUI(dlg);
    // With no settings file: debugging off, automatic file, no CAN FD, flushing off, and both the
    // file field and its button disabled.
    EXPECT_TRUE(Checked(dlg, Dlg::ID_DEBUG_OFF));
    EXPECT_FALSE(Checked(dlg, Dlg::ID_DEBUG_ON));
    EXPECT_TRUE(Checked(dlg, Dlg::ID_AUTOMATIC));
    EXPECT_FALSE(FindControl<wxCheckBox>(&dlg, Dlg::ID_CAN_FD)->GetValue());
    EXPECT_EQ(FlushingButton(dlg)->GetLabel(), "Flushing is OFF");
    EXPECT_FALSE(FindControl<wxTextCtrl>(&dlg, Dlg::ID_FILE)->IsEnabled());
    EXPECT_FALSE(FindControl<wxButton>(&dlg, Dlg::ID_CHOOSE_FILE)->IsEnabled());
}

TEST_F(DriverDebugDialogTest, YesShowsDebuggingEnabledAndSavesOn) {
    // Lower-case "yes" is read as enabled, and Save writes it back as "On".
    WriteSettings("KVJ2534_DEBUG=yes\nKVJ2534_DEBUGFLAGS=0x10\n");
    Dlg dlg(nullptr);
    dlg.Show();
    RunUpdateUI(dlg);
    EXPECT_TRUE(Checked(dlg, Dlg::ID_DEBUG_ON));
    EXPECT_FALSE(Checked(dlg, Dlg::ID_DEBUG_OFF));
    EXPECT_EQ(Text(dlg, Dlg::ID_FLAGS), "0x10");
    EXPECT_EQ(FlushingButton(dlg)->GetLabel(), "Flushing is OFF");
    // With debugging on and flushing off, Save asks nothing.
    EXPECT_NO_MODAL_DIALOG(ClickSave(dlg));
    EXPECT_FALSE(dlg.IsShown());  // Save ended the dialog
    EXPECT_EQ(Value("KVJ2534_DEBUG"), "On");
    EXPECT_EQ(Value("KVJ2534_DEBUGFLAGS"), "0x10");
}

TEST_F(DriverDebugDialogTest, CrashShowsFlushingOnAndAsksBeforeSaving) {
    // "crash" turns on both debugging and flushing when the file is read.
    WriteSettings("KVJ2534_DEBUG=crash\n");
    Dlg dlg(nullptr);
    dlg.Show();
    RunUpdateUI(dlg);
    EXPECT_TRUE(Checked(dlg, Dlg::ID_DEBUG_ON));
    EXPECT_TRUE(dlg.IsFlushing());
    EXPECT_EQ(FlushingButton(dlg)->GetLabel(), "Flushing is ON");
    EXPECT_TRUE(FlushingButton(dlg)->GetValue());

    // With flushing on, Save asks first. No keeps the dialog open and leaves the file untouched.
    wxTEST_DIALOG(ClickSave(dlg), ExpectMessage(kFlushingQuestion, "Data Flushing Warning", wxID_NO,
                                                wxYES_NO | wxICON_EXCLAMATION));
    EXPECT_TRUE(dlg.IsShown());
    EXPECT_EQ(ReadSettings(), "KVJ2534_DEBUG=crash\n");

    // Yes writes "Crash" and closes the dialog.
    wxTEST_DIALOG(ClickSave(dlg), ExpectMessage(kFlushingQuestion, "Data Flushing Warning", wxID_YES,
                                                wxYES_NO | wxICON_EXCLAMATION));
    EXPECT_FALSE(dlg.IsShown());
    EXPECT_EQ(Value("KVJ2534_DEBUG"), "Crash");
}

TEST_F(DriverDebugDialogTest, OffWithFlushingSavesOffWithoutAsking) {
    WriteSettings("KVJ2534_DEBUG=Crash\n");
    Dlg dlg(nullptr);
    dlg.Show();
    // Flushing is still set from the file, but with debugging off Save does not ask and stores
    // "Off".
    Select(dlg, Dlg::ID_DEBUG_OFF);
    ASSERT_TRUE(dlg.IsFlushing());
    EXPECT_NO_MODAL_DIALOG(ClickSave(dlg));
    EXPECT_FALSE(dlg.IsShown());
    EXPECT_EQ(Value("KVJ2534_DEBUG"), "Off");
}

TEST_F(DriverDebugDialogTest, FlushingToggleFlipsTheFlagAndLabel) {
    Dlg dlg(nullptr);
    dlg.Show();
    Select(dlg, Dlg::ID_DEBUG_ON);
    wxToggleButton* toggle = FlushingButton(dlg);
    // SetValue sends no event, so the toggle event is sent by hand to update the dialog's flushing
    // flag.
    toggle->SetValue(true);
    Click(toggle, wxEVT_TOGGLEBUTTON);
    RunUpdateUI(dlg);
    EXPECT_TRUE(dlg.IsFlushing());
    EXPECT_EQ(toggle->GetLabel(), "Flushing is ON");
    toggle->SetValue(false);
    Click(toggle, wxEVT_TOGGLEBUTTON);
    RunUpdateUI(dlg);
    EXPECT_FALSE(dlg.IsFlushing());
    EXPECT_EQ(toggle->GetLabel(), "Flushing is OFF");
    EXPECT_NO_MODAL_DIALOG(ClickSave(dlg));
    // With flushing back off, the debug key is stored as plain "On".
    EXPECT_EQ(Value("KVJ2534_DEBUG"), "On");
}

// Spaces and single quotes are removed, and an empty field is stored empty. "0x" needs at least
// one digit after it, and nine digits after it are rejected while eight are kept.
TEST_F(DriverDebugDialogTest, FlagsAreCleanedOrRejected) {
    struct Case {
        const char* typed;
        const char* stored;  // null: rejected
    } cases[] = {
        {"  0x 1F ", "0x1F"},
        {"'0x00000010'", "0x00000010"},
        {"", ""},
        {"1F", nullptr},
        {"0x", nullptr},
        {"0x123456789", nullptr},
    };
    // Each case rewrites the file and opens a fresh dialog, so a rejected case is compared against
    // the original contents.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        WriteSettings("KVJ2534_DEBUG=On\nKVJ2534_DEBUGFLAGS=old\n");
        Dlg dlg(nullptr);
        dlg.Show();
        FindControl<wxTextCtrl>(&dlg, Dlg::ID_FLAGS)->SetValue(wxString::FromUTF8(c.typed));
        if (c.stored) {
            EXPECT_NO_MODAL_DIALOG(ClickSave(dlg));
            EXPECT_FALSE(dlg.IsShown());
            EXPECT_EQ(Value("KVJ2534_DEBUGFLAGS"), c.stored);
        } else {
            wxTEST_DIALOG(ClickSave(dlg),
                          ExpectMessage("Invalid debug flags!", "Error", wxID_OK, wxOK | wxICON_ERROR));
            EXPECT_TRUE(dlg.IsShown());
            // A rejected value leaves the file exactly as it was.
            EXPECT_EQ(ReadSettings(), "KVJ2534_DEBUG=On\nKVJ2534_DEBUGFLAGS=old\n");
        }
    }
}

TEST_F(DriverDebugDialogTest, SpecificFileEnablesItsControlsAndAnEmptyFieldReadsBackAsAutomatic) {
    Dlg dlg(nullptr);
    dlg.Show();
    // Choosing Specific File enables the file field and the Choose File button once the update
    // pass runs.
    Select(dlg, Dlg::ID_SPECIFIC_FILE);
    RunUpdateUI(dlg);
    EXPECT_TRUE(FindControl<wxTextCtrl>(&dlg, Dlg::ID_FILE)->IsEnabled());
    EXPECT_TRUE(FindControl<wxButton>(&dlg, Dlg::ID_CHOOSE_FILE)->IsEnabled());
    EXPECT_NO_MODAL_DIALOG(ClickSave(dlg));
    // Saved with an empty field, the file key is stored empty, and a new dialog reads it back as
    // Automatic.
    EXPECT_EQ(Value("KVJ2534_DEBUGFILE"), "");

    Dlg again(nullptr);
    EXPECT_TRUE(Checked(again, Dlg::ID_AUTOMATIC));
    EXPECT_FALSE(Checked(again, Dlg::ID_SPECIFIC_FILE));
}

// The GTK file chooser fills in its path only after its folder has loaded
// in the main loop, so the test checks the dialog it opens and answers
// Cancel; the path itself is typed into the field.
class ExpectTechlogFileDialog : public wxExpectModalBase<wxFileDialog, ExpectTechlogFileDialog> {
protected:
    // Checks the chooser's message, filter and open style, then answers Cancel.
    int OnInvoked(wxFileDialog* dlg) const override {
        EXPECT_EQ(dlg->GetMessage(), "Open Korvane Techlog File");
        EXPECT_EQ(dlg->GetWildcard(), "Korvane Techlog Files (*.tr)|*.tr|All Files (*.*)|*.*||");
        EXPECT_TRUE(dlg->HasFlag(wxFD_OPEN));
        return wxID_CANCEL;
    }
};

TEST_F(DriverDebugDialogTest, SpecificFileIsStoredOnlyWhileSelected) {
    // The file name contains a space and a '#'.
    const std::string file = (m_Temp.Path() / "run #1.tr").string();
    Dlg dlg(nullptr);
    dlg.Show();
    Select(dlg, Dlg::ID_SPECIFIC_FILE);
    FindControl<wxTextCtrl>(&dlg, Dlg::ID_FILE)->SetValue(wxString::FromUTF8(file));
    // Cancel in the chooser returns without touching the field.
    wxTEST_DIALOG(Click(FindControl<wxButton>(&dlg, Dlg::ID_CHOOSE_FILE), wxEVT_BUTTON), ExpectTechlogFileDialog());
    EXPECT_EQ(Text(dlg, Dlg::ID_FILE), file);  // Cancel keeps the field
    EXPECT_NO_MODAL_DIALOG(ClickSave(dlg));

    // A new dialog reads the saved specific file back and selects it.
    Dlg reopened(nullptr);
    EXPECT_TRUE(Checked(reopened, Dlg::ID_SPECIFIC_FILE));
    EXPECT_EQ(Text(reopened, Dlg::ID_FILE), file);
    reopened.Show();
    // Switching to Automatic disables the field, and Save then stores the file key without a path.
    Select(reopened, Dlg::ID_AUTOMATIC);
    RunUpdateUI(reopened);
    EXPECT_FALSE(FindControl<wxTextCtrl>(&reopened, Dlg::ID_FILE)->IsEnabled());
    EXPECT_NO_MODAL_DIALOG(ClickSave(reopened));
    EXPECT_EQ(Value("KVJ2534_DEBUGFILE"), "\"\"");  // the quotation marks the path needed stay
}

// Checking CAN FD adds two sections holding six numeric keys, and unchecking it removes all six.
TEST_F(DriverDebugDialogTest, CanFdCheckBoxAddsAndRemovesTheSixKeys) {
    WriteSettings("KVJ2534_DEBUG=Off\n");
    {
        Dlg dlg(nullptr);
        dlg.Show();
        FindControl<wxCheckBox>(&dlg, Dlg::ID_CAN_FD)->SetValue(true);
        EXPECT_NO_MODAL_DIALOG(ClickSave(dlg));
    }
    // Save also writes the file and flags keys, empty here, although the original file held only
    // the debug key.
    EXPECT_EQ(ReadSettings(),
              "KVJ2534_DEBUG=Off\nKVJ2534_DEBUGFILE=\nKVJ2534_DEBUGFLAGS=\n\n"
              "[ProtocolIdTranslation]\n32785=5\n32786=6\n\n"
              "[IoctlSetConfigOverrides]\n32860=0\n32769=0\n32862=0\n32861=0\n");
    {
        Dlg dlg(nullptr);
        dlg.Show();
        auto* box = FindControl<wxCheckBox>(&dlg, Dlg::ID_CAN_FD);
        EXPECT_TRUE(box->GetValue());
        box->SetValue(false);
        EXPECT_NO_MODAL_DIALOG(ClickSave(dlg));
    }
    const std::string text = ReadSettings();
    // Only the six keys are checked as absent; the rest of the file is not checked.
    for (const char* key : {"32785", "32786", "32860", "32769", "32862", "32861"}) {
        EXPECT_EQ(text.find(std::string(key) + "="), std::string::npos) << key;
    }
}

TEST_F(DriverDebugDialogTest, CancelWritesNothing) {
    Dlg dlg(nullptr);
    dlg.Show();
    Select(dlg, Dlg::ID_DEBUG_ON);
    // Cancel closes the dialog without a message and creates no settings file.
    EXPECT_NO_MODAL_DIALOG(Click(FindControl<wxButton>(&dlg, wxID_CANCEL), wxEVT_BUTTON));
    EXPECT_FALSE(dlg.IsShown());
    EXPECT_FALSE(std::filesystem::exists(SettingsPath()));
}

TEST_F(DriverDebugDialogTest, FailedSaveIsReportedAndTheDialogStaysOpen) {
    Dlg dlg(nullptr);
    dlg.Show();
    // Moves to a "gone" subfolder that the test never creates, so Save cannot write.
    m_Temp.PointAt(m_Temp.Path() / "gone");
    wxTEST_DIALOG(ClickSave(dlg), ExpectMessage("Failed to save J2534 debug options!", "Error", wxID_OK,
                                                wxOK | wxICON_ERROR));
    EXPECT_TRUE(dlg.IsShown());
}

// Another user's settings file: the dialog says it was ignored and shows the
// defaults; Save is refused with a message naming the owner.
TEST_F(DriverDebugDialogTest, AnotherUsersFileIsShownAsIgnoredAndNotReplaced) {
    const std::string planted = "KVJ2534_DEBUG=On\n";
    // Giving a file to another user may not be possible on this machine; in that case the test is
    // skipped rather than failed.
    if (!WriteForeignSettings(planted)) GTEST_SKIP() << "cannot give a file to another user here";
    Dlg dlg(nullptr);
    dlg.Show();
    // The notice is found by window name, not by id.
    auto* notice = dynamic_cast<wxStaticText*>(wxWindow::FindWindowByName(Dlg::kForeignSettingsNoticeName, &dlg));
    ASSERT_NE(notice, nullptr);
    wxString text = notice->GetLabel();
    // The label may wrap over several lines, so line feeds become spaces and the text is compared
    // as one sentence.
    text.Replace("\n", " ");
    EXPECT_EQ(std::string(text.utf8_str()),
              "The settings file " + SettingsPath() + " belongs to another user (nobody); it was ignored.");
    // The foreign file's "On" is ignored, so debugging shows as off.
    EXPECT_TRUE(Checked(dlg, Dlg::ID_DEBUG_OFF));

    const std::string refused = "Failed to save J2534 debug options!\n\nThe settings file " + SettingsPath() +
                                " belongs to another user (nobody) and was not changed. Only that user or an "
                                "administrator can remove it.";
    wxTEST_DIALOG(ClickSave(dlg), ExpectMessage(wxString::FromUTF8(refused), "Error", wxID_OK, wxOK | wxICON_ERROR));
    EXPECT_TRUE(dlg.IsShown());
    EXPECT_EQ(ReadSettings(), planted);

    // The usual dialog has no such line.
    std::filesystem::remove(SettingsPath());
    Dlg usual(nullptr);
    // Without a foreign file, the notice window is never created.
    EXPECT_EQ(wxWindow::FindWindowByName(Dlg::kForeignSettingsNoticeName, &usual), nullptr);
}

TEST_F(DriverDebugDialogTest, OpenTempFolderShowsTheTemporaryFolder) {
    const std::string folder = m_Temp.Path().string();
    {
        RecordingDialog dlg;
        Click(FindControl<wxButton>(&dlg, Dlg::ID_OPEN_TEMP_FOLDER), wxEVT_BUTTON);
        // With no settings file, the folder is passed with a trailing slash.
        EXPECT_EQ(dlg.launched, std::vector<std::string>{folder + "/"});
    }
    WriteSettings("KVJ2534_DEBUG=On\n");
    {
        RecordingDialog dlg;
        Click(FindControl<wxButton>(&dlg, Dlg::ID_OPEN_TEMP_FOLDER), wxEVT_BUTTON);
        // Once a settings file exists, the same folder is passed without the trailing slash.
        EXPECT_EQ(dlg.launched, std::vector<std::string>{folder});
    }
}

}  // namespace
