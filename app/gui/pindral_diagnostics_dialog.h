// PindralDiagnosticsDlg: switches the sensor module's analog sensor
// diagnostics on and off, lists its stored reports and clears them, working
// through the PindralDiagnosticsDatabase the opener hands it.
#pragma once

#include <wx/dialog.h>

class wxButton;
class wxCheckBox;
class wxListBox;
class OutputSink;
class PindralDiagnosticsDatabase;

class PindralDiagnosticsDlg : public wxDialog {
public:
    enum {
        ID_DIALOG = 10000,
        ID_ENABLE = 10001,
        ID_REPORTS = 10002,
        ID_READ = 10003,
        ID_CLEAR = 10004,
    };

    PindralDiagnosticsDlg(wxWindow* parent, wxWindowID id = ID_DIALOG, const wxString& caption = DefaultCaption(),
                          const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                          long style = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxTAB_TRAVERSAL);

    static wxString DefaultCaption();

    // The database the controls work through (not owned) and the output
    // window for the lines of Read and Clear; set before the dialog is shown.
    void SetDatabase(PindralDiagnosticsDatabase* database, OutputSink* output);
    // Reads the switch and sets the check box and the controls that depend
    // on it; nothing changes when it cannot be read.
    void ShowSwitch();

    wxCheckBox* GetEnableCheckBox() const { return m_Enable; }
    wxListBox* GetReportList() const { return m_Reports; }
    wxButton* GetReadButton() const { return m_Read; }
    wxButton* GetClearButton() const { return m_Clear; }

private:
    void CreateControls();
    void ShowEnabled(bool enabled);
    void OnEnable(wxCommandEvent& event);
    void OnRead(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);

    wxCheckBox* m_Enable = nullptr;
    wxListBox* m_Reports = nullptr;
    wxButton* m_Read = nullptr;
    wxButton* m_Clear = nullptr;
    PindralDiagnosticsDatabase* m_Database = nullptr;
    OutputSink* m_Output = nullptr;

    wxDECLARE_EVENT_TABLE();
};
