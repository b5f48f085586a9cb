// Flash Firmware pressed on the real frame, with no device on the USB bus and
// a simulated KV301 on a pty as the only serial port: the file dialog, the
// error box of a file that does not open, the search to "Done", Cancel in the
// progress dialog, and the progress dialog's pulse and bar.
//
// KVHW_GUI_SCREENSHOT_DIR, when set, receives a picture taken mid-upload.
#include <wx/filedlg.h>
#include <wx/progdlg.h>
#include <wx/testing.h>

#include <fstream>
#include <functional>

#include "dataports/dataport.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "sim/legacy/sim_legacy_adapter.h"
#include "sim/sim_firmware_image.h"
#include "tests/gui/frame_fixture.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr const char* kQuestion = "Failed to open device. Would you like to search for alternate devices?";

class FlashFirmwareButton : public StartedFrame {
protected:
    void SetUp() override {
        StartedFrame::SetUp();
        ASSERT_TRUE(dir.Made());
        kvsim::SimLegacyOptions options;
        options.startInBootLoader = true;
        std::string error;
        kv301 = kvsim::SimLegacyAdapterOnPty::Start((dir / "kv301").string(), *kvsim::FindSimLegacyModel("kv301"),
                                                    options, error);
        ASSERT_TRUE(kv301) << error;
        const wxString arguments[] = {"kvhwutil", "--serial-ports=" + wxString::FromUTF8((dir / "kv301").string())};
        wxGetApp().ParseArguments(2, wxArrayString(2, arguments));
        frame->SetSize(1200, 700);
        (void)Shown();
    }
    void TearDown() override {
        const wxString arguments[] = {"kvhwutil"};
        wxGetApp().ParseArguments(1, wxArrayString(1, arguments));
        StartedFrame::TearDown();
    }
    // A firmware file the simulated KV301 keeps (type 0x00040001: not one
    // for the Bluetooth search).
    wxString Firmware(uint32_t imageSize) {
        const auto image = kvsim::BuildSimFirmwareImage(0x00040001, "7.7.7 (gui)", imageSize);
        const auto file = kvsim::BuildEhxFile("KV301", 0x00040001, "7.7.7 (gui)", image);
        const std::string path = (dir / "firmware.ehx").string();
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                     static_cast<std::streamsize>(file.size()));
        return wxString::FromUTF8(path);
    }
    static wxProgressDialog* OpenProgressDialog() {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* dialog = dynamic_cast<wxProgressDialog*>(w); dialog && !dialog->IsBeingDeleted()) return dialog;
        return nullptr;
    }

    ScratchDir dir{"kvhw-gui-flash"};
    kvusb::SimUsbBus emptyBus;
    kvusb::ScopedUsbBackends noDevices{{&emptyBus.Backend()}};
    std::unique_ptr<kvsim::SimLegacyAdapterOnPty> kv301;
};

TEST_F(FlashFirmwareButton, CancelledFileDialogChangesNothing) {
    const std::string before = Shown();
    wxTEST_DIALOG(Click(KvHwUtilFrame::ID_FLASH_FIRMWARE), wxExpectModal<wxFileDialog>(wxString(), wxID_CANCEL));
    EXPECT_EQ(Shown(), before);
}

TEST_F(FlashFirmwareButton, AMissingFileGivesOneLineAndOneBox) {
    const std::string missing = (dir / "missing.ehx").string();
    const std::string message =
        "Failed to open firmware file!\nError: 14\nFile: " + missing + "\nPlatform Error Code: 2";
    const size_t before = Shown().size();
    wxTEST_DIALOG(Click(KvHwUtilFrame::ID_FLASH_FIRMWARE),
                  wxExpectModal<wxFileDialog>(wxString::FromUTF8(missing)),
                  ExpectMessage(wxString::FromUTF8(message), "Error", wxID_OK, wxOK | wxCENTRE | wxICON_ERROR));
    EXPECT_EQ(Shown().substr(before), "[23:59:59.999] " + message + "\n");
    EXPECT_EQ(kv301->WithAdapter([](kvsim::SimLegacyAdapter& a) { return a.Stats().bytesIn; }), 0u);
}

TEST_F(FlashFirmwareButton, LegacyUploadToDone) {
    const wxString path = Firmware(20000);
    // The real clock and flush timer, so the picture shows the lines as the
    // upload writes them.
    frame->SetClock(nullptr);
    // Mid-upload (the 100th frame written), a picture of the progress dialog
    // over the frame; taken before the exchange's reply wait begins.
    int sent = 0;
    std::function<void(const PChar*)> onTrace = [&](const PChar* text) {
        if (PString(text).ToUtf8().str().find("SENT") != std::string::npos && ++sent == 100) {
            wxProgressDialog* dialog = OpenProgressDialog();
            EXPECT_NE(dialog, nullptr);
            Screenshot("flash-firmware-legacy-upload", frame, dialog);
        }
    };
    SetDataPortTraceCallback(
        [](void* context, const PChar* text) { (*static_cast<std::function<void(const PChar*)>*>(context))(text); },
        &onTrace);
    const size_t before = Shown().size();
    wxTEST_DIALOG(Click(KvHwUtilFrame::ID_FLASH_FIRMWARE), wxExpectModal<wxFileDialog>(path),
                  ExpectMessage(kQuestion, "Search", wxID_YES, wxYES_NO | wxCENTRE | wxICON_INFORMATION),
                  ExpectMessage("Success", "Done", wxID_OK, wxOK | wxCENTRE | wxICON_INFORMATION));
    SetDataPortTraceCallback(nullptr, nullptr);
    EXPECT_GE(sent, 100);
    const std::string added = Shown().substr(before);
    EXPECT_NE(added.find("] Starting firmware reflash using file: " + std::string(path.utf8_str()) + "\n"),
              std::string::npos)
        << added;
    EXPECT_NE(added.find("] Searching for alternate devices...\n"), std::string::npos) << added;
    EXPECT_NE(added.find(" seconds with result: Success\n"), std::string::npos) << added;
    EXPECT_EQ(kv301->WithAdapter([](kvsim::SimLegacyAdapter& a) { return a.Stats().goodFinishes; }), 1u);
    EXPECT_EQ(OpenProgressDialog(), nullptr) << "the progress dialog went with the command";
}

TEST_F(FlashFirmwareButton, CancelInTheProgressDialog) {
    const wxString path = Firmware(20000);
    // The search's first write (the identify text): press the progress
    // dialog's Cancel then; the upload stops at its next progress report.
    bool pressed = false;
    std::function<void(const PChar*)> onTrace = [&](const PChar* text) {
        if (pressed || PString(text).ToUtf8().str().find("SENT") == std::string::npos) return;
        pressed = true;
        wxProgressDialog* dialog = OpenProgressDialog();
        EXPECT_NE(dialog, nullptr);
        if (dialog) {
            wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
            dialog->ProcessWindowEvent(cancel);
        }
    };
    SetDataPortTraceCallback(
        [](void* context, const PChar* text) { (*static_cast<std::function<void(const PChar*)>*>(context))(text); },
        &onTrace);
    const size_t before = Shown().size();
    wxTEST_DIALOG(Click(KvHwUtilFrame::ID_FLASH_FIRMWARE), wxExpectModal<wxFileDialog>(path),
                  ExpectMessage(kQuestion, "Search", wxID_YES, wxYES_NO),
                  ExpectMessage("User cancelled.", "Error", wxID_OK, wxOK | wxICON_ERROR));
    SetDataPortTraceCallback(nullptr, nullptr);
    EXPECT_TRUE(pressed);
    const std::string added = Shown().substr(before);
    EXPECT_NE(added.find(" seconds with result: User cancelled.\n"), std::string::npos) << added;
    EXPECT_EQ(kv301->WithAdapter([](kvsim::SimLegacyAdapter& a) { return a.Stats().finishes; }), 0u);
}

TEST_F(FlashFirmwareButton, ProgressPulsesBelowAThousandthThenShowsTheBar) {
    wxProgressDialog dialog("Reflashing Firmware", "file", 10000, frame, wxPD_CAN_ABORT | wxPD_SMOOTH);
    struct Case {
        double fraction;
        bool pulses;
        int value;  // the bar's position after a value
    } cases[] = {{0.0, true, 0}, {0.0009, true, 0}, {0.002, false, 20}, {0.25, false, 2500}, {0.0005, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fraction);
        const int before = dialog.GetValue();
        EXPECT_TRUE(ReflashProgressCallback(c.fraction, &dialog));
        // A pulse moves the bar without a value: the value stays.
        EXPECT_EQ(dialog.GetValue(), c.pulses ? before : c.value);
    }
    wxCommandEvent cancel(wxEVT_BUTTON, wxID_CANCEL);
    dialog.ProcessWindowEvent(cancel);
    EXPECT_FALSE(ReflashProgressCallback(0.6, &dialog));
}

}  // namespace
