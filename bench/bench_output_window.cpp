// How long the main window takes to show 100 000 output lines, how long one
// flush keeps the window busy, and the resident memory afterwards.
//
// Runs the real application start-up and frame.  It needs a display; without
// one it starts itself again under xvfb-run.
#include <unistd.h>

#include <wx/evtloop.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/stc/stc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "app/gui/kvhwutil_app.h"
#include "app/gui/kvhwutil_frame.h"

wxIMPLEMENT_APP_NO_MAIN(KvHwUtilApp);

namespace {

int kLines = 100000;  // --lines N for a quicker run
constexpr int kLinesPerBurst = 100;  // lines an operation reports between two turns of the event loop
constexpr int kNaiveLines = 5000;    // the line-by-line comparison is slow; a sample is enough

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

wxString ReportLine(int i) {
    return wxString::Format("PassThruReadMsgs() returned 1 message: 07E8 06 41 00 BE 3F A8 13 (%d)", i);
}

int RunUnderXvfb(char** argv) {
    std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"), const_cast<char*>("-s"),
                               const_cast<char*>("-screen 0 1600x1000x24")};
    for (char** a = argv; *a; ++a) args.push_back(*a);
    args.push_back(nullptr);
    execvp("xvfb-run", args.data());
    std::fprintf(stderr, "bench_output_window: needs a display, and xvfb-run could not be started\n");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return RunUnderXvfb(argv);
    setenv("NO_AT_BRIDGE", "1", 1);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--lines") kLines = std::max(1, std::atoi(argv[i + 1]));
    }
    // A private temporary folder: the driver's settings file there is absent,
    // so start-up asks nothing.
    std::string dir = (std::filesystem::temp_directory_path() / "kvhw-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) return 1;
    setenv("TMPDIR", dir.c_str(), 1);

    const long rssBefore = ResidentKiB();
    if (!wxEntryStart(argc, argv) || !wxGetApp().OnInit()) return 1;
    KvHwUtilFrame* frame = wxGetApp().GetMainFrame();
    wxStyledTextCtrl* output = frame->GetOutputWindow();
    while (wxTheApp->Pending()) wxTheApp->Dispatch();
    frame->FlushOutput();
    const long rssStarted = ResidentKiB();

    // An operation that reports continuously: bursts of lines with a turn of
    // the event loop (where the flush timer fires) between them.
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    const int firstLine = output->GetLineCount();
    int flushes = 0;
    double longestIdleMs = 0;
    // One turn: whatever events are due, the flush timer's among them.
    auto turn = [&] {
        const bool hadPending = !frame->GetPendingOutput().empty();
        const auto idleStart = Clock::now();
        while (loop.Pending()) loop.Dispatch();
        longestIdleMs = std::max(longestIdleMs, Ms(Clock::now() - idleStart));
        if (hadPending && frame->GetPendingOutput().empty()) ++flushes;
    };
    const auto start = Clock::now();
    for (int i = 0; i < kLines;) {
        for (int n = 0; n < kLinesPerBurst && i < kLines; ++n, ++i) frame->AppendOutput(ReportLine(i));
        turn();
    }
    const auto produced = Clock::now();
    // The rest appears at the next flush, at most one interval later.
    while (!frame->GetPendingOutput().empty()) {
        turn();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const auto shown = Clock::now();
    const int shownLines = output->GetLineCount() - firstLine;

    // The same lines queued at once and shown by one flush.
    frame->GetOutputWindow()->SetReadOnly(false);
    frame->GetOutputWindow()->ClearAll();
    frame->GetOutputWindow()->SetReadOnly(true);
    const auto burstStart = Clock::now();
    for (int i = 0; i < kLines; ++i) frame->AppendOutput(ReportLine(i));
    const auto burstQueued = Clock::now();
    frame->FlushOutput();
    const auto burstShown = Clock::now();
    const long rssAfter = ResidentKiB();

    // For comparison: appending line by line, as an unbatched window would.
    output->SetReadOnly(false);
    output->ClearAll();
    const auto naiveStart = Clock::now();
    for (int i = 0; i < kNaiveLines; ++i) {
        output->DocumentEnd();
        output->AppendText(ReportLine(i) + "\n");
        output->DocumentEnd();
        output->Update();
    }
    const double naivePerLineMs = Ms(Clock::now() - naiveStart) / kNaiveLines;
    output->SetReadOnly(true);

    std::printf("output window: %d lines reported in bursts of %d\n", kLines, kLinesPerBurst);
    std::printf("  produced and queued in      %9.1f ms\n", Ms(produced - start));
    std::printf("  all shown after             %9.1f ms  (%d lines in the window, %d flushes)\n", Ms(shown - start),
                shownLines, flushes);
    std::printf("  longest event turn          %9.1f ms  (the longest the window is busy flushing)\n", longestIdleMs);
    std::printf("output window: %d lines queued at once\n", kLines);
    std::printf("  queued in                   %9.1f ms\n", Ms(burstQueued - burstStart));
    std::printf("  shown by one flush in       %9.1f ms\n", Ms(burstShown - burstQueued));
    std::printf("line by line (not used; for comparison): %.3f ms per line, %.1f s for %d lines\n", naivePerLineMs,
                naivePerLineMs * kLines / 1000.0, kLines);
    std::printf("resident memory: %ld KiB at start, %ld KiB with the frame, %ld KiB after %d lines\n", rssBefore,
                rssStarted, rssAfter, kLines);

    frame->Destroy();
    wxTheApp->ProcessIdle();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return 0;
}
