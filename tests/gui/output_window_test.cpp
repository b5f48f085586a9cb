// The output window: stamped lines, trimmed line ends, batched flushes that
// keep the user's caret and selection, Clear.
#include <wx/evtloop.h>
#include <wx/notebook.h>

#include <regex>

#include "tests/gui/frame_fixture.h"

namespace {

using OutputWindow = StartedFrame;

TEST_F(OutputWindow, FirstLineIsTheStampedVersionLine) {
    const std::string text = Shown();
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] Korvane Hardware Utility Version 1\.6\.11 \(Build 7160\)\n)")))
        << text;
    EXPECT_EQ(Utf8(frame->GetTitle()), "Korvane Hardware Utility");
}

TEST_F(OutputWindow, LinesAreStampedAndEndWithExactlyOneLineFeed) {
    (void)Shown();
    Click(KvHwUtilFrame::ID_CLEAR_OUTPUT);

    frame->AppendOutput("crlf\r\n");
    frame->AppendOutput("four\n\n\n\n");
    frame->AppendOutput("");
    now = kLocalMidnight;
    frame->AppendOutput("inner\nline");
    EXPECT_EQ(Shown(),
              "[23:59:59.999] crlf\n"
              "[23:59:59.999] four\n\n"
              "[23:59:59.999] \n"
              "[00:00:00.000] inner\nline\n");
}

TEST_F(OutputWindow, FlushHappensOnceAnIntervalFromATimerThatStopsWhenNothingIsPending) {
    (void)Shown();
    frame->SetClock([this] { return now; });  // restarts the interval at `now`
    const int64_t start = now;
    EXPECT_FALSE(frame->IsFlushScheduled());
    frame->AppendOutput("queued");
    EXPECT_TRUE(frame->IsFlushScheduled());
    // The timer going off before the interval is over by the frame's clock.
    auto fire = [&](int64_t at) {
        now = at;
        frame->FlushIfDue();
    };
    fire(start + KvHwUtilFrame::kFlushIntervalMs - 1);
    EXPECT_EQ(Utf8(frame->GetPendingOutput()), "[23:59:59.999] queued\n");
    EXPECT_EQ(Utf8(output->GetText()).find("queued"), std::string::npos);
    EXPECT_TRUE(frame->IsFlushScheduled());

    fire(start + KvHwUtilFrame::kFlushIntervalMs);
    EXPECT_TRUE(frame->GetPendingOutput().empty());
    EXPECT_NE(Utf8(output->GetText()).find("] queued\n"), std::string::npos);
    EXPECT_FALSE(frame->IsFlushScheduled());

    // Idle time asks for nothing more: a window with nothing to show sleeps.
    wxIdleEvent idle;
    frame->ProcessWindowEvent(idle);
    EXPECT_FALSE(idle.MoreRequested());

    // A clock set back does not hold the output until it catches up.
    frame->AppendOutput("after the clock went back");
    fire(start - 60000);
    EXPECT_TRUE(frame->GetPendingOutput().empty());
}

TEST_F(OutputWindow, TheRealTimerShowsQueuedOutputWithoutAnyOtherEvent) {
    (void)Shown();
    frame->SetClock({});  // the real clock, as the running program has
    frame->AppendOutput("from the timer");
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    // Bounded by the test's own time-out; the timer needs one interval.
    while (!frame->GetPendingOutput().empty()) loop.DispatchTimeout(50);
    EXPECT_NE(Utf8(output->GetText()).find("] from the timer\n"), std::string::npos);
    EXPECT_FALSE(frame->IsFlushScheduled());
}

TEST_F(OutputWindow, CaretAndSelectionSurviveAnAppendWhileTheViewFollowsTheEnd) {
    for (int i = 0; i < 20; ++i) frame->AppendOutput(wxString::Format("line %d", i));
    (void)Shown();
    // Selections in both directions, and a plain caret.
    struct Case {
        int anchor;
        int caret;
    } cases[] = {{40, 10}, {10, 40}, {25, 25}};
    for (const Case& c : cases) {
        output->SetAnchor(c.anchor);
        output->SetCurrentPos(c.caret);
        const int start = output->GetSelectionStart();
        const int end = output->GetSelectionEnd();
        for (int i = 0; i < 300; ++i) frame->AppendOutput(wxString::Format("more %d", i));
        (void)Shown();
        EXPECT_EQ(output->GetAnchor(), c.anchor);
        EXPECT_EQ(output->GetCurrentPos(), c.caret);
        EXPECT_EQ(output->GetSelectionStart(), start);
        EXPECT_EQ(output->GetSelectionEnd(), end);
        EXPECT_GE(output->GetFirstVisibleLine() + output->LinesOnScreen(), output->GetLineCount() - 1)
            << "the last line is not in view";
    }
    EXPECT_TRUE(output->GetReadOnly());
}

TEST_F(OutputWindow, ClearEmptiesTheWindowAndKeepsPendingText) {
    (void)Shown();
    frame->AppendOutput("pending");
    Click(KvHwUtilFrame::ID_CLEAR_OUTPUT);
    EXPECT_EQ(Utf8(output->GetText()), "");
    EXPECT_TRUE(output->GetReadOnly());
    EXPECT_EQ(Shown(), "[23:59:59.999] pending\n");
}

TEST_F(OutputWindow, UsesAFixedWidthFont) {
    const wxFont font = output->StyleGetFont(0);
    EXPECT_TRUE(font.IsFixedWidth()) << Utf8(font.GetFaceName());
    EXPECT_EQ(output->StyleGetSize(0), 9);
    EXPECT_EQ(output->GetMarginWidth(1), 0);
}

TEST_F(OutputWindow, LayoutGivesTheOutputTenEighteenthsOfTheWidth) {
    frame->SetSize(wxGetClientDisplayRect());
    frame->Layout();
    wxWindow* panel = wxWindow::FindWindowById(KvHwUtilFrame::ID_PANEL, frame);
    ASSERT_NE(panel, nullptr);
    panel->Layout();
    wxNotebook* notebook = frame->GetNotebook();
    const wxWindow* outputBox = output->GetParent();
    // Each side carries a border of 5 on one or both sides; the remaining
    // width is split 10:8.
    const double outputWidth = outputBox->GetSize().x + 10;
    const double notebookWidth = notebook->GetSize().x;
    EXPECT_NEAR(outputWidth / (outputWidth + notebookWidth), 10.0 / 18.0, 0.01);
    EXPECT_LT(outputBox->GetPosition().x, notebook->GetPosition().x);

    ASSERT_EQ(notebook->GetPageCount(), 2u);
    EXPECT_EQ(Utf8(notebook->GetPageText(0)), "Firmware");
    EXPECT_EQ(Utf8(notebook->GetPageText(1)), "Pindral");
    EXPECT_EQ(notebook->GetPage(0)->GetId(), KvHwUtilFrame::ID_FIRMWARE_PAGE);
    EXPECT_EQ(notebook->GetPage(1)->GetId(), KvHwUtilFrame::ID_PINDRAL_PAGE);
}

}  // namespace
