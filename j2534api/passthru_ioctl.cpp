// PassThruIoctl through the library.  The session's dispatcher does the
// work; here the application's handle becomes the session's DeviceID or
// the device's channel id, and the standard structures are converted to the
// session's 32-bit layouts and back.  Every other identifier (the vendor
// IOCTLs among them) is passed on with its pointers unchanged: their
// structures are fixed-size records with 32-bit fields on every platform.
#include <algorithm>

#include "device/qrxj2534.h"
#include "j2534api/app_layout.h"
#include "j2534api/last_error.h"
#include "j2534api/passthru_device.h"

using namespace j2534;

namespace kvj2534 {

long PassThruDevice::Ioctl(HandleKind kind, uint32_t handle, uint32_t ioctlID, void* pInput, void* pOutput) {
    Call call(*this);
    if (call.Closed()) return kind == HandleKind::Device ? InvalidDevice() : InvalidChannel();
    ChannelRecord* channel = kind == HandleKind::Channel ? call.Channel(handle) : nullptr;
    if (kind == HandleKind::Channel && !channel) return InvalidChannel();
    const uint32_t target = channel ? channel->deviceChannelId : m_SessionDeviceId;

    switch (ioctlID) {
        case READ_VBATT:
        case READ_PROG_VOLTAGE:
            return IoctlVoltage(ioctlID, pOutput);
        case GET_CONFIG:
        case SET_CONFIG:
        case FIVE_BAUD_INIT:
        case FAST_INIT:
        case CLEAR_TX_BUFFER:
        case CLEAR_RX_BUFFER:
        case CLEAR_PERIODIC_MSGS:
        case CLEAR_MSG_FILTERS:
        case CLEAR_FUNCT_MSG_LOOKUP_TABLE:
        case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
        case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
            if (!channel) return InvalidChannel();
            break;
        default:
            return SessionResult(FreshSession().PassThruIoctl(target, ioctlID, pInput, pOutput));
    }

    switch (ioctlID) {
        case GET_CONFIG:
        case SET_CONFIG:
            return IoctlConfig(target, ioctlID, channel, pInput);
        case FIVE_BAUD_INIT:
        case ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
        case DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
            return IoctlByteArrays(target, ioctlID, pInput, pOutput);
        case FAST_INIT:
            return IoctlMessages(target, *channel, pInput, pOutput);
        case CLEAR_PERIODIC_MSGS:
            // The periodic messages are the library's; the device is told too.
            m_Scheduler.RemoveChannel(handle);
            std::erase_if(m_Periodic, [&](const auto& p) { return p->channel == handle; });
            break;
        default:
            break;
    }
    const long status = SessionResult(FreshSession().PassThruIoctl(target, ioctlID, pInput, pOutput));
    if (ioctlID == CLEAR_MSG_FILTERS && status == STATUS_NOERROR) channel->filters.clear();
    return status;
}

long PassThruDevice::IoctlVoltage(uint32_t ioctlID, void* pOutput) {
    uint32_t millivolts = 0;
    const long status =
        SessionResult(FreshSession().PassThruIoctl(m_SessionDeviceId, ioctlID, nullptr, pOutput ? &millivolts : nullptr));
    if (status == STATUS_NOERROR) *static_cast<unsigned long*>(pOutput) = millivolts;
    return status;
}

long PassThruDevice::IoctlConfig(uint32_t target, uint32_t ioctlID, const ChannelRecord* channel, void* pInput) {
    if (!pInput) return SessionResult(FreshSession().PassThruIoctl(target, ioctlID, nullptr, nullptr));
    auto* list = static_cast<AppConfigList*>(pInput);
    const bool set = ioctlID == SET_CONFIG;
    SessionConfigList converted;
    const char* why = nullptr;
    if (!ToSessionConfigList(*list, set, &converted, &why)) return FailCall("PassThruIoctl", ERR_INVALID_IOCTL_VALUE, why);

    if (!set) {
        const long status = SessionResult(FreshSession().PassThruIoctl(target, ioctlID, &converted.list, nullptr));
        // Entries read before a failure are filled, as the session leaves them.
        CopyConfigListBack(converted, list);
        return status;
    }
    if (channel->deviceProtocolId != channel->appProtocolId && !converted.entries.empty()) {
        // The CAN FD compatibility layer accepts these parameters itself: the
        // device would refuse them on the CAN channel it really has.
        std::erase_if(converted.entries, [&](const SCONFIG& c) {
            if (!IsSetConfigOverride(c.Parameter)) return false;
            m_Session->LogMessage(
                "PassThruIoctl_SetConfig() CAN FD compatibility layer: parameter %u accepted, not sent to the device.",
                c.Parameter);
            return true;
        });
        if (converted.entries.empty()) return STATUS_NOERROR;
        converted.list.NumOfParams = static_cast<uint32_t>(converted.entries.size());
        converted.list.ConfigPtr = converted.entries.data();
    }
    return SessionResult(FreshSession().PassThruIoctl(target, ioctlID, &converted.list, nullptr));
}

long PassThruDevice::IoctlByteArrays(uint32_t target, uint32_t ioctlID, void* pInput, void* pOutput) {
    SBYTE_ARRAY input{}, output{};
    const char* why = nullptr;
    if (pInput && !ToSessionByteArray(*static_cast<AppByteArray*>(pInput), &input, &why))
        return FailCall("PassThruIoctl", ERR_INVALID_IOCTL_VALUE, why);
    // Only FIVE_BAUD_INIT has an output array; the others ignore pOutput.
    const bool hasOutput = ioctlID == FIVE_BAUD_INIT && pOutput;
    if (hasOutput && !ToSessionByteArray(*static_cast<AppByteArray*>(pOutput), &output, &why))
        return FailCall("PassThruIoctl", ERR_INVALID_IOCTL_VALUE, why);
    void* out = ioctlID == FIVE_BAUD_INIT ? (hasOutput ? &output : nullptr) : pOutput;
    return SessionResult(FreshSession().PassThruIoctl(target, ioctlID, pInput ? &input : nullptr, out));
}

long PassThruDevice::IoctlMessages(uint32_t target, const ChannelRecord& channel, void* pInput, void* pOutput) {
    PASSTHRU_MSG input{}, output{};
    if (pInput)
        if (long s = ConvertForDevice(channel, *static_cast<const AppMsg*>(pInput), &input); s != STATUS_NOERROR)
            return s;
    const long status = SessionResult(
        FreshSession().PassThruIoctl(target, FAST_INIT, pInput ? &input : nullptr, pOutput ? &output : nullptr));
    if (status == STATUS_NOERROR && pOutput) ConvertForApp(channel, output, static_cast<AppMsg*>(pOutput));
    return status;
}

}  // namespace kvj2534
