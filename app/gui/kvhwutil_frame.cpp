// The main window: construction, the output window and its flush, docking,
// about and exit.  Command handlers of the other topics live in frame_*.cpp.
#include "app/gui/kvhwutil_frame.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/display.h>
#include <wx/fontenum.h>
#include <wx/menu.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/statusbr.h>
#include <wx/thread.h>
#include <wx/stc/stc.h>

#include "app/gui/frame_io.h"
#include "app/gui/kvhwutil_app.h"
#include "app/gui/wx_text.h"
#include "app/operations/version.h"
#include "foundation/ptime.h"
#include "resources/kvhwutil.xpm"

namespace {

constexpr int kOutputFontPoints = 9;
// The output window's face; where it is not installed (Linux) another
// fixed-width face keeps the columns of dumps aligned.
constexpr const char* kOutputFontFace = "Consolas";
// These faces are tried in order, and only when kOutputFontFace is not installed. The first valid
// one wins.
constexpr const char* kFallbackFontFaces[] = {"Monospace", "DejaVu Sans Mono", "Liberation Mono"};

constexpr const char* kMakerNotice = "Copyright (C) Korvane. All rights reserved.";
constexpr const char* kMakerWebAddress = "https://www.korvane.com";

wxString ChooseOutputFontFace() {
    if (wxFontEnumerator::IsValidFacename(kOutputFontFace)) return kOutputFontFace;
    for (const char* face : kFallbackFontFaces) {
        if (wxFontEnumerator::IsValidFacename(face)) return face;
    }
    return wxString();  // the toolkit's teletype family
}

// The button is parented to the static box, as wxStaticBoxSizer expects of its controls, and gets
// a 5-pixel border on every side.
wxButton* AddButton(wxStaticBoxSizer* box, wxWindowID id, const wxString& label) {
    auto* button = new wxButton(box->GetStaticBox(), id, label, wxDefaultPosition, wxDefaultSize, 0);
    box->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    return button;
}

}  // namespace

// clang-format off
wxBEGIN_EVENT_TABLE(KvHwUtilFrame, wxFrame)
    EVT_MENU(ID_MENU_EXIT, KvHwUtilFrame::OnFileExit)
    EVT_MENU(ID_MENU_ENABLE_DEBUGGING, KvHwUtilFrame::OnEnableDebugging)
    EVT_UPDATE_UI(ID_MENU_ENABLE_DEBUGGING, KvHwUtilFrame::OnUpdateEnableDebugging)
    EVT_MENU(ID_MENU_SAVE_TECHLOG, KvHwUtilFrame::OnSaveTechlog)
    EVT_MENU(ID_MENU_CLEAR_DEBUG_INFO, KvHwUtilFrame::OnClearDebugInfo)
    EVT_MENU(ID_MENU_J2534_DRIVER_DEBUGGING, KvHwUtilFrame::OnJ2534DriverDebugging)
    EVT_MENU(ID_MENU_DOCK_LEFT, KvHwUtilFrame::OnDockLeft)
    EVT_MENU(ID_MENU_DOCK_RIGHT, KvHwUtilFrame::OnDockRight)
    EVT_MENU(ID_MENU_DOCK_TOP, KvHwUtilFrame::OnDockTop)
    EVT_MENU(ID_MENU_DOCK_BOTTOM, KvHwUtilFrame::OnDockBottom)
    EVT_MENU(ID_MENU_DOCK_TOP_LEFT, KvHwUtilFrame::OnDockTopLeft)
    EVT_MENU(ID_MENU_DOCK_TOP_RIGHT, KvHwUtilFrame::OnDockTopRight)
    EVT_MENU(ID_MENU_DOCK_BOTTOM_LEFT, KvHwUtilFrame::OnDockBottomLeft)
    EVT_MENU(ID_MENU_DOCK_BOTTOM_RIGHT, KvHwUtilFrame::OnDockBottomRight)
    EVT_MENU(ID_MENU_ABOUT, KvHwUtilFrame::OnAbout)
    EVT_BUTTON(ID_CLEAR_OUTPUT, KvHwUtilFrame::OnClearOutput)
    EVT_BUTTON(ID_FLASH_FIRMWARE, KvHwUtilFrame::OnFlashFirmware)
    EVT_BUTTON(ID_READ_FIRMWARE_VERSION, KvHwUtilFrame::OnReadFirmwareVersion)
    EVT_BUTTON(ID_DUMP_OBD_INFO, KvHwUtilFrame::OnDumpObdInfo)
    EVT_BUTTON(ID_READ_PORT_VOLTAGES, KvHwUtilFrame::OnReadPortVoltages)
    EVT_BUTTON(ID_CONFIGURE_SENSORS, KvHwUtilFrame::OnConfigureSensors)
    EVT_BUTTON(ID_DIAGNOSTICS, KvHwUtilFrame::OnDiagnostics)
wxEND_EVENT_TABLE()
// clang-format on

KvHwUtilFrame::KvHwUtilFrame(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style)
    : m_Clock([] { return GetLocalTimeMs(); }),
      m_OutputSink(std::make_unique<FrameOutputSink>(*this)),
      m_Prompter(std::make_unique<MessageBoxPrompter>(this)),
      m_ShowAboutBox([](const wxAboutDialogInfo& info) { wxAboutBox(info, nullptr); }) {
    // Two-step creation: the members above are initialised before the native window exists. Create
    // must come before the icon, menus, status bar and controls are attached.
    wxFrame::Create(parent, id, caption, pos, size, style);
    SetIcon(ProgramIcon());
    // The timer delivers its events to the frame. The Bind, limited to the timer's id, turns each
    // tick into FlushIfDue.
    m_FlushTimer.SetOwner(this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { FlushIfDue(); }, m_FlushTimer.GetId());
    CreateMenus();
    auto* statusBar = new wxStatusBar(this, ID_STATUSBAR, wxSTB_SIZEGRIP | wxBORDER_NONE);
    // Field 1 holds the ShowDeviceInUse text. Field 0 stays free for the menu help strings, which
    // wxFrame shows there.
    statusBar->SetFieldsCount(2);
    SetStatusBar(statusBar);
    CreateControls();
    Centre(wxBOTH);
    // Must follow CreateControls, which creates m_OutputWindow.
    ConfigureOutputWindow();
    // At this point m_LastFlushMs is still 0, so FlushDelayMs is 0 and the timer is armed for 1
    // ms. The next line then restarts the interval, so when the timer fires FlushIfDue waits out
    // about 199 ms more before the version line appears.
    AppendOutput(ToWx(VersionLine()));
    m_LastFlushMs = m_Clock();
}

void KvHwUtilFrame::CreateMenus() {
    auto* menuBar = new wxMenuBar;

    auto* fileMenu = new wxMenu;
    // Exit goes through OnFileExit, which closes the frame in a way handlers may veto.
    fileMenu->Append(ID_MENU_EXIT, _("E&xit\tAlt+F4"), _("Exits the techlog viewer application"), wxITEM_NORMAL);
    menuBar->Append(fileMenu, _("&File"));

    auto* debugMenu = new wxMenu;
    // A check item whose tick is set by OnUpdateEnableDebugging from the application's buffer each
    // time the menu updates.
    debugMenu->Append(ID_MENU_ENABLE_DEBUGGING, _("&Enable Debugging"), wxEmptyString, wxITEM_CHECK);
    debugMenu->Append(ID_MENU_SAVE_TECHLOG, _("&Save Techlog"), wxEmptyString, wxITEM_NORMAL);
    debugMenu->Append(ID_MENU_CLEAR_DEBUG_INFO, _("&Clear Debug Info"), wxEmptyString, wxITEM_NORMAL);
    debugMenu->AppendSeparator();
    debugMenu->Append(ID_MENU_J2534_DRIVER_DEBUGGING, _("&J2534 Driver Debugging"), wxEmptyString, wxITEM_NORMAL);
    menuBar->Append(debugMenu, _("&Debug"));

    auto* windowMenu = new wxMenu;
    // Each dock item reaches a DockTo call through the event table.
    windowMenu->Append(ID_MENU_DOCK_LEFT, _("Dock &Left"), _("Docks the window to the left side of the screen"));
    windowMenu->Append(ID_MENU_DOCK_RIGHT, _("Dock &Right"), _("Docks the window to the right side of the screen"));
    windowMenu->Append(ID_MENU_DOCK_TOP, _("Dock &Top"), _("Docks the window to the top side of the screen"));
    windowMenu->Append(ID_MENU_DOCK_BOTTOM, _("Dock &Bottom"), _("Docks the window to the bottom side of the screen"));
    windowMenu->Append(ID_MENU_DOCK_TOP_LEFT, _("Dock Top-L&eft"),
                       _("Docks the window to the top-left side of the screen"));
    windowMenu->Append(ID_MENU_DOCK_TOP_RIGHT, _("Dock Top-R&ight"),
                       _("Docks the window to the top-right side of the screen"));
    windowMenu->Append(ID_MENU_DOCK_BOTTOM_LEFT, _("Dock Bottom-Le&ft"),
                       _("Docks the window to the bottom-left side of the screen"));
    windowMenu->Append(ID_MENU_DOCK_BOTTOM_RIGHT, _("Dock Bottom-Ri&ght"),
                       _("Docks the window to the bottom-rightside of the screen"));
    menuBar->Append(windowMenu, _("&Window"));

    auto* helpMenu = new wxMenu;
    helpMenu->Append(ID_MENU_ABOUT, _("&About"), _("Shows copyright and other information about this software"));
    menuBar->Append(helpMenu, _("&Help"));

    SetMenuBar(menuBar);
}

void KvHwUtilFrame::CreateControls() {
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    SetSizer(frameSizer);

    auto* panel = new wxPanel(this, ID_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_SUNKEN);
    frameSizer->Add(panel, 1, wxEXPAND, 5);
    auto* panelSizer = new wxBoxSizer(wxHORIZONTAL);
    panel->SetSizer(panelSizer);

    // Output window group: 10 of the 18 parts of the width.
    auto* outputBox = new wxStaticBoxSizer(new wxStaticBox(panel, wxID_ANY, _("Output Window")), wxVERTICAL);
    // The proportions 10 and 8 split the free width: with 1800 pixels the output group gets 1000
    // and the notebook 800, before borders.
    panelSizer->Add(outputBox, 10, wxEXPAND | wxALL, 5);
    auto* clearRow = new wxBoxSizer(wxHORIZONTAL);
    outputBox->Add(clearRow, 0, wxEXPAND, 5);
    auto* clearButton =
        new wxButton(outputBox->GetStaticBox(), ID_CLEAR_OUTPUT, _("Clear"), wxDefaultPosition, wxDefaultSize, 0);
    clearRow->Add(clearButton, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT | wxTOP, 5);
    // Parented to the static box, like the Clear button.
    m_OutputWindow = new wxStyledTextCtrl(outputBox->GetStaticBox(), ID_OUTPUT, wxDefaultPosition, wxDefaultSize,
                                          wxBORDER_SUNKEN);
    outputBox->Add(m_OutputWindow, 1, wxEXPAND | wxALL, 5);

    // Notebook of command buttons: the other 8 parts.
    m_Notebook = new wxNotebook(panel, ID_NOTEBOOK, wxDefaultPosition, wxDefaultSize, 0);
    panelSizer->Add(m_Notebook, 8, wxEXPAND, 5);

    auto* firmwarePage = new wxScrolledWindow(m_Notebook, ID_FIRMWARE_PAGE, wxDefaultPosition, wxSize(400, 100),
                                              wxHSCROLL | wxVSCROLL | wxBORDER_SUNKEN);
    // Horizontal scrolling moves 1 pixel per unit and vertical 100 pixels per unit. The zero unit
    // counts are replaced when FitInside sets the virtual size.
    firmwarePage->SetScrollbars(1, 100, 0, 0);
    auto* firmwareSizer = new wxBoxSizer(wxVERTICAL);
    auto* firmwareBox =
        new wxStaticBoxSizer(new wxStaticBox(firmwarePage, wxID_ANY, _("Firmware Operations")), wxHORIZONTAL);
    firmwareSizer->Add(firmwareBox, 0, wxEXPAND | wxALL, 5);
    AddButton(firmwareBox, ID_FLASH_FIRMWARE, _("Flash Firmware"));
    AddButton(firmwareBox, ID_READ_FIRMWARE_VERSION, _("Read Firmware Version"));
    auto* debugBox = new wxStaticBoxSizer(new wxStaticBox(firmwarePage, wxID_ANY, _("Debug Operations")), wxHORIZONTAL);
    firmwareSizer->Add(debugBox, 0, wxEXPAND | wxALL, 5);
    AddButton(debugBox, ID_DUMP_OBD_INFO, _("Dump OBD-II Info"));
    AddButton(debugBox, ID_READ_PORT_VOLTAGES, _("Read Port Voltages"));
    firmwarePage->SetSizer(firmwareSizer);
    // The scrolled area takes the sizer's minimum size, so scrollbars appear only when the page is
    // smaller than its buttons.
    firmwarePage->FitInside();
    m_Notebook->AddPage(firmwarePage, _("Firmware"), false);

    auto* pindralPage = new wxScrolledWindow(m_Notebook, ID_PINDRAL_PAGE, wxDefaultPosition, wxSize(100, 100),
                                             wxHSCROLL | wxVSCROLL | wxBORDER_SUNKEN);
    // Here both directions scroll one pixel per unit.
    pindralPage->SetScrollbars(1, 1, 0, 0);
    auto* pindralSizer = new wxBoxSizer(wxVERTICAL);
    auto* configurationBox =
        new wxStaticBoxSizer(new wxStaticBox(pindralPage, wxID_ANY, _("Configuration")), wxHORIZONTAL);
    pindralSizer->Add(configurationBox, 0, wxEXPAND | wxALL, 5);
    AddButton(configurationBox, ID_CONFIGURE_SENSORS, _("Configure Sensors"));
    AddButton(configurationBox, ID_DIAGNOSTICS, _("Diagnostics"));
    pindralPage->SetSizer(pindralSizer);
    pindralPage->FitInside();
    m_Notebook->AddPage(pindralPage, _("Pindral"), false);
}

void KvHwUtilFrame::ConfigureOutputWindow() {
    // The control stays read-only except inside FlushOutput and OnClearOutput, which lift the flag
    // around their edits.
    m_OutputWindow->SetReadOnly(true);
    // Nobody listens to modification events of the output window, and each
    // one would copy the inserted text into an event: a flush of many lines
    // is cheaper without them.
    m_OutputWindow->SetModEventMask(0);
    // Width 0 hides margin 1, so text starts at the control's left edge.
    m_OutputWindow->SetMarginWidth(1, 0);
    const wxFont& normal = *wxNORMAL_FONT;
    // Only the family, size and face are set here. Style, weight and underline follow the normal
    // GUI font, and an empty face lets the toolkit pick a teletype face.
    wxFont font(kOutputFontPoints, wxFONTFAMILY_TELETYPE, normal.GetStyle(), normal.GetWeight(),
                normal.GetUnderlined(), ChooseOutputFontFace());
    m_OutputWindow->StyleSetFont(wxSTC_STYLE_DEFAULT, font);
    // Text is drawn in style 0, which copied the default style when the
    // control was created; without this the new font would not show.
    m_OutputWindow->StyleClearAll();
}

void KvHwUtilFrame::SetClock(LocalClockFn clock) {
    // A null clock brings back the local clock. m_LastFlushMs is re-read from the new clock
    // because a time from the old clock would make FlushDelayMs meaningless.
    m_Clock = clock ? std::move(clock) : LocalClockFn([] { return GetLocalTimeMs(); });
    m_LastFlushMs = m_Clock();
}

void KvHwUtilFrame::AppendOutput(const wxString& message) {
    // The pending output is not locked; worker threads report through the
    // log sinks instead.
    wxASSERT_MSG(wxIsMainThread(), "AppendOutput called off the GUI thread");
    // The line is stamped here, so it goes to the debug info with addTimestamp false and is not
    // stamped twice.
    const PString line = FormatOutputLine(FromWx(message), m_Clock());
    if (KvHwUtilApp* app = GetKvHwUtilApp()) app->AppendDebugInfo(line, false);
    // m_PendingOutput is the only state shared with FlushOutput. It is unlocked, which is why the
    // assertion above requires the GUI thread.
    m_PendingOutput += ToWx(line);
    ScheduleFlush();
}

int64_t KvHwUtilFrame::FlushDelayMs() const {
    // Example with 200 ms: last flush at 1000, now 1150 gives 50; now 1250 gives 0; now 900 (clock
    // set back) gives 0.
    const int64_t elapsed = m_Clock() - m_LastFlushMs;
    if (elapsed < 0 || elapsed >= kFlushIntervalMs) return 0;
    return kFlushIntervalMs - elapsed;
}

void KvHwUtilFrame::ScheduleFlush() {
    // A running timer already covers the new text. Restarting it on every append would keep
    // pushing the flush back while output keeps arriving.
    if (m_FlushTimer.IsRunning()) return;
    // At least 1 ms: the flush belongs to the event loop, after the handler
    // that is reporting has returned or yielded.
    m_FlushTimer.StartOnce(static_cast<int>(std::max<int64_t>(1, FlushDelayMs())));
}

void KvHwUtilFrame::FlushIfDue() {
    // With nothing pending, the tick does nothing and the timer is not re-armed.
    if (m_PendingOutput.empty()) return;
    if (FlushDelayMs() > 0) {
        // The timer ran early by the frame's clock (rounding, or a test's
        // fixed clock): wait out the rest.
        ScheduleFlush();
        return;
    }
    FlushOutput();
    // Only timer flushes restart the interval. A direct FlushOutput leaves m_LastFlushMs alone, so
    // the next append may flush after just 1 ms.
    m_LastFlushMs = m_Clock();
}

void KvHwUtilFrame::FlushOutput() {
    // After a direct call the pending text is gone, so a later tick would find nothing to show.
    m_FlushTimer.Stop();  // nothing is left for it
    if (m_PendingOutput.empty()) return;
    wxStyledTextCtrl* output = m_OutputWindow;
    // Anchor and caret rather than selection start and end: that keeps the
    // direction of the user's selection, and restoring them this way does
    // not scroll, so the view stays at the end of the output.
    const int anchor = output->GetAnchor();
    const int caret = output->GetCurrentPos();
    output->SetReadOnly(false);
    // The second DocumentEnd moves the caret to the new end and scrolls there. The caret and
    // anchor are then put back without scrolling.
    output->DocumentEnd();
    output->AppendText(m_PendingOutput);
    output->DocumentEnd();
    output->SetReadOnly(true);
    // Caret first, as an empty selection: setting the anchor while the caret
    // is still at the end would select everything up to the end, and on GTK
    // every new selection is copied to the primary selection.
    output->SetEmptySelection(caret);
    // When anchor equals caret there was no selection, and only the caret is restored.
    if (anchor != caret) output->SetAnchor(anchor);
    m_PendingOutput.clear();
    // Repaints the control with the appended text.
    output->Refresh();
}

void KvHwUtilFrame::OnClearOutput(wxCommandEvent&) {
    // Pending text stays: it is shown at the next flush.
    m_OutputWindow->SetReadOnly(false);
    // Only the shown text is removed. m_PendingOutput and the debug info keep theirs.
    m_OutputWindow->ClearAll();
    m_OutputWindow->SetReadOnly(true);
}

// false sends a close event that handlers may veto, rather than forcing the frame to be destroyed.
void KvHwUtilFrame::OnFileExit(wxCommandEvent&) { Close(false); }

void KvHwUtilFrame::OnUpdateEnableDebugging(wxUpdateUIEvent& event) {
    KvHwUtilApp* app = GetKvHwUtilApp();
    // The item is ticked only when the application object exists and its buffer is enabled. Under
    // another wxApp it stays unticked.
    event.Check(app && app->IsDebuggingEnabled());
}

void KvHwUtilFrame::DockTo(int xHalves, int yHalves, bool halfWidth, bool halfHeight) {
    // The frame leaves the maximised state first, so the size and position below apply to a normal
    // window.
    if (IsMaximized()) Maximize(false);
    int x = 0, y = 0, w = 0, h = 0;
    wxClientDisplayRect(&x, &y, &w, &h);
    // Example with a 1920x1040 work area at (0,0): bottom-right gives x 960, y 520 and size
    // 960x520. An odd width loses one pixel to the integer halving.
    SetSize(x + xHalves * (w / 2), y + yHalves * (h / 2), halfWidth ? w / 2 : w, halfHeight ? h / 2 : h, wxSIZE_AUTO);
}

// The first two arguments pick the half along each axis. The flags halve width and height: Right
// is (1,0) at half width and full height.
void KvHwUtilFrame::OnDockLeft(wxCommandEvent&) { DockTo(0, 0, true, false); }
void KvHwUtilFrame::OnDockRight(wxCommandEvent&) { DockTo(1, 0, true, false); }
void KvHwUtilFrame::OnDockTop(wxCommandEvent&) { DockTo(0, 0, false, true); }
void KvHwUtilFrame::OnDockBottom(wxCommandEvent&) { DockTo(0, 1, false, true); }
void KvHwUtilFrame::OnDockTopLeft(wxCommandEvent&) { DockTo(0, 0, true, true); }
void KvHwUtilFrame::OnDockTopRight(wxCommandEvent&) { DockTo(1, 0, true, true); }
void KvHwUtilFrame::OnDockBottomLeft(wxCommandEvent&) { DockTo(0, 1, true, true); }
void KvHwUtilFrame::OnDockBottomRight(wxCommandEvent&) { DockTo(1, 1, true, true); }

// Built from the XPM data compiled into the program; MakeAboutInfo uses it too.
wxIcon KvHwUtilFrame::ProgramIcon() { return wxIcon(kvhwutil_xpm); }

wxAboutDialogInfo KvHwUtilFrame::MakeAboutInfo() {
    wxAboutDialogInfo info;
    info.SetName(_(kProductName));
    info.SetVersion(ToWx(VersionString()), wxString());
    info.SetCopyright(_(kMakerNotice));
    info.SetWebSite(kMakerWebAddress, _(kMakerWebAddress));
    info.SetIcon(ProgramIcon());
    return info;
}

// Goes through m_ShowAboutBox, which defaults to wxAboutBox with no parent, so tests can capture
// the info instead.
void KvHwUtilFrame::OnAbout(wxCommandEvent&) { m_ShowAboutBox(MakeAboutInfo()); }

void KvHwUtilFrame::ShowDeviceInUse(const wxString& description) {
    const wxString text = wxString::Format(_("Device: %s"), description);
    // The text is written only when it changes, so repeated calls with the same device cause no
    // redraw. Without a status bar nothing happens. Example: "the first one found" shows as
    // "Device: the first one found".
    if (GetStatusBar() && GetStatusBar()->GetStatusText(1) != text) SetStatusText(text, 1);
}

