// Debug capture of one device, as the driver debug settings ask: the
// session log, the device's host messages and the data-port trace of its
// calls go into a debug info buffer, written as a techlog when the device is
// closed (and after every call while flushing is on).
//
// Where it goes: the settings' specific file, else the first free numbered
// file KVJ2534DLL_000.tr ... KVJ2534DLL_999.tr in the temporary folder,
// claimed when the device is opened (created exclusively, so two devices or
// two programs never share one and a planted link is never followed); once
// all 1,000 exist nothing is written.  Each write is a new file renamed over
// the target.
//
// The data-port trace is one process-wide sink, so the capture routes it:
// a line belongs to the device whose call is running on the thread that
// traced it (ScopedTraceRouting); a line from a thread of no call (a USB
// port's read worker) goes to the only capturing device, or nowhere when
// several are capturing and it cannot be told whose it is.
#pragma once

#include <cstdint>
#include <memory>

#include "app/operations/debug_info_buffer.h"
#include "app/operations/driver_debug.h"
#include "foundation/pstring.h"

class QRXJ2534Class;

namespace kvj2534 {

inline constexpr unsigned kMaxNumberedTechlogs = 1000;
inline constexpr const char* kNumberedTechlogFormat = "%sKVJ2534DLL_%03u.tr";

class DeviceCapture {
public:
    // Null when the settings leave debugging off.
    static std::unique_ptr<DeviceCapture> Start(const DriverDebugSettings& settings);
    ~DeviceCapture();
    DeviceCapture(const DeviceCapture&) = delete;
    DeviceCapture& operator=(const DeviceCapture&) = delete;

    // Installs the session log and host-message sinks on the session, with
    // the settings' debug flags as trace flags (the default set without).
    void Attach(QRXJ2534Class& session);
    bool Flushing() const { return m_Flushing; }
    // Empty when no file could be claimed.
    const PString& Target() const { return m_Target; }
    DebugInfoBuffer& Buffer() { return *m_Buffer; }
    // Writes everything captured so far; false when there is no target or
    // the write failed (nothing else can be done about it from here).
    bool Write();

private:
    // Only Start makes captures: the constructor needs this private key.
    struct Key {
        explicit Key() = default;
    };

public:
    explicit DeviceCapture(Key) {}

private:
    std::shared_ptr<DebugInfoBuffer> m_Buffer;
    PString m_Target;
    bool m_Flushing = false;
    uint32_t m_TraceFlags = 0;
};

// While alive, data-port trace lines traced on this thread go to capture
// (null: none).  Nests.
class ScopedTraceRouting {
public:
    explicit ScopedTraceRouting(DeviceCapture* capture);
    ~ScopedTraceRouting();
    ScopedTraceRouting(const ScopedTraceRouting&) = delete;
    ScopedTraceRouting& operator=(const ScopedTraceRouting&) = delete;

private:
    DebugInfoBuffer* m_Previous;
};

// Makes the process-wide trace routing now.  The registry calls it before
// it is made itself, so the routing outlives the devices the registry closes
// when the library is unloaded.
void PrepareTraceRouting();

// The first KVJ2534DLL_NNN.tr in folder (with its trailing separator) that
// can be created; empty when all are taken or the folder refuses.
PString ClaimNumberedTechlog(const PString& folder);

}  // namespace kvj2534
