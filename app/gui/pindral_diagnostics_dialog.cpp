/*
 * Builds the dialog that switches the sensor module's analog diagnostics on and off, lists its
 * stored reports and clears them. The opener calls SetDatabase before showing the dialog. Every
 * handler does nothing while the database pointer is null, and Read and Clear also need the output
 * sink. ShowSwitch and the check box handler both end in ShowEnabled. That call keeps the check
 * box and the enabled state of Read, Clear and the report list in step with the value the database
 * calls return.
 */
#include "app/gui/pindral_diagnostics_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/gui/dialog_layout.h"
#include "app/gui/wx_text.h"
#include "app/operations/sensor_diagnostics.h"

namespace {

constexpr int kBorder = 5;
// A fixed-width spacer to the right of the check box widens the row by this many pixels beyond the
// label.
constexpr int kCheckBoxRowSpacerWidth = 150;

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(PindralDiagnosticsDlg, wxDialog)
    EVT_CHECKBOX(ID_ENABLE, PindralDiagnosticsDlg::OnEnable)
    EVT_BUTTON(ID_READ, PindralDiagnosticsDlg::OnRead)
    EVT_BUTTON(ID_CLEAR, PindralDiagnosticsDlg::OnClear)
wxEND_EVENT_TABLE()
// clang-format on

PindralDiagnosticsDlg::PindralDiagnosticsDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                             const wxPoint& pos, const wxSize& size, long style) {
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);
    CreateControls();
    FitDialogAroundLayout(*this);
}

wxString PindralDiagnosticsDlg::DefaultCaption() { return wxGetTranslation("Pindral Diagnostics"); }

void PindralDiagnosticsDlg::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto* box = new wxStaticBox(this, wxID_ANY, wxGetTranslation("Diagnostics"));
    auto* boxSizer = new wxStaticBoxSizer(box, wxVERTICAL);
    top->Add(boxSizer, 1, wxEXPAND | wxALL, kBorder);

    auto* switchRow = new wxBoxSizer(wxHORIZONTAL);
    boxSizer->Add(switchRow, 0, wxEXPAND | wxALL, kBorder);
    m_Enable = new wxCheckBox(box, ID_ENABLE, wxGetTranslation("Enable Analog Sensor Diagnostics"));
    // The check box starts unchecked while the buttons and list start enabled, until ShowSwitch or
    // a toggle calls ShowEnabled.
    m_Enable->SetValue(false);
    switchRow->Add(m_Enable, 1, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    switchRow->Add(kCheckBoxRowSpacerWidth, kBorder, 0, wxALL, kBorder);

    boxSizer->Add(new wxStaticText(box, wxID_STATIC, wxGetTranslation("Stored Diagnostics:")), 0, wxALL, kBorder);
    m_Reports = new wxListBox(box, ID_REPORTS, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    boxSizer->Add(m_Reports, 1, wxEXPAND | wxALL, kBorder);

    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(buttonRow, 0, wxEXPAND | wxALL, kBorder);
    m_Read = new wxButton(this, ID_READ, wxGetTranslation("Read"));
    buttonRow->Add(m_Read, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    m_Clear = new wxButton(this, ID_CLEAR, wxGetTranslation("Clear"));
    buttonRow->Add(m_Clear, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    buttonRow->Add(kBorder, kBorder, 1, wxALL, kBorder);
    auto* buttons = new wxStdDialogButtonSizer;
    buttonRow->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    buttons->AddButton(new wxButton(this, wxID_OK, wxGetTranslation("&OK")));
    buttons->Realize();
}

void PindralDiagnosticsDlg::SetDatabase(PindralDiagnosticsDatabase* database, OutputSink* output) {
    m_Database = database;
    m_Output = output;
}

void PindralDiagnosticsDlg::ShowEnabled(bool enabled) {
    m_Enable->SetValue(enabled);
    m_Read->Enable(enabled);
    m_Clear->Enable(enabled);
    m_Reports->Enable(enabled);
}

void PindralDiagnosticsDlg::ShowSwitch() {
    if (!m_Database) return;
    bool enabled = false;
    // If the read fails, the controls stay as they were: the check box stays unchecked unless an
    // earlier call set it.
    if (m_Database->ReadDiagnosticsEnabled(enabled)) ShowEnabled(enabled);
}

void PindralDiagnosticsDlg::OnEnable(wxCommandEvent&) {
    if (!m_Database) return;
    // When ChangeDiagnosticsSwitch returns no value, ShowEnabled is not called and the controls
    // keep their current state.
    if (const std::optional<bool> shown = ChangeDiagnosticsSwitch(*m_Database, m_Enable->GetValue()))
        ShowEnabled(*shown);
}

void PindralDiagnosticsDlg::OnRead(wxCommandEvent&) {
    // The list is emptied first, so a Read without a database or output leaves an empty list
    // rather than old reports.
    m_Reports->Clear();
    if (!m_Database || !m_Output) return;
    for (const PString& line : ListDiagnosticReports(*m_Database, *m_Output).lines) m_Reports->Append(ToWx(line));
}

void PindralDiagnosticsDlg::OnClear(wxCommandEvent&) {
    // The list is not emptied here; it keeps showing the earlier reports until the next Read.
    if (m_Database && m_Output) ClearStoredDiagnosticReports(*m_Database, *m_Output);
}
