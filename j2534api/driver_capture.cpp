// Debug capture of a device (see driver_capture.h).
#include "j2534api/driver_capture.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "app/operations/techlog.h"
#include "app/operations/techlog_capture.h"
#include "app/operations/version.h"
#include "dataports/dataport.h"
#include "device/qrxj2534.h"
#include "platform/safe_file.h"
#include "platform/temp_dir.h"

namespace kvj2534 {

namespace {

// The buffer of the device whose call is running on this thread, set and restored by
// ScopedTraceRouting; null outside any call.
thread_local DebugInfoBuffer* t_CallCapture = nullptr;

// The buffers of every capturing device, for trace lines from threads that
// run no call.  The process-wide trace sink is installed while it is not
// empty.
class TraceRouter {
public:
    // Made on first use; PrepareTraceRouting forces this before the registry exists, so the router
    // is destroyed after it.
    static TraceRouter& Instance() {
        static TraceRouter router;
        return router;
    }

    void Add(std::shared_ptr<DebugInfoBuffer> buffer) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Buffers.push_back(std::move(buffer));
        // The sink is installed only when the count goes from none to one, and removed only when
        // it returns to none.
        if (m_Buffers.size() == 1) SetDataPortTraceCallback(&TraceRouter::Sink, nullptr);
    }

    // Matching is by raw pointer; the buffer itself may live on in its DeviceCapture's shared
    // pointer.
    void Remove(const DebugInfoBuffer* buffer) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Buffers.erase(std::remove_if(m_Buffers.begin(), m_Buffers.end(),
                                       [&](const auto& b) { return b.get() == buffer; }),
                        m_Buffers.end());
        if (m_Buffers.empty()) SetDataPortTraceCallback(nullptr, nullptr);
    }

private:
    // A running call's buffer takes the line without the lock; otherwise the line is kept only
    // when exactly one device captures, and dropped with none or several.
    static void Sink(void*, const PChar* text) {
        if (t_CallCapture) {
            DebugInfoTraceSink(t_CallCapture, text);
            return;
        }
        TraceRouter& router = Instance();
        std::lock_guard<std::mutex> lock(router.m_Lock);
        if (router.m_Buffers.size() == 1) DebugInfoTraceSink(router.m_Buffers.front().get(), text);
    }

    std::mutex m_Lock;
    std::vector<std::shared_ptr<DebugInfoBuffer>> m_Buffers;
};

void HostMessageSink(void* buffer, uint32_t kind, const char* text, uint32_t length) {
    DebugInfoHostMessageSink(buffer, kind, reinterpret_cast<const uint8_t*>(text), length);
}

// The settings' flags text ("0x1F30") as session trace flags; the default
// set when there is none or it is not a number.
uint32_t TraceFlagsFrom(const PString& flags) {
    PString cleaned;
    // For "0x1F30" the hex digits after "0x" give 0x1F30; a failed parse or a value of 0 falls
    // back to the default request.
    if (flags.IsEmpty() || !CleanDriverDebugFlags(flags, &cleaned)) return QRX_TRACE_DEFAULT_REQUEST;
    bool failed = false;
    const unsigned long value = cleaned.AfterFirst("0x").ToULong(16, &failed);
    return failed || value == 0 ? QRX_TRACE_DEFAULT_REQUEST : static_cast<uint32_t>(value);
}

}  // namespace

void PrepareTraceRouting() { (void)TraceRouter::Instance(); }

PString ClaimNumberedTechlog(const PString& folder) {
    // Names are tried from 000 upward: with 000 and 001 present, 002 is returned. Any failure
    // other than "exists" ends the search with an empty path.
    for (unsigned n = 0; n < kMaxNumberedTechlogs; ++n) {
        const PString path = PString::Printf(kNumberedTechlogFormat, folder, n);
        const PFileStatus status = CreateNewFileExclusive(path);
        if (status == PFILE_OK) return path;
        if (status != PFILE_ERR_EXISTS) break;
    }
    return PString();
}

std::unique_ptr<DeviceCapture> DeviceCapture::Start(const DriverDebugSettings& settings) {
    if (!settings.debuggingEnabled) return nullptr;
    auto capture = std::make_unique<DeviceCapture>(Key());
    capture->m_Buffer = std::make_shared<DebugInfoBuffer>();
    capture->m_Buffer->SetEnabled(true);
    capture->m_Flushing = settings.flushing;
    capture->m_TraceFlags = TraceFlagsFrom(settings.flags);
    // The numbered file is created, empty, as soon as the device opens, not when it is first
    // written.
    capture->m_Target = settings.file.IsEmpty() ? ClaimNumberedTechlog(GetTempDirectory(true)) : settings.file;
    capture->m_Buffer->Append(VersionLine(), true);
    if (capture->m_Target.IsEmpty())
        capture->m_Buffer->Append(PString("No techlog file: no KVJ2534DLL_NNN.tr could be created."), true);
    // Registered last: from here, lines from threads of no call may land in this buffer when it is
    // the only one.
    TraceRouter::Instance().Add(capture->m_Buffer);
    return capture;
}

// Attach gave the session the raw buffer pointer, so the session must stop calling those sinks
// before this capture is destroyed.
DeviceCapture::~DeviceCapture() { TraceRouter::Instance().Remove(m_Buffer.get()); }

void DeviceCapture::Attach(QRXJ2534Class& session) {
    session.SetLogCallback(&DebugInfoTraceSink, m_Buffer.get(), m_TraceFlags);
    session.SetHostMessageCallback(&HostMessageSink, m_Buffer.get());
}

// Each write saves the whole buffer, not just what was added since the last one.
bool DeviceCapture::Write() {
    if (m_Target.IsEmpty()) return false;
    const PNarrowString text = m_Buffer->Get();
    return SaveTechlog(m_Target, reinterpret_cast<const uint8_t*>(text.c_str()), text.Length()) == PFILE_OK;
}

// The previous pointer is kept so an inner scope restores the outer device's routing; a null
// capture stops routing on this thread while it lasts.
ScopedTraceRouting::ScopedTraceRouting(DeviceCapture* capture) : m_Previous(t_CallCapture) {
    t_CallCapture = capture ? &capture->Buffer() : nullptr;
}

ScopedTraceRouting::~ScopedTraceRouting() { t_CallCapture = m_Previous; }

}  // namespace kvj2534
