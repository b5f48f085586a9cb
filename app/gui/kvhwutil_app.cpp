// The application object: start-up and the debug info buffer.
#include "app/gui/kvhwutil_app.h"

#include <wx/image.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/gui/kvhwutil_frame.h"
#include "app/gui/window_manager.h"
#include "app/gui/wx_text.h"
#include "app/operations/driver_debug.h"
#include "app/operations/output_sink.h"
#include "app/operations/simulated_device.h"
#include "app/operations/techlog_capture.h"
#include "app/operations/translate.h"
#include "app/operations/version.h"
#include "device/j2534_identifier.h"
#include "foundation/ptime.h"

namespace {

constexpr const char* kDriverDebuggingQuestion =
    "You have enabled Korvane J2534 Pass-Thru driver debugging!\n\nThis can slow down vehicle communications.\n\n"
    "Do you want to disable it?";
constexpr const char* kDriverDebuggingCaption = "J2534 Debugging Warning";

// wxImage owns its handlers; one per type, however often start-up runs.
template <typename Handler>
void AddImageHandler(wxBitmapType type) {
    if (!wxImage::FindHandler(type)) wxImage::AddHandler(new Handler);
}

}  // namespace

KvHwUtilApp* GetKvHwUtilApp() { return dynamic_cast<KvHwUtilApp*>(wxApp::GetInstance()); }

KvHwUtilApp::KvHwUtilApp() = default;
KvHwUtilApp::~KvHwUtilApp() = default;

// Every parsed field is reset first, so a second call (as tests make) starts from the defaults.
// Later arguments override earlier ones of the same kind: "--simulate=A --simulate" leaves the
// model empty.
void KvHwUtilApp::ParseArguments(int argc, const wxArrayString& argv) {
    m_Simulate = false;
    m_SimulatedModel.clear();
    m_SerialPorts = MachineSerialPorts();
    m_DeviceIdentifier.Clear();
    m_ArgumentError.clear();
    // The count is clamped to the shorter of argc and argv, so a mismatched pair cannot index past
    // the array. Index 0, the program name, is skipped.
    const int count = std::min(argc, static_cast<int>(argv.size()));
    for (int i = 1; i < count; ++i) {
        const wxString& arg = argv[i];
        wxString value;
        if (arg == "--simulate") {
            m_Simulate = true;
            m_SimulatedModel.clear();
        } else if (arg.StartsWith("--simulate=", &value)) {
            m_Simulate = true;
            m_SimulatedModel = value;
        } else if (arg == "--serial-ports" || arg.StartsWith("--serial-ports=", &value)) {
            // The two-word form takes the next argument as its value and advances i past it. At
            // the end of the list the value is empty and is still handed to the parser.
            if (arg == "--serial-ports") value = i + 1 < count ? argv[++i] : wxString();
            PStringArray names;
            std::string error;
            // On failure the earlier setting stays in effect: the machine's ports, or a previous
            // valid --serial-ports.
            if (ParseSerialPortList(std::string(value.utf8_str()), &names, &error)) {
                m_SerialPorts = FixedSerialPorts(std::move(names));
            } else {
                std::fprintf(stderr, "kvhwutil: ignoring --serial-ports: %s\n", error.c_str());
            }
        } else if (arg == "--device" || arg.StartsWith("--device=", &value)) {
            // Same two-word handling as --serial-ports. An empty value is checked like any other.
            if (arg == "--device") value = i + 1 < count ? argv[++i] : wxString();
            const PString identifier = FromWx(value);
            PString why;
            // Only an identifier that passes the check is stored, so a bad one leaves the earlier
            // value (normally empty, meaning the device search). Each bad --device overwrites
            // m_ArgumentError, so OnInit shows only the last one.
            if (CheckJ2534DataPortIdentifier(identifier, &why)) {
                m_DeviceIdentifier = identifier;
            } else {
                m_ArgumentError = "bad --device " + std::string(value.utf8_str()) + ": " + why.ToStdString() +
                                  " (accepted forms: " + kJ2534IdentifierForms + "); the first device found is used";
                std::fprintf(stderr, "kvhwutil: %s\n", m_ArgumentError.c_str());
            }
        } else {
            // An unknown argument is reported and skipped; parsing goes on with the next one.
            std::fprintf(stderr,
                         "kvhwutil: ignoring unknown argument %s (usage: kvhwutil [--simulate[=MODEL]] [--device ID] "
                         "[--serial-ports LIST])\n",
                         static_cast<const char*>(arg.utf8_str()));
        }
    }
}

// Order matters here: the translator is set before any _() text is built, and the arguments are
// parsed before m_Simulate is read.
bool KvHwUtilApp::OnInit() {
    SetTranslator(&TranslateWithWx);
    ParseArguments(argc, argv.GetArguments());
    std::string simulationError;
    if (m_Simulate) {
        // Plugged in before the frame exists, so the first device command
        // already finds it through the ordinary search.
        m_SimulatedDevices = std::make_unique<SimulatedDevices>();
        // A failed attach is written to stderr now and shown in a message box once the frame
        // exists. Start-up goes on either way.
        if (!AttachSimulatedDevices(std::string(m_SimulatedModel.utf8_str()), SimulatedUsbTransport::Bulk,
                                    m_SimulatedDevices.get(), &simulationError))
            std::fprintf(stderr, "kvhwutil: %s\n", simulationError.c_str());
        // The simulated serial device's path is added to the port list, so serial searches reach
        // it along with the machine's ports or the --serial-ports list.
        if (m_SimulatedDevices->serial)
            m_SerialPorts = SerialPortsWith(m_SerialPorts, PStringArray{PString(m_SimulatedDevices->serial->Path())});
    }

    // The image handlers are registered before the frame and its icon are created.
    AddImageHandler<wxXPMHandler>(wxBITMAP_TYPE_XPM);
    AddImageHandler<wxPNGHandler>(wxBITMAP_TYPE_PNG);
    AddImageHandler<wxJPEGHandler>(wxBITMAP_TYPE_JPEG);
    AddImageHandler<wxGIFHandler>(wxBITMAP_TYPE_GIF);

    m_MainFrame = new KvHwUtilFrame(nullptr, KvHwUtilFrame::ID_FRAME, _(kProductName), wxDefaultPosition,
                                    wxSize(800, 600),
                                    wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxMAXIMIZE_BOX |
                                        wxRESIZE_BORDER);
    SetTopWindow(m_MainFrame);
    m_MainFrame->Maximize(true);
    m_MainFrame->Show(true);
    // Maximising is the window manager's job; on a display without one (a
    // bare X server such as Xvfb) the request is not carried out, so the
    // frame takes the work area itself.
    if (!HasWindowManager()) m_MainFrame->SetSize(wxGetClientDisplayRect());
    // Both error boxes wait until the frame is shown so they can be parented to it. Each box is
    // modal and appears in turn.
    if (!simulationError.empty())
        wxMessageBox(wxString::FromUTF8(simulationError.c_str()), _("Simulated device"), wxOK | wxCENTRE | wxICON_ERROR,
                     m_MainFrame);
    if (!m_ArgumentError.empty())
        wxMessageBox(wxString::FromUTF8(m_ArgumentError.c_str()), _("Device"), wxOK | wxCENTRE | wxICON_ERROR,
                     m_MainFrame);
    // Until a command finds its device, the status bar says how it will.
    if (!m_DeviceIdentifier.IsEmpty())
        m_MainFrame->ShowDeviceInUse(ToWx(m_DeviceIdentifier));
    else if (m_SimulatedDevices)
        m_MainFrame->ShowDeviceInUse(_("the simulated device (--simulate)"));
    else
        m_MainFrame->ShowDeviceInUse(_("the first one found"));

    // This question comes after the error boxes. Answering Yes runs the same handler as the Debug
    // menu item, with a default-constructed event.
    if (IsDriverDebuggingEnabled()) {
        const int answer = wxMessageBox(_(kDriverDebuggingQuestion), _(kDriverDebuggingCaption),
                                        wxYES_NO | wxICON_EXCLAMATION, m_MainFrame);
        if (answer == wxYES) {
            wxCommandEvent event;
            m_MainFrame->OnJ2534DriverDebugging(event);
        }
    }
    // Returns true even after simulation or argument errors, so the program still runs.
    return true;
}

// The sinks the GUI's sessions are given: they find the buffer through the
// application object, so a session never holds a pointer into it.
void TraceTextSink(void*, const PChar* text) {
    // Under another wxApp, GetKvHwUtilApp is null and the text is dropped.
    if (KvHwUtilApp* app = GetKvHwUtilApp()) DebugInfoTraceSink(&app->DebugInfo(), text);
}

void HostMessageSink(void*, uint32_t kind, const char* bytes, uint32_t length) {
    // The bytes are passed to the buffer as unsigned, with the length unchanged.
    if (KvHwUtilApp* app = GetKvHwUtilApp())
        DebugInfoHostMessageSink(&app->DebugInfo(), kind, reinterpret_cast<const uint8_t*>(bytes), length);
}
