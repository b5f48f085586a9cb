// Arbitrary device answers for every vendor IOCTL.  The first input byte
// picks the IOCTL, the rest is the answer's data (status first).  Each input
// runs twice: through the answer decoder alone, on an exact-size copy so a
// one-byte over-read trips AddressSanitizer, and through the whole handler
// (a session whose port answers the request with these bytes), writing into
// output structures allocated at exactly their size, with the session log on
// so the field lines are formatted too.  The out-of-band query takes the
// bytes as a stream of unsolicited packets instead.
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

#include "device/vendor_ioctl_answers.h"
#include "device/vendor_ioctl_structs.h"
#include "fuzz_answering_session.h"

using namespace j2534;
using namespace fuzzsession;

namespace {

// An application structure on the heap at exactly its size, zero-filled or
// filled with the input as the caller's input fields.
template <typename T>
std::unique_ptr<uint8_t[]> Structure() {
    std::unique_ptr<uint8_t[]> s(new uint8_t[sizeof(T)]);
    std::memset(s.get(), 0, sizeof(T));
    return s;
}

struct Target {
    uint32_t ioctl;
    bool channel;
    size_t structureSize;  // 0: none
    bool structureIsInput;
};

const Target kTargets[] = {
    {QRX_IOCTL_GET_DEVICE_INFO, false, sizeof(QRX_DEVICE_INFO), false},
    {QRX_IOCTL_GET_USER_DATA_STORAGE_INFO, false, sizeof(QRX_USER_DATA_STORAGE_INFO), false},
    {QRX_IOCTL_GET_USER_DATA_ITEM_SIZE, false, sizeof(QRX_USER_DATA_ITEM), true},
    {QRX_IOCTL_READ_USER_DATA_ITEM, false, sizeof(QRX_USER_DATA_ITEM), true},
    {QRX_IOCTL_WRITE_USER_DATA_ITEM, false, sizeof(QRX_USER_DATA_ITEM), true},
    {QRX_IOCTL_ERASE_USER_DATA_ITEM, false, sizeof(QRX_USER_DATA_ITEM), true},
    {QRX_IOCTL_GET_J1850_VPW_STATS, true, sizeof(QRX_J1850_VPW_STATS), false},
    {QRX_IOCTL_GET_CAN_STATS, true, sizeof(QRX_CAN_STATS), false},
    {QRX_IOCTL_GET_KORVANE_INFO, false, sizeof(QRX_KORVANE_INFO), false},
    {QRX_IOCTL_GET_KORVANE_DISPLAY_INFO, false, sizeof(QRX_KORVANE_DISPLAY_INFO), true},
    {QRX_IOCTL_GET_KORVANE_PID_INFO, false, sizeof(QRX_KORVANE_PID_INFO), true},
    {QRX_IOCTL_GET_KORVANE_DEFAULT_PAGE_DEFINITION, false, sizeof(QRX_KORVANE_DEFAULT_PAGE_DEFINITION), true},
    {QRX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA, false, 0, false},
    {QRX_IOCTL_GENERATE_J1850_ACTIVE_BREAK, true, sizeof(uint32_t), true},
    {QRX_IOCTL_GET_J1850_PWM_STATS, true, sizeof(QRX_J1850_PWM_STATS), false},
    {KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS, true, sizeof(KV_WAVEFORM_ANALYSIS_INFO), false},
};
constexpr size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

void DecodeAlone(uint32_t ioctl, const uint8_t* answer, size_t size) {
    // Every decoder writes into its own exact-size structure.
    auto run = [&](auto decode, auto tag) {
        using T = decltype(tag);
        std::unique_ptr<T> out(new T);
        decode(answer, size, out.get());
    };
    switch (ioctl) {
        case QRX_IOCTL_GET_DEVICE_INFO: run(DecodeDeviceInfoAnswer, QRX_DEVICE_INFO{}); break;
        case QRX_IOCTL_GET_USER_DATA_STORAGE_INFO:
            run(DecodeUserDataStorageInfoAnswer, QRX_USER_DATA_STORAGE_INFO{});
            break;
        case QRX_IOCTL_GET_USER_DATA_ITEM_SIZE: run(DecodeUserDataSizeAnswer, QRX_USER_DATA_ITEM{}); break;
        case QRX_IOCTL_READ_USER_DATA_ITEM: {
            std::unique_ptr<QRX_USER_DATA_ITEM> item(new QRX_USER_DATA_ITEM{});
            if (DecodeUserDataReadAnswer(answer, size, item.get()) == VendorAnswerResult::Ok &&
                item->DataItemSize > kvvendor::kMaxUserDataItemSize)
                __builtin_trap();
            break;
        }
        case QRX_IOCTL_GET_J1850_VPW_STATS: run(DecodeVpwStatsAnswer, QRX_J1850_VPW_STATS{}); break;
        case QRX_IOCTL_GET_CAN_STATS: run(DecodeCanStatsAnswer, QRX_CAN_STATS{}); break;
        case QRX_IOCTL_GET_KORVANE_INFO: run(DecodeKorvaneInfoAnswer, QRX_KORVANE_INFO{}); break;
        case QRX_IOCTL_GET_KORVANE_DISPLAY_INFO: run(DecodeKorvaneDisplayInfoAnswer, QRX_KORVANE_DISPLAY_INFO{}); break;
        case QRX_IOCTL_GET_KORVANE_PID_INFO: {
            std::unique_ptr<QRX_KORVANE_PID_INFO> pid(new QRX_KORVANE_PID_INFO{});
            if (DecodeKorvanePidInfoAnswer(answer, size, pid.get()) == VendorAnswerResult::Ok &&
                (pid->Acronym[19] != 0 || pid->Units[29] != 0 || pid->Name[99] != 0))
                __builtin_trap();
            break;
        }
        case QRX_IOCTL_GET_KORVANE_DEFAULT_PAGE_DEFINITION:
            run(DecodeKorvanePageDefinitionAnswer, QRX_KORVANE_DEFAULT_PAGE_DEFINITION{});
            break;
        case QRX_IOCTL_GET_J1850_PWM_STATS: run(DecodePwmStatsAnswer, QRX_J1850_PWM_STATS{}); break;
        case KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS:
            run(DecodeWaveformAnalysisAnswer, KV_WAVEFORM_ANALYSIS_INFO{});
            break;
        default: break;
    }
}

void QueryOutOfBand(FuzzSession& session, const uint8_t* stream, size_t size) {
    session.Open();
    uint32_t command = 0x0040;
    session.PassThruIoctl(kDeviceID, KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND, &command, nullptr);
    session.AppendToReceiveQueue(stream, static_cast<uint32_t>(size));
    std::unique_ptr<KV_OUT_OF_BAND_COMMAND> out(new KV_OUT_OF_BAND_COMMAND);
    uint32_t timeout = 0;
    for (int i = 0; i < 4; ++i) {
        out->StructRevision = kvvendor::kOutOfBandCommandRevision;
        if (session.PassThruIoctl(kDeviceID, KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND, &timeout, out.get()) ==
                STATUS_NOERROR &&
            out->DataLength > kvvendor::kMaxOutOfBandDataSize)
            __builtin_trap();
    }
    if (session.GetStoredOutOfBandPacketCount() > QRXJ2534Class::kMaxStoredOutOfBandPackets) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FuzzSession& session = LoggingSession();
    const ExactAnswer answer(data, size);
    const size_t length = answer.length;

    if (data[0] % (kTargetCount + 1) == kTargetCount) {
        QueryOutOfBand(session, answer.get(), length);
        return 0;
    }
    const Target& t = kTargets[data[0] % (kTargetCount + 1)];
    DecodeAlone(t.ioctl, answer.get(), length);

    AnsweringPort* port = session.Open();
    port->answer.assign(answer.get(), answer.get() + length);
    std::unique_ptr<uint8_t[]> structure;
    if (t.structureSize) {
        structure.reset(new uint8_t[t.structureSize]);
        // Input fields come from the answer too, so a WRITE's size and the
        // identifiers vary; a zero-filled tail otherwise.
        std::memset(structure.get(), 0, t.structureSize);
        std::memcpy(structure.get(), answer.get(), std::min(length, t.structureSize));
    }
    uint32_t enable = length > 0 ? answer.get()[0] : 0;
    void* in = t.structureIsInput ? structure.get() : nullptr;
    void* out = t.structureIsInput ? nullptr : structure.get();
    if (t.ioctl == KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS) in = &enable;
    session.PassThruIoctl(t.channel ? kChannelID : kDeviceID, t.ioctl, in, out);
    return 0;
}
