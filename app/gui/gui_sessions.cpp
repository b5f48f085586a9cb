#include "app/gui/gui_sessions.h"

#include "app/gui/kvhwutil_app.h"
#include "device/qrxj2534.h"

SessionFactory MakeGuiSessionFactory() {
    return [] {
        auto session = std::make_unique<QRXJ2534Class>();
        session->SetLogCallback(TraceTextSink, nullptr, QRX_TRACE_DEFAULT_REQUEST);
        session->SetHostMessageCallback(HostMessageSink, nullptr);
        return session;
    };
}

SessionFactory MakeQuietGuiSessionFactory() {
    return [] { return std::make_unique<QRXJ2534Class>(); };
}
