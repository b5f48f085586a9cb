// The Pindral page against a simulated module on the simulated USB bus:
// Configure Sensors and Diagnostics open their dialogs filled from the
// module, Save writes and Cancel does not, the check box drives Read, Clear
// and the list, and without a device both raise their error box.
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/testing.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/gui/pindral_breakout_config_dialog.h"
#include "app/gui/pindral_diagnostics_dialog.h"
#include "app/operations/simulated_device.h"
#include "tests/gui/frame_fixture.h"

namespace {

// A modal dialog of type T, handled by a test function that returns the
// dialog's end code.
template <typename T>
class ExpectDialog : public wxExpectModalBase<T, ExpectDialog<T>> {
public:
    // The handler gets the dialog as it is shown and can read or change its controls; whatever
    // code it returns is taken as the dialog's end code.
    explicit ExpectDialog(std::function<int(T&)> handle) : m_Handle(std::move(handle)) {}

protected:
    // The modal hook behind wxTEST_DIALOG calls this instead of running the dialog's own loop, so
    // the handler's return value stands in for what ShowModal would have returned.
    int OnInvoked(T* dialog) const override { return m_Handle(*dialog); }

private:
    std::function<int(T&)> m_Handle;
};

// Builds the command event a control sends for itself, with its id and itself as the event object,
// and dispatches it through the control's event handler so the handlers bound on the dialog or
// frame receive it.
void SendCommand(wxWindow* control, wxEventType type) {
    wxCommandEvent event(type, control->GetId());
    event.SetEventObject(control);
    // Check box handlers read the state from the event's int, so it is set from the box's current
    // value; for this event type the control must be a wxCheckBox.
    if (type == wxEVT_CHECKBOX) event.SetInt(dynamic_cast<wxCheckBox*>(control)->GetValue() ? 1 : 0);
    control->GetEventHandler()->ProcessEvent(event);
}

// The value is flipped before the event is sent, so handlers see the new state, as after a user's
// click.
void ClickCheckBox(wxCheckBox* box) {
    box->SetValue(!box->GetValue());
    SendCommand(box, wxEVT_CHECKBOX);
}

// Every string of a choice or list box, in order and as UTF-8; an empty control gives an empty
// vector.
std::vector<std::string> Items(wxItemContainerImmutable* control) {
    std::vector<std::string> items;
    for (unsigned i = 0; i < control->GetCount(); ++i) items.push_back(Utf8(control->GetString(i)));
    return items;
}

// Tests that never call Attach run with no simulated device at all, which is how the no-device
// error boxes are reached.
class SensorDialogs : public StartedFrame {
protected:
    // An empty model uses the simulator's default module; Fresh is called at the end so that lines
    // written while attaching are not counted by the test's first Fresh.
    void Attach(const std::string& model = "") {
        std::string error;
        device = AttachSimulatedDevice(model, SimulatedUsbTransport::Bulk, &error);
        ASSERT_NE(device, nullptr) << error;
        (void)Fresh();
    }
    // The simulated device is released first, and only then is the frame destroyed by the base
    // class.
    void TearDown() override {
        device.reset();
        StartedFrame::TearDown();
    }
    // What the output window has shown since the last call.
    std::string Fresh() {
        const std::string text = Shown();
        // `seen` is a byte offset into the shown text; if the text became shorter (for example
        // after Clear), min keeps substr in range. With seen 120 and text of 80 bytes, fresh is ""
        // and seen becomes 80.
        std::string fresh = text.substr(std::min(seen, text.size()));
        seen = text.size();
        return fresh;
    }
    static bool Has(const std::string& text, const std::string& line) {
        // Matches a whole logged line: it must follow a time stamp's "] " and end at the line
        // feed.
        return text.find("] " + line + "\n") != std::string::npos;
    }

    std::unique_ptr<SimulatedDevice> device;
    size_t seen = 0;
};

// Three openings in a row: save a change, cancel a change, then check that the saved choice is
// still the module's.
TEST_F(SensorDialogs, ConfigureSensorsSavesAndCancelWritesNothing) {
    Attach();
    // First look: the module's choices selected; the user picks others and saves.
    wxTEST_DIALOG(Click(KvHwUtilFrame::ID_CONFIGURE_SENSORS),
                  ExpectDialog<PindralBreakoutConfigDialog>([](PindralBreakoutConfigDialog& dlg) {
                      EXPECT_EQ(Utf8(dlg.GetTitle()), "Pindral Breakout Config");
                      EXPECT_EQ(dlg.GetId(), 10000);
                      // 400 x 240, grown only where the font needs more.
                      EXPECT_GE(dlg.GetSize().x, 400);
                      EXPECT_GE(dlg.GetSize().y, 240);
                      EXPECT_TRUE(dlg.HasFlag(wxRESIZE_BORDER));
                      EXPECT_EQ(dlg.GetIatChoice()->GetId(), 10000);
                      EXPECT_EQ(dlg.GetBaroChoice()->GetId(), 10001);
                      EXPECT_EQ(dlg.GetForce5VRefCheckBox()->GetId(), 10002);
                      EXPECT_EQ(Utf8(dlg.GetForce5VRefCheckBox()->GetLabel()), "Force 5V Ref");
                      EXPECT_EQ(Utf8(FindControl<wxButton>(&dlg, wxID_SAVE)->GetLabel()), "&Save");
                      EXPECT_EQ(Utf8(FindControl<wxButton>(&dlg, wxID_CANCEL)->GetLabel()), "&Cancel");
                      // There are 13 IAT entries, so index 12, chosen below, is the last one.
                      const std::vector<std::string> iat = Items(dlg.GetIatChoice());
                      EXPECT_EQ(iat.size(), 13u);
                      EXPECT_EQ(iat.front(), "Do not relocate -- use factory signal");
                      EXPECT_EQ(Utf8(dlg.GetIatChoice()->GetStringSelection()),
                                "General Motors 12614717 Air Temperature");
                      EXPECT_EQ(Items(dlg.GetBaroChoice()).size(), 6u);
                      EXPECT_EQ(dlg.GetBaroChoice()->GetSelection(), 0);
                      EXPECT_FALSE(dlg.GetForce5VRefCheckBox()->GetValue());
                      // These selections are what Save writes; the second opening expects index 12
                      // to read as the Hasket entry and the baro choice to be 2.
                      dlg.GetIatChoice()->SetSelection(12);
                      dlg.GetBaroChoice()->SetSelection(2);
                      return wxID_SAVE;
                  }));
    const std::string saved = Fresh();
    EXPECT_TRUE(Has(saved, "Saving sensor configuration")) << saved;
    EXPECT_TRUE(Has(saved, "Configuration saved!")) << saved;

    // Saved: the next opening shows the new choices.  Cancel after a change...
    wxTEST_DIALOG(Click(KvHwUtilFrame::ID_CONFIGURE_SENSORS),
                  ExpectDialog<PindralBreakoutConfigDialog>([](PindralBreakoutConfigDialog& dlg) {
                      EXPECT_EQ(Utf8(dlg.GetIatChoice()->GetStringSelection()),
                                "Hasket Tuner Analog Input Air Temperature");
                      EXPECT_EQ(dlg.GetBaroChoice()->GetSelection(), 2);
                      dlg.GetIatChoice()->SetSelection(0);
                      return wxID_CANCEL;
                  }));
    // A cancelled dialog must write nothing, so no saving line may appear after it.
    EXPECT_FALSE(Has(Fresh(), "Saving sensor configuration"));
    // ...left the module as it was.
    wxTEST_DIALOG(Click(KvHwUtilFrame::ID_CONFIGURE_SENSORS),
                  ExpectDialog<PindralBreakoutConfigDialog>([](PindralBreakoutConfigDialog& dlg) {
                      // Still 12, not the 0 picked before Cancel.
                      EXPECT_EQ(dlg.GetIatChoice()->GetSelection(), 12);
                      return wxID_CANCEL;
                  }));
}

// The check box enables or disables Read, Clear and the report list together.
TEST_F(SensorDialogs, DiagnosticsCheckBoxDrivesTheControls) {
    Attach();
    wxTEST_DIALOG(Click(KvHwUtilFrame::ID_DIAGNOSTICS),
                  ExpectDialog<PindralDiagnosticsDlg>([](PindralDiagnosticsDlg& dlg) {
                      EXPECT_EQ(Utf8(dlg.GetTitle()), "Pindral Diagnostics");
                      EXPECT_EQ(dlg.GetId(), 10000);
                      EXPECT_GE(dlg.GetSize().x, 400);
                      EXPECT_GE(dlg.GetSize().y, 300);
                      EXPECT_EQ(Utf8(dlg.GetEnableCheckBox()->GetLabel()), "Enable Analog Sensor Diagnostics");
                      EXPECT_EQ(dlg.GetReportList()->GetId(), 10002);
                      EXPECT_EQ(Utf8(dlg.GetReadButton()->GetLabel()), "Read");
                      EXPECT_EQ(Utf8(dlg.GetClearButton()->GetLabel()), "Clear");
                      EXPECT_EQ(Utf8(FindControl<wxButton>(&dlg, wxID_OK)->GetLabel()), "&OK");
                      // The module's IAT switch is on.
                      EXPECT_TRUE(dlg.GetEnableCheckBox()->GetValue());
                      EXPECT_TRUE(dlg.GetReadButton()->IsEnabled());
                      // Read fills the list from the module: three reports here.
                      SendCommand(dlg.GetReadButton(), wxEVT_BUTTON);
                      const std::vector<std::string> reports = Items(dlg.GetReportList());
                      EXPECT_EQ(reports.size(), 3u);
                      EXPECT_EQ(reports.front(), "7 - DTC 0001 Analog circuit short to ground [0A0B0C0D] (99.9s)");
                      // Unchecking disables all three controls; checking again enables them.
                      ClickCheckBox(dlg.GetEnableCheckBox());
                      EXPECT_FALSE(dlg.GetEnableCheckBox()->GetValue());
                      EXPECT_FALSE(dlg.GetReadButton()->IsEnabled());
                      EXPECT_FALSE(dlg.GetClearButton()->IsEnabled());
                      EXPECT_FALSE(dlg.GetReportList()->IsEnabled());
                      ClickCheckBox(dlg.GetEnableCheckBox());
                      EXPECT_TRUE(dlg.GetEnableCheckBox()->GetValue());
                      EXPECT_TRUE(dlg.GetClearButton()->IsEnabled());
                      EXPECT_TRUE(dlg.GetReportList()->IsEnabled());
                      // Clear leaves the list as it is; Read then finds nothing.
                      SendCommand(dlg.GetClearButton(), wxEVT_BUTTON);
                      EXPECT_EQ(dlg.GetReportList()->GetCount(), 3u);
                      SendCommand(dlg.GetReadButton(), wxEVT_BUTTON);
                      EXPECT_EQ(Items(dlg.GetReportList()), std::vector<std::string>{"No diagnostic reports found"});
                      return wxID_OK;
                  }));
    // The clear is logged in the frame's output window after the dialog closes.
    EXPECT_TRUE(Has(Fresh(), "Diagnostic reports cleared."));
}

TEST_F(SensorDialogs, BlankModuleOpensBothDialogsOnTheirDefaults) {
    // This model gives a blank module; opening the configuration dialog formats it first, which is
    // logged.
    Attach("ostrel");
    wxTEST_DIALOG(Click(KvHwUtilFrame::ID_CONFIGURE_SENSORS),
                  ExpectDialog<PindralBreakoutConfigDialog>([](PindralBreakoutConfigDialog& dlg) {
                      EXPECT_EQ(dlg.GetIatChoice()->GetSelection(), 0);
                      EXPECT_EQ(dlg.GetBaroChoice()->GetSelection(), 0);
                      return wxID_CANCEL;
                  }));
    EXPECT_TRUE(Has(Fresh(), "QLVX48DN configuration formatted."));
    // The formatted configuration has no switch records: each is reported,
    // and the box shows them off.
    wxTEST_DIALOG(Click(KvHwUtilFrame::ID_DIAGNOSTICS),
                  ExpectMessage("Failed to read IAT diagnostics enabled state!", "Error", wxID_OK, wxOK | wxICON_ERROR),
                  ExpectMessage("Failed to read baro diagnostics enabled state!", "Error", wxID_OK, wxOK | wxICON_ERROR),
                  ExpectDialog<PindralDiagnosticsDlg>([](PindralDiagnosticsDlg& dlg) {
                      EXPECT_FALSE(dlg.GetEnableCheckBox()->GetValue());
                      EXPECT_FALSE(dlg.GetReadButton()->IsEnabled());
                      return wxID_OK;
                  }));
}

TEST_F(SensorDialogs, NoDeviceRaisesTheErrorBoxes) {
    const std::pair<int, const char*> buttons[] = {{KvHwUtilFrame::ID_CONFIGURE_SENSORS, "Configure Sensors"},
                                                   {KvHwUtilFrame::ID_DIAGNOSTICS, "Diagnostics"}};
    for (const auto& [id, label] : buttons) {
        SCOPED_TRACE(label);
        EXPECT_EQ(Utf8(FindControl<wxButton>(frame, id)->GetLabel()), label);
        (void)Fresh();
        wxTEST_DIALOG(Click(id),
                      ExpectMessage("Could not connect to Pindral device!", "Error", wxID_OK, wxOK | wxICON_ERROR));
        EXPECT_TRUE(Has(Fresh(), "Could not connect to Pindral device!"));
    }
}

// The Save button ends a really modal dialog with wxID_SAVE (the other
// tests answer the dialogs through the modal hook instead).
TEST_F(SensorDialogs, SaveButtonEndsTheDialogWithSave) {
    // A real modal run with no expectation for this dialog: CallAfter queues the Save press, which
    // runs from inside ShowModal's loop and ends it.
    PindralBreakoutConfigDialog dlg(frame);
    dlg.CallAfter([&dlg] { SendCommand(FindControl<wxButton>(&dlg, wxID_SAVE), wxEVT_BUTTON); });
    EXPECT_EQ(dlg.ShowModal(), wxID_SAVE);
}

}  // namespace
