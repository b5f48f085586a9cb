// Start-up of the application object, its debug info buffer and the two log
// sinks.
#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/gui/j2534_driver_debug_dialog.h"
#include "app/gui/wx_text.h"
#include "app/operations/driver_debug.h"
#include "tests/gui/frame_fixture.h"

namespace {

// The exact text and caption the start-up message box must show. Both expectations below compare
// against them.
const char* const kQuestion =
    "You have enabled Korvane J2534 Pass-Thru driver debugging!\n\nThis can slow down vehicle communications.\n\n"
    "Do you want to disable it?";
const char* const kCaption = "J2534 Debugging Warning";

// The driver's settings file in the tests' private temporary folder.
class DriverSettingsFile {
public:
    // Writes the text to the path GetDriverDebugSettingsPath reports, converted to UTF-8 for
    // fopen. A failed open is reported, and the test goes on without the file.
    explicit DriverSettingsFile(const char* text) : m_Path(WideToUtf8(GetDriverDebugSettingsPath().view()).str()) {
        std::FILE* f = std::fopen(m_Path.c_str(), "w");
        EXPECT_NE(f, nullptr) << m_Path;
        if (f) {
            std::fputs(text, f);
            std::fclose(f);
        }
    }
    // Removing the file at scope end lets each block and every later test start without settings.
    ~DriverSettingsFile() { std::remove(m_Path.c_str()); }

private:
    std::string m_Path;
};

class StartUp : public ::testing::Test {
protected:
    // Destroys any frame a test left open, unless its destruction is already under way, so that
    // each test's OnInit builds a new one.
    void TearDown() override {
        if (KvHwUtilFrame* frame = wxGetApp().GetMainFrame(); frame && !frame->IsBeingDeleted()) frame->Destroy();
        wxGetApp().ProcessIdle();  // deletes the destroyed frames
    }
};

// Off starts with no dialog, On asks the question, and the unrecognised value "crash" asks as
// well.
TEST_F(StartUp, AsksAboutDriverDebuggingOnlyWhenItIsOn) {
    {
        DriverSettingsFile settings("KVJ2534_DEBUG=Off\n");
        EXPECT_NO_MODAL_DIALOG(ASSERT_TRUE(wxGetApp().OnInit()));
        // Destroyed inside each block so the next OnInit builds a fresh main frame.
        wxGetApp().GetMainFrame()->Destroy();
    }
    {
        DriverSettingsFile settings("KVJ2534_DEBUG=On\n");
        // No leaves the settings alone: no dialog follows.
        wxTEST_DIALOG(ASSERT_TRUE(wxGetApp().OnInit()),
                      ExpectMessage(kQuestion, kCaption, wxID_NO, wxYES_NO | wxICON_EXCLAMATION));
        // After No the main window is still shown.
        EXPECT_TRUE(wxGetApp().GetMainFrame()->IsShown());
        wxGetApp().GetMainFrame()->Destroy();
    }
    {
        DriverSettingsFile settings("KVJ2534_DEBUG=crash\n");
        // Yes opens the driver debug options over the main window.
        wxTEST_DIALOG(ASSERT_TRUE(wxGetApp().OnInit()),
                      ExpectMessage(kQuestion, kCaption, wxID_YES, wxYES_NO | wxICON_EXCLAMATION),
                      wxExpectDismissableModal<J2534DriverDebugOptionsDialog>(wxID_CANCEL));
    }
}

// The frame must become the top window and carry the ids that the command tests look up, with two
// status-bar fields.
TEST_F(StartUp, FrameFillsTheWorkAreaWithBothPages) {
    EXPECT_NO_MODAL_DIALOG(ASSERT_TRUE(wxGetApp().OnInit()));
    KvHwUtilFrame* frame = wxGetApp().GetMainFrame();
    EXPECT_TRUE(frame->IsShown());
    EXPECT_EQ(wxGetApp().GetTopWindow(), frame);
    EXPECT_EQ(frame->GetId(), KvHwUtilFrame::ID_FRAME);
    // With a window manager the frame is maximised; without one (the test's
    // bare X server) it takes the work area itself.
    EXPECT_TRUE(frame->IsMaximized() || frame->GetRect() == wxGetClientDisplayRect());
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 2);
    EXPECT_EQ(frame->GetStatusBar()->GetId(), KvHwUtilFrame::ID_STATUSBAR);
}

// --simulate requests simulation with or without "=model", and the model is empty in the bare
// form. With a count of 1, args[1] still holds --simulate but is ignored, so the request is
// cleared.
TEST(Arguments, SimulateIsAcceptedWithAndWithoutAModel) {
    KvHwUtilApp& app = wxGetApp();
    wxArrayString args;
    args.Add("kvhwutil");
    args.Add("--simulate=KV302");
    app.ParseArguments(2, args);
    EXPECT_TRUE(app.IsSimulationRequested());
    EXPECT_EQ(Utf8(app.GetSimulatedModel()), "KV302");
    args[1] = "--simulate";
    app.ParseArguments(2, args);
    EXPECT_TRUE(app.IsSimulationRequested());
    EXPECT_EQ(Utf8(app.GetSimulatedModel()), "");
    // Each start reads the arguments afresh.
    app.ParseArguments(1, args);
    EXPECT_FALSE(app.IsSimulationRequested());
}

class DebugInfo : public StartedFrame {};

// While debugging is off, both AppendDebugInfo and frame output are dropped, not kept for later.
// Once it is on, frame output gets a bracketed stamp and its CR LF becomes one line feed.
// AppendDebugInfo with false adds no stamp, and its "raw\n\n" is stored as "raw\n".
TEST_F(DebugInfo, CollectsOnlyWhileDebuggingIsEnabled) {
    KvHwUtilApp& app = wxGetApp();
    app.ClearDebugInfo();
    app.AppendDebugInfo("dropped", true);
    frame->AppendOutput("also dropped");
    EXPECT_EQ(app.GetDebugInfo().str(), "");

    app.SetDebuggingEnabled(true);
    frame->AppendOutput("Firmware version: 2.0\r\n");
    app.AppendDebugInfo("raw\n\n", false);
    const std::string text = app.GetDebugInfo().str();
    EXPECT_EQ(text, "[23:59:59.999] Firmware version: 2.0\nraw\n");
}

// Both sinks accept a null first argument, and each line gets a live stamp, so the stamps are
// matched by pattern. The zero padding in the host buffer is dropped wherever it sits, the Latin-1
// byte comes out UTF-8 encoded, and an empty buffer adds no line.
TEST_F(DebugInfo, SinksStampTraceTextAndHostMessages) {
    KvHwUtilApp& app = wxGetApp();
    app.SetDebuggingEnabled(true);
    TraceTextSink(nullptr, u"PDataPort::Write() 3 bytes\r\n");
    const char host[] = {'K', 'V', 0, '\xE9', 't', 0, 0};  // zero padding and a Latin-1 byte
    HostMessageSink(nullptr, 7, host, sizeof host);
    HostMessageSink(nullptr, 7, nullptr, 0);
    const std::string text = app.GetDebugInfo().str();
    EXPECT_TRUE(std::regex_match(
        text, std::regex("\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] PDataPort::Write\\(\\) 3 bytes\n"
                         "\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] KV\xC3\xA9t\n")))
        << text;
}

// Four threads each write 2000 lines through TraceTextSink at once. The two counts agree only if
// no line is lost and none is split or merged with another.
TEST_F(DebugInfo, SinksMayBeCalledFromOtherThreads) {
    KvHwUtilApp& app = wxGetApp();
    app.SetDebuggingEnabled(true);
    constexpr int kThreads = 4;
    constexpr int kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const PString line = PString::Printf("worker %d says hello", t);
            for (int i = 0; i < kLines; ++i) TraceTextSink(nullptr, line.c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    const std::string text = app.GetDebugInfo().str();
    size_t lines = 0;
    // Moving one past each match keeps find from finding the same position again.
    for (size_t at = 0; (at = text.find(" says hello\n", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, size_t(kThreads * kLines));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kThreads * kLines);
}

// The wxString counts the character beyond U+FFFF as one, giving length 4, and FromWx turns it
// back into the pair. A lone high surrogate becomes U+FFFD.
TEST(WxText, ConversionsKeepCharactersBeyondTheBasicPlane) {
    const PString wide(u"A\u00e9\u20ac\U0001F600");
    const wxString wx = ToWx(wide);
    EXPECT_EQ(wx.length(), 4u);
    EXPECT_EQ(FromWx(wx), wide);
    EXPECT_EQ(ToWx(PString(u"\xD800x")), wxString(L"\uFFFDx"));
}

}  // namespace
