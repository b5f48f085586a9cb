/*
 * Builds the modal dialog in which the user picks replacement signals for the IAT and baro
 * sensors. The constructor creates two boxed rows, each with a label and a choice, then a Force 5V
 * Ref check box and Save and Cancel buttons. Before showing the dialog, the opener calls
 * ShowState, which replaces each choice's items and selection and sets the check box. After Save
 * ends the modal loop with wxID_SAVE, ReadState copies the selections and the check box back. Only
 * indices are copied, so they refer to the item lists that ShowState last loaded.
 */
#include "app/gui/pindral_breakout_config_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "app/gui/dialog_layout.h"
#include "app/gui/wx_text.h"
#include "app/operations/sensor_configuration.h"

namespace {

constexpr int kBorder = 5;

// A sensor's row in its box: the label and the choice, which starts with
// the factory signal selected.
wxChoice* AddSensorRow(wxWindow* box, wxStaticBoxSizer* boxSizer, wxWindowID id) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    boxSizer->Add(row, 0, wxEXPAND);
    row->Add(new wxStaticText(box, wxID_STATIC, wxGetTranslation("Sensor:")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
             kBorder);
    wxArrayString items;
    items.Add(wxGetTranslation("Do not relocate -- use factory signal"));
    auto* choice = new wxChoice(box, id, wxDefaultPosition, wxDefaultSize, items);
    // Until ShowState refills it, the choice holds only this one item, selected at index 0.
    choice->SetSelection(0);
    row->Add(choice, 1, wxALIGN_CENTER_VERTICAL | wxALL, kBorder);
    return choice;
}

void Fill(wxChoice* choice, const SensorChoice& from) {
    choice->Clear();
    for (const PString& item : from.items) choice->Append(ToWx(item));
    // An index outside the item list leaves nothing selected (wxNOT_FOUND) rather than pointing
    // past the end. For example, -1, or 3 with two items, selects nothing.
    choice->SetSelection(from.selection >= 0 && static_cast<size_t>(from.selection) < from.items.size()
                             ? from.selection
                             : wxNOT_FOUND);
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(PindralBreakoutConfigDialog, wxDialog)
    EVT_BUTTON(wxID_SAVE, PindralBreakoutConfigDialog::OnSave)
wxEND_EVENT_TABLE()
// clang-format on

PindralBreakoutConfigDialog::PindralBreakoutConfigDialog(wxWindow* parent, wxWindowID id, const wxString& caption,
                                                         const wxPoint& pos, const wxSize& size, long style) {
    // Set before Create so it applies from the start: command events from the controls stop at the
    // dialog instead of propagating to the parent.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);
    CreateControls();
    FitDialogAroundLayout(*this);
}

wxString PindralBreakoutConfigDialog::DefaultCaption() { return wxGetTranslation("Pindral Breakout Config"); }

void PindralBreakoutConfigDialog::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto* iatBox = new wxStaticBox(this, wxID_ANY, wxGetTranslation("IAT Sensor"));
    auto* iatSizer = new wxStaticBoxSizer(iatBox, wxVERTICAL);
    top->Add(iatSizer, 0, wxEXPAND | wxALL, kBorder);
    m_IatChoice = AddSensorRow(iatBox, iatSizer, ID_IAT_CHOICE);

    auto* baroBox = new wxStaticBox(this, wxID_ANY, wxGetTranslation("Baro Sensor"));
    auto* baroSizer = new wxStaticBoxSizer(baroBox, wxVERTICAL);
    top->Add(baroSizer, 0, wxEXPAND | wxALL, kBorder);
    m_BaroChoice = AddSensorRow(baroBox, baroSizer, ID_BARO_CHOICE);
    // Parented to the baro box, like the choices in their boxes, because it goes into that box's
    // sizer.
    m_Force5VRef = new wxCheckBox(baroBox, ID_FORCE_5V_REF, wxGetTranslation("Force 5V Ref"));
    m_Force5VRef->SetValue(false);
    baroSizer->Add(m_Force5VRef, 0, wxALIGN_RIGHT | wxALL, kBorder);

    // This stretchable spacer takes any height the dialog gains when resized, which keeps the
    // buttons at the bottom.
    top->Add(kBorder, kBorder, 1, wxALL, kBorder);

    auto* buttons = new wxStdDialogButtonSizer;
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, kBorder);
    buttons->AddButton(new wxButton(this, wxID_SAVE, wxGetTranslation("&Save")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, wxGetTranslation("&Cancel")));
    buttons->Realize();
}

void PindralBreakoutConfigDialog::ShowState(const BreakoutDialogState& state) {
    Fill(m_IatChoice, state.iat);
    Fill(m_BaroChoice, state.baro);
    m_Force5VRef->SetValue(state.force5VRef);
    Layout();
}

void PindralBreakoutConfigDialog::ReadState(BreakoutDialogState& state) const {
    // GetSelection gives wxNOT_FOUND when nothing is selected, so the state can receive -1.
    state.iat.selection = m_IatChoice->GetSelection();
    state.baro.selection = m_BaroChoice->GetSelection();
    state.force5VRef = m_Force5VRef->GetValue();
}

// Only Save needs a handler here, because the dialog itself ends the modal loop for wxID_CANCEL.
void PindralBreakoutConfigDialog::OnSave(wxCommandEvent&) { EndModal(wxID_SAVE); }
