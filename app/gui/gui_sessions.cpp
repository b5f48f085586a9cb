#include "app/gui/gui_sessions.h"

#include <wx/string.h>

#include "app/gui/frame_io.h"
#include "app/gui/kvhwutil_app.h"
#include "app/gui/kvhwutil_frame.h"
#include "app/gui/wx_text.h"
#include "device/j2534_identifier.h"
#include "device/qrxj2534.h"

namespace {

// Longest wait of a GUI session between two chances for the window to
// repaint and flush its output: well under the 200 ms flush interval.
constexpr uint32_t kRepaintSliceMs = 50;

// A device session of the GUI.  Every operation runs on the GUI thread and
// waits for its device inside the session; the wait callback lets the window
// catch up in between (see LetWindowsCatchUp) and names the device in use in
// the status bar once the session has found it.
class GuiSession : public QRXJ2534Class {
public:
    GuiSession() {
        m_Wait.maxSliceMs = kRepaintSliceMs;
        m_Wait.callback = &GuiSession::OnWait;
        m_Wait.context = this;
        SetWaitCallback(&m_Wait);
    }
    // Still connected here (the base class closes the port after this), so a
    // short operation that never waited long names its device too.
    ~GuiSession() override { ShowDeviceInUse(); }

private:
    static int OnWait(int, PWaitControl* control) {
        static_cast<GuiSession*>(control->context)->ShowDeviceInUse();
        LetWindowsCatchUp();
        return 0;
    }

    void ShowDeviceInUse() {
        if (!IsDataPortOpen()) return;
        // During the search a port is only a candidate; a device that told
        // its name (or was opened the J2534 way) is the one in use.
        if (!IsDeviceOpen() && ProductName.IsEmpty()) return;
        KvHwUtilApp* app = GetKvHwUtilApp();
        KvHwUtilFrame* frame = app ? app->GetMainFrame() : nullptr;
        if (!frame) return;
        const PString where = J2534IdentifierForDataPort(GetDataPortIdentifier());
        PString name = Latin1ToWide(ProductName.view());
        if (!SerialNumber.IsEmpty()) name += PString::Printf(" (S/N %s)", Latin1ToWide(SerialNumber.view()));
        if (name.IsEmpty()) name = where;
        else if (!where.IsEmpty()) name += PString::Printf(" on %s", where);
        frame->ShowDeviceInUse(ToWx(name));
    }

    PWaitControl m_Wait;
};

}  // namespace

SessionFactory MakeGuiSessionFactory() {
    return [] {
        std::unique_ptr<QRXJ2534Class> session = std::make_unique<GuiSession>();
        session->SetLogCallback(TraceTextSink, nullptr, QRX_TRACE_DEFAULT_REQUEST);
        session->SetHostMessageCallback(HostMessageSink, nullptr);
        return session;
    };
}

SessionFactory MakeQuietGuiSessionFactory() {
    return [] { return std::make_unique<QRXJ2534Class>(); };
}
