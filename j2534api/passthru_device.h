// One device opened through the library: its own device session, the
// simulated device behind it when one was asked for, the channels, filters
// and periodic messages the application started, and the debug capture.
//
// Every call takes the device's call lock (a FairMutex), so calls on one
// device run one at a time whichever threads they come from; calls on
// different devices share nothing but the registry.  The periodic-message
// thread takes the same lock for each send.
//
// Split by concern:
//   passthru_device.cpp    open, close, calls' frame, version, voltage
//   passthru_messages.cpp  channels, reads, writes, filters, periodic messages
//   passthru_ioctl.cpp     PassThruIoctl and its structure conversions
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/operations/driver_debug.h"
#include "device/j2534_messages.h"
#include "j2534api/device_name.h"
#include "j2534api/driver_capture.h"
#include "j2534api/fair_mutex.h"
#include "j2534api/passthru_api.h"
#include "j2534api/periodic_scheduler.h"

class QRXJ2534Class;
class SimulatedDevice;

namespace kvj2534 {

// ---- Limits and timing -----------------------------------------------------
inline constexpr uint32_t kMinPeriodicIntervalMs = 5;
inline constexpr uint32_t kMaxPeriodicIntervalMs = 65535;
inline constexpr size_t kMaxPeriodicPerChannel = 10;
// A read that waits is carried out in slices of at most this long, with the
// call lock released between them, so a write from another thread or a due
// periodic message waits for one slice at most ...
inline constexpr uint32_t kReadSliceMs = 50;
// ... and while periodic messages run, for this long, which bounds their jitter.
inline constexpr uint32_t kReadSliceWithPeriodicMs = 5;
// Messages converted per request to the session: bounds what a wild count
// can make the library allocate.
inline constexpr uint32_t kMessageBatch = 64;

// What Ioctl's ChannelID named.
enum class HandleKind { Device, Channel };

// Timing of the periodic messages sent so far (for measurements).
struct PeriodicTiming {
    uint64_t sends = 0;
    double meanLateMs = 0;
    double maxLateMs = 0;
};

class PassThruDevice : public std::enable_shared_from_this<PassThruDevice> {
public:
    // Opens the named device with the settings read for this open; on
    // failure the status, with the last-error text set.  The handle is the
    // device's id for the application.
    static long Open(const DeviceName& name, const DriverDebugSettings& settings, uint32_t handle,
                     std::shared_ptr<PassThruDevice>* device);
private:
    // Only Open makes devices: the constructor needs this private key.
    struct Key {
        explicit Key() = default;
    };

public:
    PassThruDevice(Key, uint32_t handle, const DriverDebugSettings& settings);
    ~PassThruDevice();
    PassThruDevice(const PassThruDevice&) = delete;
    PassThruDevice& operator=(const PassThruDevice&) = delete;

    // Ends everything: periodic messages, channels, the session, the
    // simulated device; writes the capture.  Once only; calls waiting on the
    // lock then find the device closed.
    long Close();

    long Connect(uint32_t protocolID, uint32_t flags, uint32_t baudRate, unsigned long* pChannelID);
    long Disconnect(uint32_t channel);
    long ReadMsgs(uint32_t channel, AppMsg* pMsg, uint32_t capacity, uint32_t timeout, unsigned long* pNumMsgs);
    long WriteMsgs(uint32_t channel, const AppMsg* pMsg, uint32_t count, uint32_t timeout, unsigned long* pNumMsgs);
    long StartPeriodicMsg(uint32_t channel, const AppMsg& msg, uint32_t intervalMs, unsigned long* pMsgID);
    long StopPeriodicMsg(uint32_t channel, unsigned long msgID);
    long StartMsgFilter(uint32_t channel, uint32_t filterType, const AppMsg* pMask, const AppMsg* pPattern,
                        const AppMsg* pFlowControl, unsigned long* pFilterID);
    long StopMsgFilter(uint32_t channel, unsigned long filterID);
    long SetProgrammingVoltage(unsigned long pinNumber, unsigned long voltage);
    long ReadVersion(char* pFirmwareVersion, char* pDllVersion, char* pApiVersion);
    long Ioctl(HandleKind kind, uint32_t handle, uint32_t ioctlID, void* pInput, void* pOutput);

    uint32_t Handle() const { return m_Handle; }
    PeriodicTiming GetPeriodicTiming();

private:
    struct FilterRecord {
        uint32_t handle = 0;
        uint32_t deviceFilterId = 0;
        uint32_t type = 0;
        bool hasFlowControl = false;
        PASSTHRU_MSG mask{}, pattern{}, flowControl{};  // as the device was given them
    };
    struct ChannelRecord {
        uint32_t handle = 0;
        uint32_t deviceChannelId = 0;
        uint32_t appProtocolId = 0;
        uint32_t deviceProtocolId = 0;  // differs under the CAN FD compatibility layer
        std::vector<std::unique_ptr<FilterRecord>> filters;  // in the order started
    };
    struct PeriodicRecord {
        uint32_t handle = 0;
        uint32_t channel = 0;
        PASSTHRU_MSG msg{};
    };

    // The frame of every call: the call lock, the trace routing of the
    // capture, the closed check, and, for the application's calls, the
    // capture's flush afterwards.
    class Call;

    ChannelRecord* FindChannelRecord(uint32_t channel);
    // The session with its last error description emptied, so that what it
    // holds after the call is about that call.
    QRXJ2534Class& FreshSession();
    // The session's answer to one call: on failure the session's description
    // (or, when it has none, the device's own text) becomes the last error.
    long SessionResult(long status);
    // A failure the library finds itself: the text and "<call>() returning
    // <status>." go to the session log, the text becomes the last error.
    long FailCall(const char* call, long status, const char* text);
    // The application's message for the device: converted, the protocol id
    // translated for the channel.  ERR_INVALID_MSG when it does not convert.
    long ConvertForDevice(const ChannelRecord& channel, const AppMsg& in, PASSTHRU_MSG* out);
    void ConvertForApp(const ChannelRecord& channel, const PASSTHRU_MSG& in, AppMsg* out) const;
    uint32_t DeviceProtocolFor(uint32_t appProtocolId) const;
    bool IsSetConfigOverride(uint32_t parameter) const;
    long ReadSlice(ChannelRecord& channel, AppMsg* pMsg, uint32_t want, uint32_t timeout, uint32_t* got);
    long StartFilterOnDevice(const ChannelRecord& channel, FilterRecord& filter);
    void ForgetChannel(uint32_t channel);
    void SendPeriodic(uint32_t id, PeriodicScheduler::Clock::time_point due);
    long IoctlConfig(uint32_t target, uint32_t ioctlID, const ChannelRecord* channel, void* pInput);
    long IoctlVoltage(uint32_t ioctlID, void* pOutput);
    long IoctlMessages(uint32_t target, const ChannelRecord& channel, void* pInput, void* pOutput);
    long IoctlByteArrays(uint32_t target, uint32_t ioctlID, void* pInput, void* pOutput);

    const uint32_t m_Handle;
    FairMutex m_CallLock;
    bool m_Closed = false;
    bool m_CanFd = false;  // the CAN FD compatibility layer of the settings
    std::unique_ptr<DeviceCapture> m_Capture;
    std::unique_ptr<SimulatedDevice> m_Simulated;
    std::unique_ptr<QRXJ2534Class> m_Session;
    uint32_t m_SessionDeviceId = 0;
    std::vector<std::unique_ptr<ChannelRecord>> m_Channels;
    std::vector<std::unique_ptr<PeriodicRecord>> m_Periodic;
    std::vector<PASSTHRU_MSG> m_Scratch;  // kMessageBatch messages for reads and writes
    PeriodicTiming m_Timing;
    PeriodicScheduler m_Scheduler;
};

// The periodic-message timing of an open device (measurements and tests);
// false for a handle that is not an open device.
bool GetPeriodicTiming(unsigned long deviceID, PeriodicTiming* timing);

class PassThruDevice::Call {
public:
    explicit Call(PassThruDevice& device, bool applicationCall = true)
        : m_Device(device), m_Flush(applicationCall), m_Lock(device.m_CallLock), m_Routing(device.m_Capture.get()) {}
    ~Call() {
        if (m_Flush && m_Device.m_Capture && m_Device.m_Capture->Flushing()) m_Device.m_Capture->Write();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // A call that got the lock after Close: the application's handle is gone.
    bool Closed() const { return m_Device.m_Closed; }
    // The channel's record; null when it is not (or no longer) one of the device's.
    ChannelRecord* Channel(uint32_t channel) const {
        return m_Device.m_Closed ? nullptr : m_Device.FindChannelRecord(channel);
    }

private:
    PassThruDevice& m_Device;
    const bool m_Flush;
    std::lock_guard<FairMutex> m_Lock;
    ScopedTraceRouting m_Routing;
};

}  // namespace kvj2534
