// J2534DriverDebugOptionsDialog: shows and saves the debug settings of the
// maker's J2534 pass-thru driver.  Reading, checking and writing the settings
// is done by app/operations/driver_debug.h; the dialog only shows the result.
#pragma once

#include <wx/dialog.h>

#include "foundation/pstring.h"

class wxCheckBox;
class wxRadioButton;
class wxTextCtrl;
class wxToggleButton;
class wxUpdateUIEvent;

class J2534DriverDebugOptionsDialog : public wxDialog {
public:
    enum {
        ID_DIALOG = 10029,
        ID_DEBUG_OFF = 10000,
        ID_DEBUG_ON = 10001,
        ID_CAN_FD = 10002,
        ID_FLUSHING = 10030,
        ID_OPEN_TEMP_FOLDER = 10031,
        ID_FILE = 10032,
        ID_CHOOSE_FILE = 10033,
        ID_AUTOMATIC = 10034,
        ID_SPECIFIC_FILE = 10035,
        ID_FLAGS = 10036,
    };

    J2534DriverDebugOptionsDialog(wxWindow* parent, wxWindowID id = ID_DIALOG,
                                  const wxString& caption = DefaultCaption(),
                                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                                  long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER |
                                               wxTAB_TRAVERSAL);
    ~J2534DriverDebugOptionsDialog() override;

    static wxString DefaultCaption();

    // Window name of the red line shown above the controls when the settings
    // file belongs to another user and was ignored.
    static constexpr const char* kForeignSettingsNoticeName = "foreignSettingsNotice";

    bool IsFlushing() const { return m_Flushing; }

protected:
    // Starts the desktop's file browser on folder; tests replace it.
    virtual void LaunchFileBrowser(const wxString& folder);

private:
    static constexpr int kForeignSettingsNoticeWidth = 380;

    void CreateControls();
    void LoadSettings();
    void ShowForeignSettingsNotice(const PString& owner);

    void OnToggleFlushing(wxCommandEvent& event);
    void OnUpdateFlushing(wxUpdateUIEvent& event);
    void OnOpenTempFolder(wxCommandEvent& event);
    void OnUpdateSpecificFile(wxUpdateUIEvent& event);
    void OnChooseFile(wxCommandEvent& event);
    void OnSave(wxCommandEvent& event);

    bool m_Flushing = false;
    wxRadioButton* m_DebugOff = nullptr;
    wxRadioButton* m_DebugOn = nullptr;
    wxToggleButton* m_FlushingButton = nullptr;
    wxTextCtrl* m_Flags = nullptr;
    wxRadioButton* m_Automatic = nullptr;
    wxRadioButton* m_SpecificFile = nullptr;
    wxTextCtrl* m_File = nullptr;
    wxCheckBox* m_CanFd = nullptr;

    wxDECLARE_EVENT_TABLE();
};
