// Output while the work runs: one second into Dump OBD-II Info (on the
// simulated device) the output window already shows the dump's first lines
// and the status bar names the device, with the real clock and the real flush
// timer.  With KVHW_GUI_SCREENSHOT_DIR set, the screen at that moment is saved
// there as obd-dump-1s.png for a person to look at.
#include <wx/statusbr.h>
#include <wx/testing.h>
#include <wx/timer.h>

#include <string>

#include "app/operations/simulated_device.h"
#include "tests/gui/frame_fixture.h"

namespace {

constexpr int kSnapshotAfterMs = 1000;

class LiveOutput : public StartedFrame {};

TEST_F(LiveOutput, LinesAndDeviceShowOneSecondIntoTheDump) {
    std::string error;
    auto device = AttachSimulatedDevice("", SimulatedUsbTransport::Bulk, &error);
    ASSERT_NE(device, nullptr) << error;
    frame->SetClock(nullptr);  // the real clock: the flush interval must pass
    (void)Shown();

    bool dumpRunning = false;
    bool taken = false;
    bool runningWhenTaken = false;
    std::string shownWhenTaken, deviceWhenTaken;
    wxTimer snapshot;
    snapshot.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        taken = true;
        runningWhenTaken = dumpRunning;
        // What is on the screen, not what is queued.
        shownWhenTaken = Utf8(output->GetText());
        deviceWhenTaken = Utf8(frame->GetStatusBar()->GetStatusText(1));
        SaveScreenOf(frame, "obd-dump-1s");
    });
    snapshot.StartOnce(kSnapshotAfterMs);
    dumpRunning = true;
    EXPECT_NO_MODAL_DIALOG(Click(KvHwUtilFrame::ID_DUMP_OBD_INFO));
    dumpRunning = false;

    // The timer fired while the dump was still going (it takes over two
    // seconds), and by then its first lines were in the window.
    ASSERT_TRUE(taken);
    EXPECT_TRUE(runningWhenTaken);
    EXPECT_NE(shownWhenTaken.find("] Opening Korvane OBD-II Interface...\n"), std::string::npos) << shownWhenTaken;
    EXPECT_EQ(shownWhenTaken.find("OBD-II information dump complete."), std::string::npos) << shownWhenTaken;
    EXPECT_EQ(deviceWhenTaken.rfind("Device: ", 0), 0u) << deviceWhenTaken;
    EXPECT_NE(deviceWhenTaken.find("(S/N "), std::string::npos) << deviceWhenTaken;
    std::printf("Shown 1 s into the dump:\n%s\nStatus bar: %s\n", shownWhenTaken.c_str(), deviceWhenTaken.c_str());

    // It ends with its closing line.
    EXPECT_NE(Shown().find("] OBD-II information dump complete.\n"), std::string::npos);
}

}  // namespace
