// Answer decoders and field lines of the fleet-logger IOCTLs.  Offsets count
// from byte 0 of the answer data (the status); values there are big-endian.
#include "device/fleet_logger_answers.h"

#include <algorithm>
#include <cstring>

using namespace kvvendor;

namespace {

// The status occupies bytes 0-3.
constexpr size_t kFirstField = 4;  // after the status
constexpr size_t kKeyListKeysOffset = 8;

uint32_t GetU32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

}  // namespace

VendorAnswerResult DecodeFleetU32Answer(const uint8_t* data, size_t size, uint32_t* out) {
    // Eight bytes are needed, four of status and four of value; with fewer, *out is left
    // untouched.
    if (size < kFirstField + 4) return VendorAnswerResult::Invalid;
    *out = GetU32(data + kFirstField);
    return VendorAnswerResult::Ok;
}

VendorAnswerResult DecodeFleetPidKeyListAnswer(const uint8_t* data, size_t size, KV_FLEETLOGGER_PID_KEY_LIST* list,
                                               bool* capped) {
    *capped = false;
    // This runs before any length check, so even an Invalid answer leaves a zeroed list. Members
    // before PidKeyCount are not touched.
    std::memset(&list->PidKeyCount, 0, sizeof *list - offsetof(KV_FLEETLOGGER_PID_KEY_LIST, PidKeyCount));
    list->StructRevision = kFleetPidKeyListRevision;
    if (size < kKeyListKeysOffset) return VendorAnswerResult::Invalid;
    const uint32_t announced = GetU32(data + kFirstField);
    // In 64 bits: four bytes per key of up to 0xFFFFFFFF keys.
    if (size - kKeyListKeysOffset < 4 * static_cast<uint64_t>(announced)) return VendorAnswerResult::Invalid;
    // All announced keys must be present, but only up to the cap are copied. E.g. 1500 announced
    // with a cap of 1024 keeps the first 1024.
    const uint32_t kept = std::min(announced, kMaxFleetPidKeys);
    for (uint32_t i = 0; i < kept; ++i) list->PidKeys[i] = GetU32(data + kKeyListKeysOffset + 4 * size_t{i});
    list->PidKeyCount = kept;
    *capped = announced > kMaxFleetPidKeys;
    return VendorAnswerResult::Ok;
}

std::vector<PString> FleetPidCountFieldLines(uint32_t count) { return {PString::Printf("PidCount = %u", count)}; }

std::vector<PString> FleetPidKeyFieldLines(uint32_t key) { return {PString::Printf("PidKey = 0x%08X", key)}; }

std::vector<PString> FleetPidKeyListFieldLines(const KV_FLEETLOGGER_PID_KEY_LIST& list) {
    std::vector<PString> lines;
    // Clamping keeps a PidKeyCount above the array from indexing past it.
    const uint32_t count = std::min(list.PidKeyCount, kMaxFleetPidKeys);
    lines.reserve(count);
    for (uint32_t i = 0; i < count; ++i) lines.push_back(PString::Printf("PidKey %u = 0x%08X", i, list.PidKeys[i]));
    return lines;
}
