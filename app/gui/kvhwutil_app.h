// KvHwUtilApp: the application object.  It starts the program and owns the
// debug info buffer, which collects everything reported while debugging is
// enabled (output lines, device session logs, data-port trace) for a techlog.
#pragma once

#include <wx/app.h>
#include <wx/string.h>

#include <memory>

#include "app/operations/debug_info_buffer.h"
#include "app/operations/serial_port_lister.h"
#include "foundation/pstring.h"

class KvHwUtilFrame;
struct SimulatedDevices;

class KvHwUtilApp : public wxApp {
public:
    KvHwUtilApp();
    ~KvHwUtilApp() override;

    // Start-up: image handlers, the maximised main frame, then the question
    // about the J2534 driver's debug logging.  Always true.
    bool OnInit() override;

    // The debug info buffer (see DebugInfoBuffer), and the application's
    // names for what the techlog commands do with it.  Callable from any
    // thread.
    DebugInfoBuffer& DebugInfo() { return m_DebugInfo; }
    void AppendDebugInfo(const PString& text, bool addTimestamp) { m_DebugInfo.Append(text, addTimestamp); }
    bool IsDebuggingEnabled() { return m_DebugInfo.IsEnabled(); }
    void SetDebuggingEnabled(bool enabled);  // switches the capture sinks too
    void ClearDebugInfo() { m_DebugInfo.Clear(); }
    PNarrowString GetDebugInfo() { return m_DebugInfo.Get(); }

    KvHwUtilFrame* GetMainFrame() const { return m_MainFrame; }

    // `--simulate[=MODEL]` from the command line: a simulated device is
    // wanted (MODEL empty for the default one).
    bool IsSimulationRequested() const { return m_Simulate; }
    const wxString& GetSimulatedModel() const { return m_SimulatedModel; }
    // The serial ports the searches for older devices walk: the machine's,
    // or `--serial-ports LIST`, with any simulated serial device besides.
    const SerialPortLister& SerialPorts() const { return m_SerialPorts; }

    // `--device ID`: the J2534 identifier of the device the commands use
    // (empty: the first one found), checked as kvhw checks it.
    const PString& GetDeviceIdentifier() const { return m_DeviceIdentifier; }

    // Reads the program's own arguments; unknown ones are reported on stderr
    // and otherwise ignored, so a desktop launcher's extras never stop the
    // program.  A bad --device is reported (and shown once the window is up)
    // and the device search used instead.  Separate from OnInit so tests can
    // feed it.
    void ParseArguments(int argc, const wxArrayString& argv);
    // What was wrong with the arguments, empty when nothing.
    const std::string& GetArgumentError() const { return m_ArgumentError; }

private:
    DebugInfoBuffer m_DebugInfo;
    KvHwUtilFrame* m_MainFrame = nullptr;  // owned by wxWidgets

    bool m_Simulate = false;
    wxString m_SimulatedModel;
    PString m_DeviceIdentifier;
    std::string m_ArgumentError;
    SerialPortLister m_SerialPorts = MachineSerialPorts();
    // Plugged into the simulated USB bus, or served on a pty, while the
    // program runs.
    std::unique_ptr<SimulatedDevices> m_SimulatedDevices;
};

wxDECLARE_APP(KvHwUtilApp);

// The application object, or nullptr when the running wxApp is another one
// (some tests run the frame under their own).
KvHwUtilApp* GetKvHwUtilApp();

// Log sinks handed to device sessions and the data-port trace: both feed the
// debug info buffer (time-stamped) and never the output window.
void TraceTextSink(void* userData, const PChar* text);
void HostMessageSink(void* userData, uint32_t kind, const char* bytes, uint32_t length);
