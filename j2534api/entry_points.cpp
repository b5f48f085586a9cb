// The library's calls: arguments checked and converted, the handle looked
// up, then the device does the work (passthru_device.h).  The checks come in
// the order the session's own calls make them: required pointers and
// handles first, then the values.
#include <string>

#include "app/operations/driver_debug.h"
#include "j2534api/app_layout.h"
#include "j2534api/device_name.h"
#include "j2534api/driver_registry.h"
#include "j2534api/last_error.h"
#include "j2534api/passthru_api.h"
#include "j2534api/passthru_device.h"
#include "wire/j2534_constants.h"

using namespace j2534;

namespace kvj2534 {

namespace {

// The text every null-pointer failure in this file leaves, whichever argument was missing.
constexpr const char* kNullParameter = "NULL parameter passed to API.";

// Handles are 32-bit, so a wider value is refused before the cast rather than truncated: with a
// 64-bit unsigned long, 0x100000001 would otherwise become 1 and could name a live device. Callers
// turn null into InvalidDevice.
std::shared_ptr<PassThruDevice> FindDevice(unsigned long handle) {
    return FitsU32(handle) ? Registry::Instance().FindDevice(static_cast<uint32_t>(handle)) : nullptr;
}

// The same width rule for channel handles; because the lookup already refused wide values, callers
// may cast channelID to uint32_t without loss.
std::shared_ptr<PassThruDevice> FindChannel(unsigned long handle) {
    return FitsU32(handle) ? Registry::Instance().FindChannel(static_cast<uint32_t>(handle)) : nullptr;
}

long NullParameter() { return Fail(ERR_NULL_PARAMETER, kNullParameter); }
// No J2534 status names a time-out too long to hold.
long TimeoutTooLarge() { return Fail(ERR_FAILED, "Timeout does not fit in 32 bits."); }
// By the time this is returned, pNumMsgs has already been set to 0.
long CountTooLarge() { return Fail(ERR_EXCEEDED_LIMIT, "pNumMsgs does not fit in 32 bits."); }

}  // namespace

// pDeviceID is checked before anything is read or opened, and it is written only after the device
// is registered, so on any failure the application's variable is left as it was.
long Open(const void* pName, unsigned long* pDeviceID) {
    if (!pDeviceID) return NullParameter();
    const DeviceName name = DeviceNameFromArgument(pName);
    // Read once per open, through the code `kvhw driver-debug` uses.
    const DriverDebugSettings settings = ReadDriverDebugSettings();
    Registry& registry = Registry::Instance();
    // The handle is drawn before the device exists because PassThruDevice::Open takes it; if the
    // open fails, that number is never used again.
    const uint32_t handle = registry.NewHandle();
    std::shared_ptr<PassThruDevice> device;
    if (long status = PassThruDevice::Open(name, settings, handle, &device); status != STATUS_NOERROR) return status;
    registry.AddDevice(handle, device);
    *pDeviceID = handle;
    return STATUS_NOERROR;
}

// TakeDevice removes the handle before the device is closed, so lookups from other threads fail at
// once and a second Close of the same id finds nothing and returns InvalidDevice; a call already
// holding the device keeps it alive until it returns.
long Close(unsigned long deviceID) {
    std::shared_ptr<PassThruDevice> device =
        FitsU32(deviceID) ? Registry::Instance().TakeDevice(static_cast<uint32_t>(deviceID)) : nullptr;
    if (!device) return InvalidDevice();
    return device->Close();
}

long Connect(unsigned long deviceID, unsigned long protocolID, unsigned long flags, unsigned long baudRate,
             unsigned long* pChannelID) {
    // The device is checked before the channel pointer, so an unknown deviceID with a null
    // pChannelID reports ERR_INVALID_DEVICE_ID; each width check then maps to the status for its
    // own argument.
    std::shared_ptr<PassThruDevice> device = FindDevice(deviceID);
    if (!device) return InvalidDevice();
    if (!pChannelID) return NullParameter();
    if (!FitsU32(protocolID)) return Fail(ERR_INVALID_PROTOCOL_ID, "ProtocolID does not fit in 32 bits.");
    if (!FitsU32(flags)) return Fail(ERR_INVALID_FLAGS, "Flags do not fit in 32 bits.");
    if (!FitsU32(baudRate)) return Fail(ERR_INVALID_BAUDRATE, "BaudRate does not fit in 32 bits.");
    return device->Connect(static_cast<uint32_t>(protocolID), static_cast<uint32_t>(flags),
                           static_cast<uint32_t>(baudRate), pChannelID);
}

long Disconnect(unsigned long channelID) {
    std::shared_ptr<PassThruDevice> device = FindChannel(channelID);
    if (!device) return InvalidChannel();
    return device->Disconnect(static_cast<uint32_t>(channelID));
}

namespace {

// The checks ReadMsgs and WriteMsgs share, in the session's order: the
// count pointer (the count is taken and set to 0), the channel, the message
// pointer, then the numbers.  STATUS_NOERROR with the device when the call
// is to go on.
long CheckMessageCall(unsigned long channelID, const AppMsg* pMsg, unsigned long* pNumMsgs, unsigned long timeout,
                      unsigned long* count, std::shared_ptr<PassThruDevice>* device) {
    // The count is taken and zeroed before any other check, so every failure below still tells the
    // application that no message was read or written.
    if (!pNumMsgs) return NullParameter();
    *count = *pNumMsgs;
    *pNumMsgs = 0;
    *device = FindChannel(channelID);
    if (!*device) return InvalidChannel();
    if (!pMsg) return NullParameter();
    if (!FitsU32(*count)) return CountTooLarge();
    if (!FitsU32(timeout)) return TimeoutTooLarge();
    return STATUS_NOERROR;
}

}  // namespace

long ReadMsgs(unsigned long channelID, AppMsg* pMsg, unsigned long* pNumMsgs, unsigned long timeout) {
    unsigned long capacity = 0;
    std::shared_ptr<PassThruDevice> device;
    if (long s = CheckMessageCall(channelID, pMsg, pNumMsgs, timeout, &capacity, &device); s != STATUS_NOERROR)
        return s;
    // With every check passed, a zero capacity succeeds at once with *pNumMsgs at 0, and the
    // device is not asked.
    if (capacity == 0) return STATUS_NOERROR;
    return device->ReadMsgs(static_cast<uint32_t>(channelID), pMsg, static_cast<uint32_t>(capacity),
                            static_cast<uint32_t>(timeout), pNumMsgs);
}

long WriteMsgs(unsigned long channelID, const AppMsg* pMsg, unsigned long* pNumMsgs, unsigned long timeout) {
    unsigned long count = 0;
    std::shared_ptr<PassThruDevice> device;
    if (long s = CheckMessageCall(channelID, pMsg, pNumMsgs, timeout, &count, &device); s != STATUS_NOERROR)
        return s;
    // The same holds for a write of no messages.
    if (count == 0) return STATUS_NOERROR;
    return device->WriteMsgs(static_cast<uint32_t>(channelID), pMsg, static_cast<uint32_t>(count),
                             static_cast<uint32_t>(timeout), pNumMsgs);
}

long StartPeriodicMsg(unsigned long channelID, const AppMsg* pMsg, unsigned long* pMsgID, unsigned long interval) {
    std::shared_ptr<PassThruDevice> device = FindChannel(channelID);
    if (!device) return InvalidChannel();
    if (!pMsg || !pMsgID) return NullParameter();
    // The bounds are inclusive: 5 and 65535 are accepted, 4 is not; 65535 fits in 32 bits, so the
    // cast below keeps the value.
    if (interval < kMinPeriodicIntervalMs || interval > kMaxPeriodicIntervalMs)
        return Fail(ERR_INVALID_TIME_INTERVAL, "TimeInterval must be 5 to 65535 ms.");
    return device->StartPeriodicMsg(static_cast<uint32_t>(channelID), *pMsg, static_cast<uint32_t>(interval), pMsgID);
}

long StopPeriodicMsg(unsigned long channelID, unsigned long msgID) {
    std::shared_ptr<PassThruDevice> device = FindChannel(channelID);
    if (!device) return InvalidChannel();
    // msgID goes to the device at its full width; whether it names one of the channel's periodic
    // messages is for the device to decide.
    return device->StopPeriodicMsg(static_cast<uint32_t>(channelID), msgID);
}

long StartMsgFilter(unsigned long channelID, unsigned long filterType, const AppMsg* pMaskMsg,
                    const AppMsg* pPatternMsg, const AppMsg* pFlowControlMsg, unsigned long* pFilterID) {
    std::shared_ptr<PassThruDevice> device = FindChannel(channelID);
    if (!device) return InvalidChannel();
    // The session's text for a filter type it does not know.
    if (!FitsU32(filterType)) return Fail(ERR_FAILED, "Unsupported filter type.");
    // The mask, pattern and flow-control pointers are passed as given; this layer checks only the
    // channel and the width of the filter type.
    return device->StartMsgFilter(static_cast<uint32_t>(channelID), static_cast<uint32_t>(filterType), pMaskMsg,
                                  pPatternMsg, pFlowControlMsg, pFilterID);
}

long StopMsgFilter(unsigned long channelID, unsigned long filterID) {
    std::shared_ptr<PassThruDevice> device = FindChannel(channelID);
    if (!device) return InvalidChannel();
    return device->StopMsgFilter(static_cast<uint32_t>(channelID), filterID);
}

long SetProgrammingVoltage(unsigned long deviceID, unsigned long pinNumber, unsigned long voltage) {
    std::shared_ptr<PassThruDevice> device = FindDevice(deviceID);
    if (!device) return InvalidDevice();
    return device->SetProgrammingVoltage(pinNumber, voltage);
}

long ReadVersion(unsigned long deviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion) {
    std::shared_ptr<PassThruDevice> device = FindDevice(deviceID);
    if (!device) return InvalidDevice();
    return device->ReadVersion(pFirmwareVersion, pDllVersion, pApiVersion);
}

long Ioctl(unsigned long channelID, unsigned long ioctlID, void* pInput, void* pOutput) {
    // The id is checked before the handle, so an id wider than 32 bits gives ERR_INVALID_IOCTL_ID
    // whatever the handle.
    if (!FitsU32(ioctlID)) return Fail(ERR_INVALID_IOCTL_ID, "Unknown IOCTL.");
    const auto id = static_cast<uint32_t>(ioctlID);
    // Device and channel handles come from one counter, so the value names at most one of them;
    // the device is tried first, and the kind tells the device which one it got.
    if (std::shared_ptr<PassThruDevice> device = FindDevice(channelID))
        return device->Ioctl(HandleKind::Device, static_cast<uint32_t>(channelID), id, pInput, pOutput);
    if (std::shared_ptr<PassThruDevice> device = FindChannel(channelID))
        return device->Ioctl(HandleKind::Channel, static_cast<uint32_t>(channelID), id, pInput, pOutput);
    // When the handle names neither, the status follows the ioctl: the two voltage reads concern a
    // device, so Ioctl(99, READ_VBATT) on an unopened 99 gives ERR_INVALID_DEVICE_ID, and any
    // other id gives ERR_INVALID_CHANNEL_ID.
    return id == READ_VBATT || id == READ_PROG_VOLTAGE ? InvalidDevice() : InvalidChannel();
}

bool GetPeriodicTiming(unsigned long deviceID, PeriodicTiming* timing) {
    std::shared_ptr<PassThruDevice> device = FindDevice(deviceID);
    // No last-error text is set here; false alone reports an unknown handle.
    if (!device) return false;
    *timing = device->GetPeriodicTiming();
    return true;
}

long FailInternal(const char* call, const char* what) {
    // A null what becomes "internal error"; for example, call "PassThruOpen" with what "bad_alloc"
    // leaves "PassThruOpen() failed: bad_alloc", cut to 79 characters when stored.
    return Fail(ERR_FAILED, std::string(call) + "() failed: " + (what ? what : "internal error"));
}

}  // namespace kvj2534
