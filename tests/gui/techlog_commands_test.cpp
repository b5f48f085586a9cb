// The Debug menu's techlog commands on the real frame: what a saved techlog
// holds, decoded back through the operations layer.
#include <wx/filedlg.h>
#include <wx/msgdlg.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/operations/techlog.h"
#include "app/operations/version.h"
#include "dataports/dataport.h"
#include "tests/gui/frame_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Fixture on the started frame. Each test gets its own scratch folder, so techlogs saved by one
// test never show up in another.
class TechlogCommands : public StartedFrame {
protected:
    void SetUp() override {
        StartedFrame::SetUp();
        // The scratch folder must exist before any save targets it; an ASSERT in SetUp stops the
        // test at this point.
        ASSERT_TRUE(m_Scratch.Made());
    }

    // An ASSERT in a void helper only returns from the helper, so an unhandled command fails the
    // test while the caller carries on.
    void Command(int id) { ASSERT_TRUE(frame->ProcessCommand(id)); }
    void SaveAs(const fs::path& path) {
        // The save command opens a modal file dialog; the expectation answers it with the path as
        // if typed, and the test fails if no file dialog appears.
        wxTEST_DIALOG(Command(KvHwUtilFrame::ID_MENU_SAVE_TECHLOG),
                      wxExpectModal<wxFileDialog>(wxString::FromUTF8(path.string())));
    }
    // The techlog's lines, decoded by the operations layer.
    std::vector<std::string> Lines(const fs::path& path) {
        std::string text;
        // The decoder passes the text back in chunks through the callback, which are appended in
        // order. A non-OK result fails the expectation, but whatever text arrived is still split.
        EXPECT_EQ(DecodeTechlog(PString(path.string()), [&](const char* t, size_t n) { text.append(t, n); }), PFILE_OK);
        std::vector<std::string> lines;
        size_t start = 0;
        // Splits on line feeds and leaves out each terminator. For example, "a\nb\n" gives "a" and
        // "b", and start ends at 4, the text's size.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        // Bytes after the last line feed are never returned as a line, so this check is what
        // catches a missing final terminator.
        EXPECT_EQ(start, text.size()) << "text after the last line feed";
        return lines;
    }

    ScratchDir m_Scratch{"kvhw-gui-techlog"};
    // Bound to the scratch folder's path. This needs m_Scratch to be declared above it so that it
    // is constructed first.
    const fs::path& dir = m_Scratch.Path();
};

// Matches the 15-character prefix "[hh:mm:ss.mmm] ": the brackets and separators make
// 1+2+1+2+1+2+1+3+1+1 = 15.
const std::regex kStamp(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )");

bool Stamped(const std::string& line, const std::string& text) {
    // Used for lines that carry the real time. Other lines in these tests carry the fixed
    // 23:59:59.999 stamp and are compared whole.
    return line.size() == 15 + text.size() && std::regex_match(line.substr(0, 15), kStamp) && line.substr(15) == text;
}

TEST_F(TechlogCommands, SavedTechlogHoldsTheCaptureInOrder) {
    Command(KvHwUtilFrame::ID_MENU_ENABLE_DEBUGGING);
    EXPECT_TRUE(wxGetApp().IsDebuggingEnabled());
    EXPECT_TRUE(IsDataPortTraceOn());
    frame->AppendOutput("Firmware version: 1.2.3");
    const fs::path path = dir / "first.tr";
    SaveAs(path);
    // The "Saving techlog" line goes into the capture (lines[3]) but is not left in the frame's
    // pending output.
    EXPECT_EQ(Utf8(frame->GetPendingOutput()).find("Saving"), std::string::npos);  // the capture only

    const auto lines = Lines(path);
    // Four lines: the version line written on enable, the enable notice, the appended output and
    // the save notice.
    ASSERT_EQ(lines.size(), 4u);
    // The version and save lines carry the real time, so only their shape and text are checked.
    EXPECT_TRUE(Stamped(lines[0], WideToUtf8(VersionLine().view()).str())) << lines[0];
    EXPECT_EQ(lines[1], "[23:59:59.999] Debugging enabled.");
    EXPECT_EQ(lines[2], "[23:59:59.999] Firmware version: 1.2.3");
    EXPECT_TRUE(Stamped(lines[3], "Saving techlog: " + path.string())) << lines[3];


    // Saving does not clear: a second save holds the first plus what came
    // after, and disabling records its own line last.
    frame->AppendOutput("more");
    // The same command toggles, so this second call disables debugging and stops the data port
    // trace.
    Command(KvHwUtilFrame::ID_MENU_ENABLE_DEBUGGING);
    EXPECT_FALSE(IsDataPortTraceOn());
    // Output after disabling is not captured, so it is not among the seven lines below.
    frame->AppendOutput("not captured");
    const fs::path second = dir / "second.tr";
    SaveAs(second);
    const auto again = Lines(second);
    ASSERT_EQ(again.size(), 7u);
    // The first four lines are unchanged, which shows that saving left the capture as it was.
    EXPECT_EQ(std::vector<std::string>(again.begin(), again.begin() + 4), lines);
    // The first save's confirmation is an output line, captured like any.
    EXPECT_EQ(again[4], "[23:59:59.999] Techlog saved: " + path.string());
    EXPECT_EQ(again[5], "[23:59:59.999] more");
    EXPECT_EQ(again[6], "[23:59:59.999] Debugging disabled.");
}

TEST_F(TechlogCommands, ANameWithoutExtensionGetsTrAndTheSaveIsConfirmed) {
    (void)Shown();
    // The typed name has no extension, so ".tr" is added before writing.
    SaveAs(dir / "support-case");
    EXPECT_TRUE(fs::exists(dir / "support-case.tr"));
    EXPECT_FALSE(fs::exists(dir / "support-case"));
    EXPECT_NE(Utf8(frame->GetPendingOutput()).find("] Techlog saved: " + (dir / "support-case.tr").string() + "\n"),
              std::string::npos)
        << Utf8(frame->GetPendingOutput());
    // Replacing the file with the extension added is asked about; No keeps it.
    const auto before = fs::last_write_time(dir / "support-case.tr");
    (void)Shown();
    // The dialog returns the same bare name. The name with ".tr" already exists, so a message box
    // asks about replacing it and is answered No.
    wxTEST_DIALOG(Command(KvHwUtilFrame::ID_MENU_SAVE_TECHLOG),
                  wxExpectModal<wxFileDialog>(wxString::FromUTF8((dir / "support-case").string())),
                  wxExpectModal<wxMessageDialog>(wxNO));
    EXPECT_EQ(fs::last_write_time(dir / "support-case.tr"), before);
    // Declining writes nothing to output: no saving line and no saved line.
    EXPECT_TRUE(frame->GetPendingOutput().empty());
    // Names with an extension, and hidden files, are kept as typed.
    for (const auto& [typed, saved] : std::vector<std::pair<std::string, std::string>>{
             {"/a/b.log", "/a/b.log"}, {"/a.b/c", "/a.b/c.tr"}, {"/a/.hidden", "/a/.hidden.tr"}, {"x", "x.tr"}})
        EXPECT_EQ(TechlogPathWithExtension(PString(typed)).ToStdString(), saved) << typed;
}

TEST_F(TechlogCommands, SavingWithoutDebuggingWritesAnEmptyTechlog) {
    (void)Shown();
    // Clearing without debugging still prints its notice, but the capture stays empty.
    Command(KvHwUtilFrame::ID_MENU_CLEAR_DEBUG_INFO);
    EXPECT_EQ(Utf8(frame->GetPendingOutput()), "[23:59:59.999] Debug info cleared.\n");
    EXPECT_EQ(wxGetApp().GetDebugInfo().str(), "");
    const fs::path path = dir / "empty.tr";
    SaveAs(path);
    // The file is not empty: it holds 128 bytes, yet decodes to no lines.
    EXPECT_EQ(fs::file_size(path), 128u);
    EXPECT_TRUE(Lines(path).empty());
}

TEST_F(TechlogCommands, ClearStartsAFreshCaptureWithTheVersionLine) {
    Command(KvHwUtilFrame::ID_MENU_ENABLE_DEBUGGING);
    frame->AppendOutput("old");
    // Clearing while debugging starts the capture over: "old" is dropped and the version line is
    // written again before the clear notice.
    Command(KvHwUtilFrame::ID_MENU_CLEAR_DEBUG_INFO);
    const fs::path path = dir / "cleared.tr";
    SaveAs(path);
    const auto lines = Lines(path);
    // Three lines: the version line, the clear notice and the save notice.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(Stamped(lines[0], WideToUtf8(VersionLine().view()).str())) << lines[0];
    EXPECT_EQ(lines[1], "[23:59:59.999] Debug info cleared.");
}

TEST_F(TechlogCommands, FailedSaveIsReported) {
    Command(KvHwUtilFrame::ID_MENU_ENABLE_DEBUGGING);
    (void)Shown();
    // The parent folder does not exist, so the file cannot be created and the failure is reported
    // in output with the error's name.
    SaveAs(dir / "no-such-folder" / "log.tr");
    const std::string pending = Utf8(frame->GetPendingOutput());
    EXPECT_NE(pending.find("] Failed to save techlog "), std::string::npos) << pending;
    EXPECT_NE(pending.find("PFILE_ERR_CREATE"), std::string::npos) << pending;
}

}  // namespace
