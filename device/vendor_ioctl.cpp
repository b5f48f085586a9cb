// The vendor IOCTLs that talk to the device: identity, the user data store,
// bus statistics, the Korvane display and PID descriptions, the J1850 break
// and protocol waveform analysis.  Each is one PASS_THRU_IOCTL command in
// the common frame (vendor_ioctl_frame.cpp); what differs is the target, the
// request data and the answer's decoder.
#include "device/qrxj2534.h"
#include "device/vendor_ioctl_fields.h"

using namespace kvbp;
using namespace j2534;
using namespace kvvendor;

namespace {

using Target = QRXJ2534Class::VendorIoctlTarget;

// Adapters from the typed decoders and line makers to the frame's untyped ones.
template <typename T, VendorAnswerResult (*Decode)(const uint8_t*, size_t, T*)>
VendorAnswerResult DecodeAs(const uint8_t* data, size_t size, void* structure) {
    // The void pointer must really point to a T; nothing here can check that.
    return Decode(data, size, static_cast<T*>(structure));
}
template <typename T, std::vector<PString> (*Lines)(const T&)>
std::vector<PString> LinesOf(const void* structure) {
    return Lines(*static_cast<const T*>(structure));
}

// A u32 of the caller's structure as request data, big-endian.
struct BigEndianU32 {
    // The value is copied at construction, so later changes to the caller's structure, including a
    // decoder overwriting it, do not alter the bytes sent.
    explicit BigEndianU32(uint32_t value) { qrx::PutU32(bytes, value); }
    uint8_t bytes[4];
};

}  // namespace

// ---- Structures read from the device ---------------------------------------

#define KV_READ_HANDLER(Handler, Target_, Type, Decoder, Lines)                                                      \
    Status QRXJ2534Class::Handler(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput) {             \
        const char* call = #Handler;                                                                               \
        if (Status s = BeginVendorIoctl(call, Target_, kVendorNeedsOutput, channelID, ioctlID, pInput, pOutput);   \
            s != STATUS_NOERROR)                                                                                   \
            return s;                                                                                              \
        return ExchangeVendorIoctl(call, channelID, ioctlID, {}, pOutput, &DecodeAs<Type, Decoder>,                \
                                   &LinesOf<Type, Lines>);                                                         \
    }

// Read handlers require an output structure, send no request data and decode the answer into
// pOutput; the device-wide ones target Target::Device, while the bus statistics target
// Target::Channel and so need a channel ID.
KV_READ_HANDLER(PassThruIoctl_QRX_GetDeviceInfo, Target::Device, QRX_DEVICE_INFO, DecodeDeviceInfoAnswer,
                DeviceInfoFieldLines)
KV_READ_HANDLER(PassThruIoctl_QRX_GetUserDataStorageInfo, Target::Device, QRX_USER_DATA_STORAGE_INFO,
                DecodeUserDataStorageInfoAnswer, UserDataStorageInfoFieldLines)
KV_READ_HANDLER(PassThruIoctl_QRX_GetKorvaneInfo, Target::Device, QRX_KORVANE_INFO, DecodeKorvaneInfoAnswer,
                KorvaneInfoFieldLines)
KV_READ_HANDLER(PassThruIoctl_QRX_GetCANStats, Target::Channel, QRX_CAN_STATS, DecodeCanStatsAnswer,
                CanStatsFieldLines)
KV_READ_HANDLER(PassThruIoctl_QRX_GetJ1850VpwStats, Target::Channel, QRX_J1850_VPW_STATS, DecodeVpwStatsAnswer,
                VpwStatsFieldLines)
KV_READ_HANDLER(PassThruIoctl_QRX_GetJ1850PwmStats, Target::Channel, QRX_J1850_PWM_STATS, DecodePwmStatsAnswer,
                PwmStatsFieldLines)

#undef KV_READ_HANDLER

// ---- Korvane displays: the input structure names what to read and is
// overwritten with the answer ------------------------------------------------

Status QRXJ2534Class::PassThruIoctl_QRX_GetKorvaneDisplayInfo(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                              void* pOutput) {
    // The input structure is both request and result: the answer is decoded into pInput, and
    // pOutput carries no data.
    const char* call = "PassThruIoctl_QRX_GetKorvaneDisplayInfo";
    if (Status s = BeginVendorIoctl(call, Target::Device, kVendorNeedsInput, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // Only VehicleDisplay goes out; it is copied before the exchange because the decoder zeroes
    // the whole structure before filling it.
    BigEndianU32 display(static_cast<QRX_KORVANE_DISPLAY_INFO*>(pInput)->VehicleDisplay);
    return ExchangeVendorIoctl(call, channelID, ioctlID, {{display.bytes, 4}}, pInput,
                               &DecodeAs<QRX_KORVANE_DISPLAY_INFO, DecodeKorvaneDisplayInfoAnswer>,
                               &LinesOf<QRX_KORVANE_DISPLAY_INFO, KorvaneDisplayInfoFieldLines>);
}

Status QRXJ2534Class::PassThruIoctl_QRX_GetKorvanePidInfo(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                          void* pOutput) {
    const char* call = "PassThruIoctl_QRX_GetKorvanePidInfo";
    if (Status s = BeginVendorIoctl(call, Target::Device, kVendorNeedsInput, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // PidIndex is the only request field; the decoder then writes PidIndex back from the answer
    // along with the rest.
    BigEndianU32 index(static_cast<QRX_KORVANE_PID_INFO*>(pInput)->PidIndex);
    return ExchangeVendorIoctl(call, channelID, ioctlID, {{index.bytes, 4}}, pInput,
                               &DecodeAs<QRX_KORVANE_PID_INFO, DecodeKorvanePidInfoAnswer>,
                               &LinesOf<QRX_KORVANE_PID_INFO, KorvanePidInfoFieldLines>);
}

Status QRXJ2534Class::PassThruIoctl_QRX_GetKorvaneDefaultPageDefinition(uint32_t channelID, uint32_t ioctlID,
                                                                        void* pInput, void* pOutput) {
    const char* call = "PassThruIoctl_QRX_GetKorvaneDefaultPageDefinition";
    if (Status s = BeginVendorIoctl(call, Target::Device, kVendorNeedsInput, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    const auto* page = static_cast<const QRX_KORVANE_DEFAULT_PAGE_DEFINITION*>(pInput);
    // The display goes first and the page number second; the request data is sent in the order of
    // this list.
    BigEndianU32 display(page->VehicleDisplay), number(page->PageNumber);
    return ExchangeVendorIoctl(call, channelID, ioctlID, {{display.bytes, 4}, {number.bytes, 4}}, pInput,
                               &DecodeAs<QRX_KORVANE_DEFAULT_PAGE_DEFINITION, DecodeKorvanePageDefinitionAnswer>,
                               &LinesOf<QRX_KORVANE_DEFAULT_PAGE_DEFINITION, KorvanePageDefinitionFieldLines>);
}

// ---- User data store ---------------------------------------------------------

Status QRXJ2534Class::PassThruIoctl_QRX_UserDataItemXXX(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                        void* pOutput) {
    const char* call = "PassThruIoctl_QRX_UserDataItemXXX";
    if (Status s = BeginVendorIoctl(call, Target::Device, kVendorNeedsInput, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // One structure serves every user data ID; which fields are sent and which are filled depends
    // on ioctlID.
    auto* item = static_cast<QRX_USER_DATA_ITEM*>(pInput);
    const bool write = ioctlID == QRX_IOCTL_WRITE_USER_DATA_ITEM;
    // An oversized write is refused with ERR_NOT_SUPPORTED before anything is sent, so
    // DataItemBuffer is never read past kMaxUserDataItemSize.
    if (write && item->DataItemSize > kMaxUserDataItemSize)
        return FailVendorIoctl(call, "Data item size is larger than supported data item buffer size!",
                               ERR_NOT_SUPPORTED, "Data item size too large.");

    BigEndianU32 id(item->DataItemIdentifier), size(item->DataItemSize);
    Status status = STATUS_NOERROR;
    // A write sends identifier, size and then DataItemSize bytes of the buffer; every other ID
    // sends only the identifier.
    ByteProtocolPacket* answer =
        write ? SendVendorIoctl(call, channelID, ioctlID,
                                {{id.bytes, 4}, {size.bytes, 4}, {item->DataItemBuffer, item->DataItemSize}}, &status)
              : SendVendorIoctl(call, channelID, ioctlID, {{id.bytes, 4}}, &status);
    if (!answer) return status;
    const uint8_t* data = answer->Data.Data();
    const uint32_t length = answer->DataLength();
    // Only the size and read IDs decode the answer; for any other ID, the write included, nothing
    // in the item is changed.
    if (ioctlID == QRX_IOCTL_GET_USER_DATA_ITEM_SIZE)
        status = CheckVendorAnswer(call, DecodeUserDataSizeAnswer(data, length, item));
    else if (ioctlID == QRX_IOCTL_READ_USER_DATA_ITEM)
        status = CheckVendorAnswer(call, DecodeUserDataReadAnswer(data, length, item));
    if (status != STATUS_NOERROR) return status;
    // The field lines come from ioctlID and the item after decoding, so a read shows the size and
    // data just received.
    return SucceedVendorIoctl(call, ioctlID, [&] { return UserDataItemFieldLines(ioctlID, *item); });
}

Status QRXJ2534Class::PassThruIoctl_QRX_ReformatUserDataStorageArea(uint32_t channelID, uint32_t ioctlID,
                                                                    void* pInput, void* pOutput) {
    const char* call = "PassThruIoctl_QRX_ReformatUserDataStorageArea";
    // A flags value of 0 requires neither an input nor an output structure.
    if (Status s = BeginVendorIoctl(call, Target::Device, 0, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // No request data, decoder or line maker: only the status counts, with
    // kReformatUserDataTimeoutMs as the wait for the answer.
    return ExchangeVendorIoctl(call, channelID, ioctlID, {}, nullptr, nullptr, nullptr, kReformatUserDataTimeoutMs);
}

// ---- Channel actions -----------------------------------------------------------

Status QRXJ2534Class::PassThruIoctl_QRX_GenerateJ1850ActiveBreak(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                                 void* pOutput) {
    const char* call = "PassThruIoctl_QRX_GenerateJ1850ActiveBreak";
    if (Status s = BeginVendorIoctl(call, Target::Channel, kVendorNeedsInput, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // The input is a bare u32 sent big-endian; the answer is checked only for its status.
    BigEndianU32 value(*static_cast<const uint32_t*>(pInput));
    return ExchangeVendorIoctl(call, channelID, ioctlID, {{value.bytes, 4}}, nullptr, nullptr, nullptr);
}

Status QRXJ2534Class::PassThruIoctl_KV_EnableProtocolWaveformAnalysis(uint32_t channelID, uint32_t ioctlID,
                                                                      void* pInput, void* pOutput) {
    const char* call = "PassThruIoctl_KV_EnableProtocolWaveformAnalysis";
    if (Status s = BeginVendorIoctl(call, Target::Channel, kVendorNeedsInput, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // The enable value is read before choosing a path because it decides both what is sent and
    // whether an answer is decoded.
    const uint32_t enable = *static_cast<const uint32_t*>(pInput);
    BigEndianU32 value(enable);
    // Switching it off, or a caller that wants no details, needs only the
    // status: the output structure is left as it is.
    if (!pOutput || enable == 0)
        return ExchangeVendorIoctl(call, channelID, ioctlID, {{value.bytes, 4}}, nullptr, nullptr, nullptr);
    // With details requested, the answer is decoded into pOutput, which must then be a
    // KV_WAVEFORM_ANALYSIS_INFO.
    return ExchangeVendorIoctl(call, channelID, ioctlID, {{value.bytes, 4}}, pOutput,
                               &DecodeAs<KV_WAVEFORM_ANALYSIS_INFO, DecodeWaveformAnalysisAnswer>,
                               &LinesOf<KV_WAVEFORM_ANALYSIS_INFO, WaveformAnalysisFieldLines>);
}
