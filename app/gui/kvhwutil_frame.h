// KvHwUtilFrame: the main window.  Output window on the left, the notebook
// of command buttons on the right, and the menus.  Every command of the
// program starts from a handler here; the handler bodies of the device,
// vehicle, sensor, driver-debug and techlog commands live in their own files
// (frame_<topic>.cpp), so each can be written without touching this one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include <wx/aboutdlg.h>
#include <wx/frame.h>
#include <wx/icon.h>
#include <wx/timer.h>

#include "app/operations/output_sink.h"

class wxStyledTextCtrl;
class wxNotebook;
class wxUpdateUIEvent;

class KvHwUtilFrame : public wxFrame {
public:
    enum {
        ID_FRAME = 10000,
        ID_STATUSBAR = 10001,
        ID_MENU_EXIT = 10002,
        ID_OUTPUT = 10003,
        ID_DUMP_OBD_INFO = 10004,
        ID_READ_PORT_VOLTAGES = 10005,
        ID_READ_FIRMWARE_VERSION = 10006,
        ID_PINDRAL_PAGE = 10007,
        ID_PANEL = 10008,
        ID_DIAGNOSTICS = 10009,
        ID_CLEAR_OUTPUT = 10011,
        ID_CONFIGURE_SENSORS = 10014,
        ID_NOTEBOOK = 10018,
        ID_MENU_J2534_DRIVER_DEBUGGING = 10028,
        ID_MENU_ABOUT = 10136,
        ID_MENU_DOCK_LEFT = 10137,
        ID_MENU_DOCK_RIGHT = 10138,
        ID_MENU_DOCK_TOP = 10139,
        ID_MENU_DOCK_BOTTOM = 10140,
        ID_MENU_DOCK_TOP_LEFT = 10141,
        ID_MENU_DOCK_TOP_RIGHT = 10142,
        ID_MENU_DOCK_BOTTOM_LEFT = 10143,
        ID_MENU_DOCK_BOTTOM_RIGHT = 10144,
        ID_MENU_ENABLE_DEBUGGING = 10169,
        ID_MENU_SAVE_TECHLOG = 10170,
        ID_MENU_CLEAR_DEBUG_INFO = 10171,
        ID_FIRMWARE_PAGE = 10173,
        ID_FLASH_FIRMWARE = 10202,
    };

    // Output is shown at most this often, so a command that reports many
    // lines does not repaint the text control for each one.  The flush runs
    // from a one-shot timer that AppendOutput arms, so an idle window wakes
    // for nothing.
    static constexpr int64_t kFlushIntervalMs = 200;

    KvHwUtilFrame(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                  long style);

    // The one way every command writes to the output window: stamps the
    // message, records it in the debug info and queues it for the next flush.
    // GUI thread only.
    void AppendOutput(const wxString& message);

    // The frame's OutputSink and Prompter for operations-layer commands.
    OutputSink& Output() { return *m_OutputSink; }
    Prompter& Prompts() { return *m_Prompter; }

    wxStyledTextCtrl* GetOutputWindow() const { return m_OutputWindow; }
    wxNotebook* GetNotebook() const { return m_Notebook; }
    // Text queued and not yet shown.
    const wxString& GetPendingOutput() const { return m_PendingOutput; }
    // Shows the pending output now, keeping the user's caret and selection.
    void FlushOutput();
    // What the flush timer does when it fires: flushes if an interval has
    // passed since the last flush by the frame's clock, else waits out the
    // rest of it.  Public so tests can drive it with their own clock.
    void FlushIfDue();
    // A flush is waiting for its timer; false whenever nothing is pending.
    bool IsFlushScheduled() const { return m_FlushTimer.IsRunning(); }

    // The clock of time stamps and of the flush interval; tests fix it.
    void SetClock(LocalClockFn clock);

    // ---- handlers (event table order) ----
    void OnFileExit(wxCommandEvent& event);
    void OnEnableDebugging(wxCommandEvent& event);          // frame_techlog*.cpp
    void OnUpdateEnableDebugging(wxUpdateUIEvent& event);
    void OnSaveTechlog(wxCommandEvent& event);              // frame_techlog*.cpp
    void OnClearDebugInfo(wxCommandEvent& event);           // frame_techlog*.cpp
    void OnJ2534DriverDebugging(wxCommandEvent& event);     // frame_driver_debug.cpp
    void OnDockLeft(wxCommandEvent& event);
    void OnDockRight(wxCommandEvent& event);
    void OnDockTop(wxCommandEvent& event);
    void OnDockBottom(wxCommandEvent& event);
    void OnDockTopLeft(wxCommandEvent& event);
    void OnDockTopRight(wxCommandEvent& event);
    void OnDockBottomLeft(wxCommandEvent& event);
    void OnDockBottomRight(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnClearOutput(wxCommandEvent& event);
    void OnFlashFirmware(wxCommandEvent& event);            // frame_firmware.cpp
    void OnReadFirmwareVersion(wxCommandEvent& event);      // frame_firmware.cpp
    void OnDumpObdInfo(wxCommandEvent& event);              // frame_obd*.cpp
    void OnReadPortVoltages(wxCommandEvent& event);         // frame_port_voltages.cpp
    void OnConfigureSensors(wxCommandEvent& event);         // frame_sensors*.cpp
    void OnDiagnostics(wxCommandEvent& event);              // frame_sensors*.cpp

    // The second field of the status bar: "Device: " and what is used, the
    // identifier given with --device, or the device an operation found.
    void ShowDeviceInUse(const wxString& description);

    // Shows the about box; tests replace it to look at what would be shown.
    using AboutBoxFn = std::function<void(const wxAboutDialogInfo& info)>;
    void SetAboutBoxFunction(AboutBoxFn show) { m_ShowAboutBox = std::move(show); }
    static wxAboutDialogInfo MakeAboutInfo();
    // The program's icon (resources/kvhwutil.xpm, drawn by scripts/make-icon).
    static wxIcon ProgramIcon();

private:
    void CreateMenus();
    void CreateControls();
    void ConfigureOutputWindow();
    // Moves to a half or quarter of the primary display's work area: the
    // origin is offset by xHalves / yHalves half widths / heights.
    void DockTo(int xHalves, int yHalves, bool halfWidth, bool halfHeight);
    // Arms the flush timer for the rest of the current interval, unless armed.
    void ScheduleFlush();
    // Milliseconds left of the interval that began at the last flush; a
    // clock set back counts as elapsed, or the output would stall until it
    // caught up again.
    int64_t FlushDelayMs() const;

    wxStyledTextCtrl* m_OutputWindow = nullptr;
    wxNotebook* m_Notebook = nullptr;
    wxString m_PendingOutput;
    LocalClockFn m_Clock;
    int64_t m_LastFlushMs = 0;
    wxTimer m_FlushTimer;
    std::unique_ptr<OutputSink> m_OutputSink;
    std::unique_ptr<Prompter> m_Prompter;
    AboutBoxFn m_ShowAboutBox;

    wxDECLARE_EVENT_TABLE();
};

// The progress callback Flash Firmware hands the reflash and the legacy
// upload; context: the wxProgressDialog.  Pulses below a fraction of 0.001,
// shows the bar from then on, dispatches pending events; false once the
// dialog's Cancel was pressed.
bool ReflashProgressCallback(double fraction, void* context);

