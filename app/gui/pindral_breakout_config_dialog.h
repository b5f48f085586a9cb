// PindralBreakoutConfigDialog: the user's choice of what replaces the
// sensor module's IAT and baro signals.  The opener fills the two choices,
// shows the dialog modally and reads the choices back after Save
// (app/operations/sensor_configuration.h does the rest).
#pragma once

#include <wx/dialog.h>

class wxCheckBox;
class wxChoice;

struct BreakoutDialogState;

class PindralBreakoutConfigDialog : public wxDialog {
public:
    enum {
        ID_DIALOG = 10000,
        ID_IAT_CHOICE = 10000,
        ID_BARO_CHOICE = 10001,
        ID_FORCE_5V_REF = 10002,
    };

    PindralBreakoutConfigDialog(wxWindow* parent, wxWindowID id = ID_DIALOG, const wxString& caption = DefaultCaption(),
                                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 240),
                                long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);

    static wxString DefaultCaption();

    wxChoice* GetIatChoice() const { return m_IatChoice; }
    wxChoice* GetBaroChoice() const { return m_BaroChoice; }
    wxCheckBox* GetForce5VRefCheckBox() const { return m_Force5VRef; }

    // Fills both choices (items and selection) and the check box from state.
    void ShowState(const BreakoutDialogState& state);
    // The selections and the check box as the user left them.
    void ReadState(BreakoutDialogState& state) const;

private:
    void CreateControls();
    void OnSave(wxCommandEvent& event);

    wxChoice* m_IatChoice = nullptr;
    wxChoice* m_BaroChoice = nullptr;
    wxCheckBox* m_Force5VRef = nullptr;

    wxDECLARE_EVENT_TABLE();
};
