// The fourteen exported functions.  Each forwards to its kvj2534 function
// inside an exception barrier: a C caller cannot unwind a C++ exception, so
// anything thrown (an allocation failing, say) becomes ERR_FAILED with a
// last-error text instead.
#include <exception>
#include <new>

#include "j2534api/passthru_api.h"
// Last: its constants are macros (see passthru_api.h).
#include "include/kvj2534/j2534.h"

namespace {

using kvj2534::AppByteArray;
using kvj2534::AppConfig;
using kvj2534::AppConfigList;
using kvj2534::AppMsg;

// The mirrors must be the public layouts exactly, since the application's
// memory is read through them.
#define KV_SAME_FIELD(app, pub, field) \
    static_assert(offsetof(app, field) == offsetof(pub, field) && sizeof(app::field) == sizeof(pub::field))
// Each static_assert fails the build if a library mirror type differs from its public structure in
// size, or in any field's offset or size. The exports depend on this: they reinterpret the
// application's buffers in place as the mirror types and never convert them.
static_assert(sizeof(AppMsg) == sizeof(PASSTHRU_MSG));
KV_SAME_FIELD(AppMsg, PASSTHRU_MSG, ProtocolID);
KV_SAME_FIELD(AppMsg, PASSTHRU_MSG, RxStatus);
KV_SAME_FIELD(AppMsg, PASSTHRU_MSG, TxFlags);
KV_SAME_FIELD(AppMsg, PASSTHRU_MSG, Timestamp);
KV_SAME_FIELD(AppMsg, PASSTHRU_MSG, DataSize);
KV_SAME_FIELD(AppMsg, PASSTHRU_MSG, ExtraDataIndex);
KV_SAME_FIELD(AppMsg, PASSTHRU_MSG, Data);
static_assert(sizeof(AppConfig) == sizeof(SCONFIG));
KV_SAME_FIELD(AppConfig, SCONFIG, Parameter);
KV_SAME_FIELD(AppConfig, SCONFIG, Value);
static_assert(sizeof(AppConfigList) == sizeof(SCONFIG_LIST));
KV_SAME_FIELD(AppConfigList, SCONFIG_LIST, NumOfParams);
KV_SAME_FIELD(AppConfigList, SCONFIG_LIST, ConfigPtr);
static_assert(sizeof(AppByteArray) == sizeof(SBYTE_ARRAY));
KV_SAME_FIELD(AppByteArray, SBYTE_ARRAY, NumOfBytes);
KV_SAME_FIELD(AppByteArray, SBYTE_ARRAY, BytePtr);
// The text and message-data sizes are tied to the public constants as well, so a buffer length the
// library uses under either name is the length the application's structures declare.
static_assert(kvj2534::kAppTextSize == KVJ2534_TEXT_SIZE && kvj2534::kAppMsgDataSize == KVJ2534_MSG_DATA_SIZE);
#undef KV_SAME_FIELD

// Runs one forwarded call and returns its status unchanged when nothing is thrown. Otherwise
// FailInternal receives the export's name and a text, and its result goes back to the C caller.
// The final catch-all means nothing can leave this function, so the noexcept promise holds at the
// C boundary.
template <typename Call>
long Guarded(const char* name, Call&& call) noexcept {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return kvj2534::FailInternal(name, "Out of memory.");
    } catch (const std::exception& e) {
        return kvj2534::FailInternal(name, e.what());
    } catch (...) {
        // A thrown value not derived from std::exception has no message to pass on, so a fixed
        // text is used.
        return kvj2534::FailInternal(name, "Internal error.");
    }
}

// Views a public message as the library's mirror type without copying, relying on the layout
// checks above. It yields const, so it suits only messages the callee reads.
const AppMsg* Msg(const PASSTHRU_MSG* msg) { return reinterpret_cast<const AppMsg*>(msg); }

}  // namespace

extern "C" {

// Each export captures its arguments by reference in a lambda that Guarded runs before returning,
// so the references never outlive the call.
long PassThruOpen(void* pName, unsigned long* pDeviceID) {
    return Guarded("PassThruOpen", [&] { return kvj2534::Open(pName, pDeviceID); });
}

long PassThruClose(unsigned long DeviceID) {
    return Guarded("PassThruClose", [&] { return kvj2534::Close(DeviceID); });
}

long PassThruConnect(unsigned long DeviceID, unsigned long ProtocolID, unsigned long Flags, unsigned long BaudRate,
                     unsigned long* pChannelID) {
    return Guarded("PassThruConnect",
                   [&] { return kvj2534::Connect(DeviceID, ProtocolID, Flags, BaudRate, pChannelID); });
}

long PassThruDisconnect(unsigned long ChannelID) {
    return Guarded("PassThruDisconnect", [&] { return kvj2534::Disconnect(ChannelID); });
}

// ReadMsgs fills the application's array, so the pointer is cast to a non-const AppMsg here rather
// than through Msg, which yields a const view.
long PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs, unsigned long Timeout) {
    return Guarded("PassThruReadMsgs", [&] {
        return kvj2534::ReadMsgs(ChannelID, reinterpret_cast<AppMsg*>(pMsg), pNumMsgs, Timeout);
    });
}

long PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pNumMsgs, unsigned long Timeout) {
    return Guarded("PassThruWriteMsgs",
                   [&] { return kvj2534::WriteMsgs(ChannelID, Msg(pMsg), pNumMsgs, Timeout); });
}

long PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG* pMsg, unsigned long* pMsgID,
                              unsigned long TimeInterval) {
    return Guarded("PassThruStartPeriodicMsg",
                   [&] { return kvj2534::StartPeriodicMsg(ChannelID, Msg(pMsg), pMsgID, TimeInterval); });
}

long PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID) {
    return Guarded("PassThruStopPeriodicMsg", [&] { return kvj2534::StopPeriodicMsg(ChannelID, MsgID); });
}

// All three message pointers go through Msg as they are, so a null mask, pattern or flow-control
// message reaches StartMsgFilter as null and is judged there.
long PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType, PASSTHRU_MSG* pMaskMsg,
                            PASSTHRU_MSG* pPatternMsg, PASSTHRU_MSG* pFlowControlMsg, unsigned long* pFilterID) {
    return Guarded("PassThruStartMsgFilter", [&] {
        return kvj2534::StartMsgFilter(ChannelID, FilterType, Msg(pMaskMsg), Msg(pPatternMsg), Msg(pFlowControlMsg),
                                       pFilterID);
    });
}

long PassThruStopMsgFilter(unsigned long ChannelID, unsigned long FilterID) {
    return Guarded("PassThruStopMsgFilter", [&] { return kvj2534::StopMsgFilter(ChannelID, FilterID); });
}

long PassThruSetProgrammingVoltage(unsigned long DeviceID, unsigned long PinNumber, unsigned long Voltage) {
    return Guarded("PassThruSetProgrammingVoltage",
                   [&] { return kvj2534::SetProgrammingVoltage(DeviceID, PinNumber, Voltage); });
}

long PassThruReadVersion(unsigned long DeviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion) {
    return Guarded("PassThruReadVersion",
                   [&] { return kvj2534::ReadVersion(DeviceID, pFirmwareVersion, pDllVersion, pApiVersion); });
}

// Reading the last error is guarded like every other call, so an exception while copying the text
// still comes back as a status.
long PassThruGetLastError(char* pErrorDescription) {
    return Guarded("PassThruGetLastError", [&] { return kvj2534::GetLastError(pErrorDescription); });
}

// pInput and pOutput stay untyped here; how they are interpreted for each IoctlID is left to
// Ioctl.
long PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void* pInput, void* pOutput) {
    return Guarded("PassThruIoctl", [&] { return kvj2534::Ioctl(ChannelID, IoctlID, pInput, pOutput); });
}

}  // extern "C"
