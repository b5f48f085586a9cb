// J2534DriverDebugOptionsDialog: layout, update-UI handlers and the buttons.
#include "app/gui/j2534_driver_debug_dialog.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>
#include <wx/utils.h>

#include "app/gui/frame_io.h"
#include "app/gui/wx_text.h"
#include "app/operations/driver_debug.h"

// clang-format off
wxBEGIN_EVENT_TABLE(J2534DriverDebugOptionsDialog, wxDialog)
    EVT_TOGGLEBUTTON(ID_FLUSHING, J2534DriverDebugOptionsDialog::OnToggleFlushing)
    EVT_UPDATE_UI(ID_FLUSHING, J2534DriverDebugOptionsDialog::OnUpdateFlushing)
    EVT_BUTTON(ID_OPEN_TEMP_FOLDER, J2534DriverDebugOptionsDialog::OnOpenTempFolder)
    EVT_UPDATE_UI(ID_FILE, J2534DriverDebugOptionsDialog::OnUpdateSpecificFile)
    EVT_BUTTON(ID_CHOOSE_FILE, J2534DriverDebugOptionsDialog::OnChooseFile)
    EVT_UPDATE_UI(ID_CHOOSE_FILE, J2534DriverDebugOptionsDialog::OnUpdateSpecificFile)
    EVT_BUTTON(wxID_OK, J2534DriverDebugOptionsDialog::OnSave)
wxEND_EVENT_TABLE()
// clang-format on

J2534DriverDebugOptionsDialog::J2534DriverDebugOptionsDialog(wxWindow* parent, wxWindowID id,
                                                             const wxString& caption, const wxPoint& pos,
                                                             const wxSize& size, long style) {
    // Set before Create so the style is in place from creation. Command events from the dialog's
    // controls then stop at this dialog instead of propagating to the frame.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style);
    CreateControls();
    // SetSizeHints fits the dialog to the sizer's minimum and makes that the smallest size
    // allowed, which replaces the 400x300 default size.
    if (GetSizer()) GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    // This runs last because it writes into the controls created above. It may also insert the
    // notice, which recomputes the size hints.
    LoadSettings();
}

J2534DriverDebugOptionsDialog::~J2534DriverDebugOptionsDialog() = default;

// A function rather than a constant, so the translation is looked up each time a dialog is
// constructed with the default caption.
wxString J2534DriverDebugOptionsDialog::DefaultCaption() {
    return wxGetTranslation("Korvane J2534 Pass-Thru Driver Debug Options");
}

// Builds the layout from the top down. First comes a row with the Off/On radios beside the warning
// and its two buttons. Then come the boxes for flags, output location and compatibility, and
// finally Save and Cancel. The defaults set here (off, automatic, no flushing, CAN FD off) stand
// unless LoadSettings overrides them.
void J2534DriverDebugOptionsDialog::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto* debugRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(debugRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* radios = new wxBoxSizer(wxVERTICAL);
    debugRow->Add(radios, 1, wxEXPAND | wxALL, 10);
    // wxRB_GROUP starts a group, so Off and On exclude each other.
    m_DebugOff = new wxRadioButton(this, ID_DEBUG_OFF, wxGetTranslation("Debugging Off"), wxDefaultPosition,
                                   wxDefaultSize, wxRB_GROUP);
    m_DebugOff->SetValue(true);
    radios->Add(m_DebugOff, 0, wxALL, 5);
    m_DebugOn = new wxRadioButton(this, ID_DEBUG_ON, wxGetTranslation("Debugging Enabled"));
    m_DebugOn->SetValue(false);
    radios->Add(m_DebugOn, 0, wxALL, 5);

    auto* warningColumn = new wxBoxSizer(wxVERTICAL);
    debugRow->Add(warningColumn, 0, wxALL, 5);
    auto* warning = new wxStaticText(
        this, wxID_STATIC,
        wxGetTranslation("Warning: enabling J2534 debug logging can slow down vehicle communications!"),
        wxDefaultPosition, wxDefaultSize, wxBORDER_THEME);
    warning->SetForegroundColour(wxColour(255, 0, 0));
    warning->SetBackgroundColour(wxColour(255, 255, 255));
    warningColumn->Add(warning, 0, wxALL, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    warningColumn->Add(buttons, 0, 0, 5);
    // This label lasts only until the first update-UI pass, when OnUpdateFlushing replaces it with
    // the ON/OFF text.
    m_FlushingButton = new wxToggleButton(this, ID_FLUSHING, wxGetTranslation("Flushing"));
    m_FlushingButton->SetValue(false);
    m_FlushingButton->SetToolTip(wxGetTranslation("Toggles data flushing on and off"));
    buttons->Add(m_FlushingButton, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* openTemp = new wxButton(this, ID_OPEN_TEMP_FOLDER, wxGetTranslation("Open Temp Folder"));
    buttons->Add(openTemp, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* flagsBox = new wxStaticBox(this, wxID_ANY, wxGetTranslation("Debug Flags"));
    auto* flagsSizer = new wxStaticBoxSizer(flagsBox, wxVERTICAL);
    top->Add(flagsSizer, 0, wxEXPAND | wxALL, 10);
    // Controls inside a static box are created with the box as their parent, as wxStaticBoxSizer
    // expects.
    flagsSizer->Add(new wxStaticText(flagsBox, wxID_STATIC,
                                     wxGetTranslation("Enter Korvane provided debug flags here (typically empty).")),
                    0, wxEXPAND | wxALL, 5);
    m_Flags = new wxTextCtrl(flagsBox, ID_FLAGS, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0);
    flagsSizer->Add(m_Flags, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* outputBox = new wxStaticBox(this, wxID_ANY, wxGetTranslation("Debug Output Location"));
    auto* outputSizer = new wxStaticBoxSizer(outputBox, wxVERTICAL);
    top->Add(outputSizer, 0, wxEXPAND | wxALL, 10);

    auto* automaticRow = new wxBoxSizer(wxHORIZONTAL);
    outputSizer->Add(automaticRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);
    // A new group, so the Automatic/Specific File pair is independent of the Off/On pair above.
    m_Automatic = new wxRadioButton(outputBox, ID_AUTOMATIC, wxGetTranslation("Automatic (Temp Folder) -- "),
                                    wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_Automatic->SetValue(true);
    automaticRow->Add(m_Automatic, 0, wxLEFT | wxTOP | wxBOTTOM, 5);
    automaticRow->Add(
        new wxStaticText(outputBox, wxID_STATIC,
                         wxGetTranslation("generates numbered files in the system temp folder, one for each newly\n"
                                          "opened device session starting with KVJ2534DLL_000.tr.\n"
                                          "Autogeneration stops after 1,000 files exist in the temp folder. Delete\n"
                                          "them to generate more files.")),
        0, wxALIGN_CENTER_VERTICAL | wxRIGHT | wxTOP | wxBOTTOM, 5);

    auto* specificRow = new wxBoxSizer(wxHORIZONTAL);
    outputSizer->Add(specificRow, 0, wxEXPAND | wxALL, 5);
    m_SpecificFile = new wxRadioButton(
        outputBox, ID_SPECIFIC_FILE,
        wxGetTranslation("Specific File -- always overwrites a specific file with each newly opened device session."));
    m_SpecificFile->SetValue(false);
    specificRow->Add(m_SpecificFile, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* fileRow = new wxBoxSizer(wxHORIZONTAL);
    outputSizer->Add(fileRow, 0, wxEXPAND | wxALL, 5);
    fileRow->Add(new wxStaticText(outputBox, wxID_STATIC, wxGetTranslation("File:")), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // A width hint of 250 pixels. The proportion of 1 given below lets the field grow with the row
    // when the dialog is resized.
    m_File = new wxTextCtrl(outputBox, ID_FILE, wxEmptyString, wxDefaultPosition, wxSize(250, -1), 0);
    fileRow->Add(m_File, 1, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 5);
    fileRow->Add(new wxButton(outputBox, ID_CHOOSE_FILE, wxGetTranslation("Choose File")), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* compatBox = new wxStaticBox(this, wxID_ANY, wxGetTranslation("Compatibility"));
    auto* compatSizer = new wxStaticBoxSizer(compatBox, wxVERTICAL);
    top->Add(compatSizer, 0, wxEXPAND | wxALL, 5);
    auto* compatRow = new wxBoxSizer(wxHORIZONTAL);
    compatSizer->Add(compatRow, 0, wxEXPAND | wxALL, 5);
    m_CanFd = new wxCheckBox(compatBox, ID_CAN_FD, wxGetTranslation("Enable CAN FD Compatibility Layer"));
    m_CanFd->SetValue(false);
    compatRow->Add(m_CanFd, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* stdButtons = new wxStdDialogButtonSizer;
    top->Add(stdButtons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    // Save carries wxID_OK so that OnSave runs and decides whether the dialog closes. Cancel has
    // no handler here and closes it with the default behaviour. Realize orders the buttons as the
    // platform expects.
    stdButtons->AddButton(new wxButton(this, wxID_OK, wxGetTranslation("&Save")));
    stdButtons->AddButton(new wxButton(this, wxID_CANCEL, wxGetTranslation("&Cancel")));
    stdButtons->Realize();
}

void J2534DriverDebugOptionsDialog::LoadSettings() {
    const DriverDebugSettings s = ReadDriverDebugSettings();
    // The notice comes before the loaded check, so it is shown whether or not any settings were
    // loaded.
    if (!s.foreignOwner.IsEmpty()) ShowForeignSettingsNotice(s.foreignOwner);
    // Without loaded settings, the defaults from CreateControls stay.
    if (!s.loaded) return;
    // Only true values are applied, since each default is already off. Selecting a radio clears
    // its partner in the same group.
    if (s.debuggingEnabled) m_DebugOn->SetValue(true);
    // Only the flag is set. OnUpdateFlushing brings the toggle button's state and label in line on
    // the next update-UI pass.
    if (s.flushing) m_Flushing = true;
    // A non-empty file selects Specific File and fills the field. An empty one keeps Automatic
    // with the field blank.
    if (!s.file.IsEmpty()) {
        m_SpecificFile->SetValue(true);
        m_File->SetValue(ToWx(s.file));
    }
    if (!s.flags.IsEmpty()) m_Flags->SetValue(ToWx(s.flags));
    if (s.canFd) m_CanFd->SetValue(true);
}

void J2534DriverDebugOptionsDialog::ShowForeignSettingsNotice(const PString& owner) {
    // Only then: the dialog's usual layout has no room kept for it.
    auto* notice = new wxStaticText(this, wxID_STATIC, ToWx(DescribeForeignDriverDebugSettings(owner)),
                                    wxDefaultPosition, wxDefaultSize, 0, kForeignSettingsNoticeName);
    notice->SetForegroundColour(wxColour(255, 0, 0));
    // The width is in DIPs and is scaled for the screen: 380 becomes 760 pixels at 200% scaling.
    notice->Wrap(FromDIP(kForeignSettingsNoticeWidth));
    // Index 0 places the notice above the debugging row.
    GetSizer()->Insert(0, notice, 0, wxEXPAND | wxALL, 10);
    // The constructor already fitted the dialog without the notice, so the size hints are
    // recomputed to make room for it.
    GetSizer()->SetSizeHints(this);
    Layout();
}

// Only the flag flips here. The button's pressed state and label follow in OnUpdateFlushing.
void J2534DriverDebugOptionsDialog::OnToggleFlushing(wxCommandEvent&) { m_Flushing = !m_Flushing; }

// This runs on every update-UI pass, so each change is applied only when it differs. Otherwise
// idle passes would keep relabelling and refitting the dialog.
void J2534DriverDebugOptionsDialog::OnUpdateFlushing(wxUpdateUIEvent&) {
    const wxString wanted = wxGetTranslation(m_Flushing ? "Flushing is ON" : "Flushing is OFF");
    // A settings file saying "Crash" sets flushing without a click; keep the
    // pressed look in step with the label.
    if (m_FlushingButton->GetValue() != m_Flushing) m_FlushingButton->SetValue(m_Flushing);
    if (m_FlushingButton->GetLabel() != wanted) {
        m_FlushingButton->SetLabel(wanted);
        // The new label may need a different width. Fit resizes the dialog around the button, and
        // Layout then repositions the controls.
        Fit();
        Layout();
    }
}

// Shared by the file field and the Choose File button. Both are enabled only while Specific File
// is selected; picking Automatic greys out both.
void J2534DriverDebugOptionsDialog::OnUpdateSpecificFile(wxUpdateUIEvent& event) {
    event.Enable(m_SpecificFile->GetValue());
}

void J2534DriverDebugOptionsDialog::OnChooseFile(wxCommandEvent&) {
    wxFileDialog dialog(this, wxGetTranslation("Open Korvane Techlog File"), wxEmptyString, wxEmptyString,
                        wxGetTranslation("Korvane Techlog Files (*.tr)|*.tr|All Files (*.*)|*.*||"), wxFD_OPEN);
    // Cancel leaves the field as it was.
    if (dialog.ShowModal() == wxID_OK) m_File->SetValue(dialog.GetPath());
}

void J2534DriverDebugOptionsDialog::OnOpenTempFolder(wxCommandEvent&) {
    // The file browser cannot be told to select a file portably, so a file
    // target opens the folder that holds it.
    const wxString target = ToWx(GetDriverDebugBrowseTarget());
    // A target ending in '/' is passed as a folder unchanged. Any other target loses its file
    // name, so a target of dir/trace.tr opens dir.
    LaunchFileBrowser(target.EndsWith("/") ? target : wxFileName(target).GetPath());
}

void J2534DriverDebugOptionsDialog::LaunchFileBrowser(const wxString& folder) {
    // The toolkit hands the path to the desktop's opener as one argument; no
    // shell ever parses it.
    wxLaunchDefaultApplication(folder);
}

// Collects every control into one choice and hands it to SaveDriverDebugChoice, which may ask its
// questions over this dialog. Calling event.Skip only on Saved lets wxDialog's own OK handling run
// and close the dialog with wxID_OK. On any other result the event is consumed and the dialog
// stays open.
void J2534DriverDebugOptionsDialog::OnSave(wxCommandEvent& event) {
    DriverDebugChoice choice;
    choice.debuggingEnabled = m_DebugOn->GetValue();
    // Flushing is taken from the flag, which the toggle handler keeps, rather than from the
    // button.
    choice.flushing = m_Flushing;
    choice.specificFile = m_SpecificFile->GetValue();
    // The file text is collected even when Automatic is selected; specificFile carries which of
    // the two was chosen.
    choice.file = FromWx(m_File->GetValue());
    choice.flags = FromWx(m_Flags->GetValue());
    choice.canFd = m_CanFd->GetValue();
    MessageBoxPrompter prompter(this);  // questions of Save over the dialog
    if (SaveDriverDebugChoice(choice, prompter) == DriverDebugSaveResult::Saved) event.Skip();
}
