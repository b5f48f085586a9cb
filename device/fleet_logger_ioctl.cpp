// The fleet-logger IOCTLs: the device's list of PID definitions (count,
// keys, add, delete) and switching its data streaming on and off.  Each is
// one PASS_THRU_IOCTL command in the vendor frame (vendor_ioctl_frame.cpp)
// aimed at the DeviceID.  The streamed samples are not handled here: they are
// out-of-band packets the application collects with the out-of-band IOCTLs.
#include <cstring>

#include "device/fleet_logger_answers.h"
#include "device/qrxj2534.h"

using namespace j2534;
using namespace kvvendor;

namespace {

using Target = QRXJ2534Class::VendorIoctlTarget;

// Holds a value as four bytes in qrx::PutU32 order; the bytes live on the caller's stack for the
// whole exchange.
struct BigEndianU32 {
    explicit BigEndianU32(uint32_t value) { qrx::PutU32(bytes, value); }
    uint8_t bytes[4];
};

// These adapters give the uint32_t decoder and line builders the untyped signatures
// ExchangeVendorIoctl takes, and cast back to uint32_t.
VendorAnswerResult DecodeU32(const uint8_t* data, size_t size, void* out) {
    return DecodeFleetU32Answer(data, size, static_cast<uint32_t*>(out));
}
std::vector<PString> PidCountLines(const void* count) {
    return FleetPidCountFieldLines(*static_cast<const uint32_t*>(count));
}
std::vector<PString> PidKeyLines(const void* key) { return FleetPidKeyFieldLines(*static_cast<const uint32_t*>(key)); }

}  // namespace

Status QRXJ2534Class::PassThruIoctl_FleetLogger_GetPidCount(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                            void* pOutput) {
    const char* call = "PassThruIoctl_FleetLogger_GetPidCount";
    // The flags tell BeginVendorIoctl which pointers must be present; any status other than
    // STATUS_NOERROR is returned unchanged.
    if (Status s = BeginVendorIoctl(call, Target::Device, kVendorNeedsOutput, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // The request carries no payload; the count reaches pOutput only through DecodeU32, when the
    // answer holds it.
    return ExchangeVendorIoctl(call, channelID, ioctlID, {}, pOutput, &DecodeU32, &PidCountLines);
}

Status QRXJ2534Class::PassThruIoctl_FleetLogger_DeleteAllPids(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                              void* pOutput) {
    const char* call = "PassThruIoctl_FleetLogger_DeleteAllPids";
    // Neither pointer is looked at, so neither is checked.
    if (Status s = BeginVendorIoctl(call, Target::Device, 0, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // No payload, output, decoder or lines; only the answer's status matters.
    return ExchangeVendorIoctl(call, channelID, ioctlID, {}, nullptr, nullptr, nullptr);
}

Status QRXJ2534Class::PassThruIoctl_FleetLogger_DeleteSinglePid(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                                void* pOutput) {
    const char* call = "PassThruIoctl_FleetLogger_DeleteSinglePid";
    if (Status s = BeginVendorIoctl(call, Target::Device, kVendorNeedsInput, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // The caller's key is repacked as four bytes before sending; the caller's memory is not
    // changed.
    BigEndianU32 key(*static_cast<const uint32_t*>(pInput));
    // The key's line comes from the caller's value: the answer has only the status.
    return ExchangeVendorIoctl(call, channelID, ioctlID, {{key.bytes, 4}}, pInput, nullptr, &PidKeyLines);
}

Status QRXJ2534Class::PassThruIoctl_FleetLogger_GetPidKey(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                          void* pOutput) {
    const char* call = "PassThruIoctl_FleetLogger_GetPidKey";
    if (Status s = BeginVendorIoctl(call, Target::Device, kVendorNeedsInput | kVendorNeedsOutput, channelID, ioctlID,
                                    pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    BigEndianU32 index(*static_cast<const uint32_t*>(pInput));
    // The index goes out as the payload, and the key the answer holds is decoded into pOutput and
    // logged.
    return ExchangeVendorIoctl(call, channelID, ioctlID, {{index.bytes, 4}}, pOutput, &DecodeU32, &PidKeyLines);
}

Status QRXJ2534Class::PassThruIoctl_FleetLogger_GetPidKeyList(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                              void* pOutput) {
    const char* call = "PassThruIoctl_FleetLogger_GetPidKeyList";
    if (Status s = BeginVendorIoctl(call, Target::Device, kVendorNeedsOutput, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    Status status = STATUS_NOERROR;
    // Sent without ExchangeVendorIoctl because this decoder takes an extra capped flag, which the
    // untyped decoder signature has no room for.
    ByteProtocolPacket* answer = SendVendorIoctl(call, channelID, ioctlID, {}, &status);
    if (!answer) return status;
    auto* list = static_cast<KV_FLEETLOGGER_PID_KEY_LIST*>(pOutput);
    bool capped = false;
    const VendorAnswerResult result = DecodeFleetPidKeyListAnswer(answer->Data.Data(), answer->DataLength(), list, &capped);
    // Capping is only logged; the call still succeeds with the first keys kept.
    if (capped) LogMessage("%s() PID key list is too large, capping it!", call);
    // On an Invalid answer the caller's list is already zeroed and carries the current
    // StructRevision.
    if (status = CheckVendorAnswer(call, result); status != STATUS_NOERROR) return status;
    // The lines are built in a lambda, so the list is formatted only where SucceedVendorIoctl
    // calls it.
    return SucceedVendorIoctl(call, ioctlID, [&] { return FleetPidKeyListFieldLines(*list); });
}

Status QRXJ2534Class::PassThruIoctl_FleetLogger_AddPid(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                       void* pOutput) {
    const char* call = "PassThruIoctl_FleetLogger_AddPid";
    if (Status s = BeginVendorIoctl(call, Target::Device, kVendorNeedsInput, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    const auto* definition = static_cast<const KV_FLEETLOGGER_PID_DEFINITION*>(pInput);
    // The revision is checked before any of the text is read.
    if (definition->StructRevision != kFleetPidDefinitionRevision)
        return FailVendorIoctl(call, "Unsupported struct revision!", ERR_FAILED, "Unsupported struct revision.");
    // The text's end is searched for no further than one packet could carry
    // it: past that the caller's memory is not ours to read, and the send
    // would refuse it anyway.
    const char* text = reinterpret_cast<const char*>(pInput) + kFleetPidTextOffset;
    const void* zero = std::memchr(text, 0, kMaxFleetPidTextBytes);
    if (!zero)
        return FailVendorIoctl(call, "PID definition text too long!", ERR_FAILED, "PID definition text too long.");
    // The count includes the terminator; e.g. text "RPM" gives textBytes 4.
    const uint32_t textBytes = static_cast<uint32_t>(static_cast<const char*>(zero) - text) + 1;

    // The words go out big-endian from a copy: the ProtocolID is the device's
    // number for it, and the caller's structure is left as it was.
    uint8_t words[kFleetPidTextOffset];
    qrx::PutU32(words, definition->StructRevision);
    for (uint32_t i = 0; i < kFleetPidDefinitionWords; ++i) {
        const uint32_t word = definition->Words[i];
        // Only the word at kFleetPidProtocolIdWord goes through DeviceProtocolID; every other word
        // is copied as it is.
        qrx::PutU32(words + 4 + 4 * i, i == kFleetPidProtocolIdWord ? DeviceProtocolID(word) : word);
    }
    // Two pieces go out in order: the repacked words, then the text with its terminating zero.
    return ExchangeVendorIoctl(call, channelID, ioctlID, {{words, sizeof words}, {text, textBytes}}, nullptr, nullptr,
                               nullptr);
}

Status QRXJ2534Class::PassThruIoctl_FleetLogger_Streaming_Common(const char* call, uint32_t channelID,
                                                                 uint32_t ioctlID, void* pInput, void* pOutput) {
    if (Status s = BeginVendorIoctl(call, Target::Device, 0, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // Both pointers must be null. Either one set fails with ERR_INVALID_IOCTL_VALUE before
    // anything is sent.
    if (pInput || pOutput)
        return FailVendorIoctl(call, "pInput or pOutput is non-NULL!", ERR_INVALID_IOCTL_VALUE,
                               "non-NULL parameter passed to API.");
    return ExchangeVendorIoctl(call, channelID, ioctlID, {}, nullptr, nullptr, nullptr);
}

Status QRXJ2534Class::PassThruIoctl_FleetLogger_StartDataStreaming(uint32_t channelID, uint32_t ioctlID,
                                                                   void* pInput, void* pOutput) {
    // Start and stop share one body; the call name chooses the log text and ioctlID carries the
    // request to the device.
    return PassThruIoctl_FleetLogger_Streaming_Common("PassThruIoctl_FleetLogger_StartDataStreaming", channelID,
                                                      ioctlID, pInput, pOutput);
}

Status QRXJ2534Class::PassThruIoctl_FleetLogger_StopDataStreaming(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                                  void* pOutput) {
    return PassThruIoctl_FleetLogger_Streaming_Common("PassThruIoctl_FleetLogger_StopDataStreaming", channelID,
                                                      ioctlID, pInput, pOutput);
}
