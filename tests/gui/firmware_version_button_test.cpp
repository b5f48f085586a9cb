// Read Firmware Version pressed against a simulated device on the simulated
// USB bus: one line without debugging; with debugging also the boot
// loader's version, read in the boot loader and left again.
//
// KVHW_GUI_SCREENSHOT_DIR, when set, receives a picture of the window after
// each press.
#include <wx/dcmemory.h>
#include <wx/dcclient.h>
#include <wx/utils.h>
#include <wx/testing.h>

#include "app/operations/simulated_device.h"
#include "sim/transport_usb.h"
#include "tests/gui/frame_fixture.h"
#include "wire/firmware_constants.h"

namespace {

// The time a test allows the simulated device to come back from a restart.
constexpr uint32_t kRestartWaitMs = 10000;

class FirmwareVersionButton : public StartedFrame {
protected:
    void SetUp() override {
        StartedFrame::SetUp();
        std::string error;
        device = AttachSimulatedDevice("", SimulatedUsbTransport::Bulk, &error);
        ASSERT_NE(device, nullptr) << error;
        frame->SetSize(1200, 700);
        (void)Shown();
    }

    // The lines the press added, without time stamps.
    std::vector<std::string> Press() {
        const size_t before = Shown().size();
        EXPECT_NO_MODAL_DIALOG(Click(KvHwUtilFrame::ID_READ_FIRMWARE_VERSION));
        const std::string added = Shown().substr(before);
        std::vector<std::string> lines;
        for (size_t at = 0; at < added.size();) {
            size_t end = added.find('\n', at);
            std::string line = added.substr(at, end - at);
            const size_t stamp = line.find("] ");
            lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
            at = end == std::string::npos ? added.size() : end + 1;
        }
        return lines;
    }

    // A picture of the frame's client area, once it has painted.
    void Screenshot(const char* name) {
        const char* folder = ScreenshotFolder();
        if (!folder) return;
        frame->Raise();
        frame->Refresh();
        for (int i = 0; i < 50; ++i) {
            wxYield();
            wxMilliSleep(10);
        }
        // The frame's own pixels: the screen may still show an earlier
        // test's frame where this one is.
        const wxSize size = frame->GetClientSize();
        wxClientDC window(frame);
        wxBitmap picture(size);
        wxMemoryDC memory(picture);
        memory.Blit(0, 0, size.x, size.y, &window, 0, 0);
        memory.SelectObject(wxNullBitmap);
        picture.SaveFile(wxString(folder) + "/" + name + ".png", wxBITMAP_TYPE_PNG);
    }

    std::unique_ptr<SimulatedDevice> device;
};

TEST_F(FirmwareVersionButton, WithoutDebuggingOneLine) {
    EXPECT_EQ(Press(), std::vector<std::string>{"Firmware version: 4.12.7 (sim)"});
    EXPECT_EQ(device->Attachment().PowerUps(), 1u) << "the device was left alone";
    Screenshot("read-firmware-version");
}

TEST_F(FirmwareVersionButton, WithDebuggingTheBootLoaderVersionToo) {
    wxGetApp().SetDebuggingEnabled(true);
    EXPECT_EQ(Press(), (std::vector<std::string>{"Firmware version: 4.12.7 (sim)",
                                                 "Bootloader version: Boot loader 2.3"}));
    EXPECT_EQ(device->Attachment().Firmware().RunningMode(), kvfw::kModeApplication) << "and back in its application";
    ASSERT_TRUE(device->Attachment().WaitUntilRunning(kRestartWaitMs));
    Screenshot("read-firmware-version-debugging");
}

}  // namespace
