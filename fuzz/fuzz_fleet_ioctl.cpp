// Arbitrary device answers for the fleet-logger IOCTLs.  The first input byte
// picks the IOCTL, the rest is the answer's data (status first).  Each input
// goes through the key list and u32 decoders alone, on an exact-size copy so
// a one-byte over-read trips AddressSanitizer, then through the whole handler
// (a session whose port answers with these bytes) with outputs allocated at
// exactly their size and the session log on.  ADD_PID takes the answer bytes
// as its definition's text too, in a buffer that ends with the text's zero.
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/fleet_logger_answers.h"
#include "device/vendor_ioctl_structs.h"
#include "fuzz_answering_session.h"

using namespace j2534;
using namespace fuzzsession;

namespace {

constexpr uint32_t kIoctls[] = {
    KV_IOCTL_FLEETLOGGER_GET_PID_COUNT,    KV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS,
    KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID, KV_IOCTL_FLEETLOGGER_GET_PID_KEY,
    KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST, KV_IOCTL_FLEETLOGGER_ADD_PID,
    KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING, KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING,
};
constexpr size_t kIoctlCount = sizeof kIoctls / sizeof kIoctls[0];

void DecodeAlone(const uint8_t* answer, size_t size) {
    std::unique_ptr<uint32_t> value(new uint32_t(0));
    DecodeFleetU32Answer(answer, size, value.get());
    std::unique_ptr<KV_FLEETLOGGER_PID_KEY_LIST> list(new KV_FLEETLOGGER_PID_KEY_LIST);
    bool capped = false;
    const VendorAnswerResult result = DecodeFleetPidKeyListAnswer(answer, size, list.get(), &capped);
    // Whatever the answer says, the count never claims more than the array holds.
    if (list->PidKeyCount > kvvendor::kMaxFleetPidKeys) __builtin_trap();
    if (result != VendorAnswerResult::Ok && list->PidKeyCount != 0) __builtin_trap();
    FleetPidKeyListFieldLines(*list);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FuzzSession& session = LoggingSession();
    const ExactAnswer answer(data, size);
    const size_t length = answer.length;
    DecodeAlone(answer.get(), length);

    const uint32_t ioctl = kIoctls[data[0] % kIoctlCount];
    AnsweringPort* port = session.Open();
    port->answer.assign(answer.get(), answer.get() + length);
    std::unique_ptr<uint32_t> value(new uint32_t(length >= 4 ? qrx::GetU32(answer.get()) : 0));
    std::unique_ptr<KV_FLEETLOGGER_PID_KEY_LIST> list(new KV_FLEETLOGGER_PID_KEY_LIST);
    switch (ioctl) {
        case KV_IOCTL_FLEETLOGGER_GET_PID_COUNT:
            session.PassThruIoctl(kDeviceID, ioctl, nullptr, value.get());
            break;
        case KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID:
            session.PassThruIoctl(kDeviceID, ioctl, value.get(), nullptr);
            break;
        case KV_IOCTL_FLEETLOGGER_GET_PID_KEY: {
            std::unique_ptr<uint32_t> key(new uint32_t(0));
            session.PassThruIoctl(kDeviceID, ioctl, value.get(), key.get());
            break;
        }
        case KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST:
            if (session.PassThruIoctl(kDeviceID, ioctl, nullptr, list.get()) == STATUS_NOERROR &&
                list->PidKeyCount > kvvendor::kMaxFleetPidKeys)
                __builtin_trap();
            break;
        case KV_IOCTL_FLEETLOGGER_ADD_PID: {
            // The words from the input's front, the whole input as the text,
            // and the zero that ends it as the buffer's last byte.
            const size_t bytes = kvvendor::kFleetPidTextOffset + length + 1;
            std::unique_ptr<uint32_t[]> buffer(new uint32_t[(bytes + 3) / 4]);
            auto* raw = reinterpret_cast<uint8_t*>(buffer.get());
            std::memset(raw, 0, bytes);
            std::memcpy(raw, answer.get(), std::min<size_t>(length, kvvendor::kFleetPidTextOffset));
            if (length) std::memcpy(raw + kvvendor::kFleetPidTextOffset, answer.get(), length);
            raw[bytes - 1] = 0;
            session.PassThruIoctl(kDeviceID, ioctl, raw, nullptr);
            break;
        }
        default:
            session.PassThruIoctl(kDeviceID, ioctl, nullptr, nullptr);
            break;
    }
    return 0;
}
