// Reading the mfdb-* fault keys.
#include "sim/miniflashdb/sim_mfdb_faults.h"

#include <charconv>

namespace kvsim {

namespace {

// Accepts only a whole unsigned decimal number no larger than max; on any failure out is left as
// it was.
bool ParseNumber(std::string_view text, uint64_t max, uint32_t& out)
{
    uint64_t v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Rejects an empty text, a sign or non-digit start, trailing text such as the "ms" in "12ms",
    // and anything above max.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || v > max) {
        return false;
    }
    out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

bool ApplySimMiniFlashDBFault(std::string_view key, std::string_view value, SimMiniFlashDBFaults& faults, bool* valid)
{
    using Bad = SimMiniFlashDBFaults::BadEnumeration;
    if (key == "mfdb-torn") {
        *valid = ParseNumber(value, 0xFFFFFFFFu, faults.tornWrite);
    } else if (key == "mfdb-capacity") {
        *valid = ParseNumber(value, SimMiniFlashDBFaults::kMaxCapacity, faults.capacity) &&
                 faults.capacity >= SimMiniFlashDBFaults::kMinCapacity;
    } else if (key == "mfdb-work") {
        // A bare "ms" keeps its letters and fails to parse; "250ms" becomes "250".
        if (value.size() > 2 && value.substr(value.size() - 2) == "ms") {
            value.remove_suffix(2);
        }
        *valid = ParseNumber(value, SimMiniFlashDBFaults::kMaxWorkMs, faults.workMs);
    } else if (key == "mfdb-bad-enum") {
        *valid = true;
        if (value == "short") {
            faults.badEnumeration = Bad::kShort;
        } else if (value == "no-count") {
            faults.badEnumeration = Bad::kNoCount;
        } else if (value == "endless") {
            faults.badEnumeration = Bad::kEndless;
        } else if (value == "none") {
            faults.badEnumeration = Bad::kNone;
        } else {
            *valid = false;
        }
    } else {
        // An unknown key leaves *valid untouched.
        return false;
    }
    // True only says the key was recognised; *valid carries whether the value was good.
    return true;
}

}  // namespace kvsim
