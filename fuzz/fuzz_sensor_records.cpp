// Sensor configuration records read back from a module: the relocation
// test, the part identifier and the diagnostics switch read only the bytes
// a record has, and rewriting the switch changes bit 7 of byte 9 alone.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "sensors/sensor_records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<uint8_t[]> record(new uint8_t[size ? size : 1]);
    for (size_t i = 0; i < size; ++i) record[i] = data[i];

    const bool relocated = IsRelocatedRecord(record.get(), size);
    const std::optional<uint32_t> part = RecordPartId(record.get(), size);
    const DiagnosticsSwitch state = ReadDiagnosticsSwitch(record.get(), size);
    if (relocated && size < 10) std::abort();
    if (part.has_value() != (size >= 5)) std::abort();
    if ((state == DiagnosticsSwitch::kUnreadable) != (size < 10)) std::abort();

    for (bool enabled : {false, true}) {
        std::vector<uint8_t> copy(record.get(), record.get() + size);
        const bool set = SetDiagnosticsSwitch(copy, enabled);
        if (set != (state == DiagnosticsSwitch::kOn || state == DiagnosticsSwitch::kOff)) std::abort();
        for (size_t i = 0; i < size; ++i) {
            const uint8_t expected = set && i == 9 ? static_cast<uint8_t>((record[i] & 0x7F) | (enabled ? 0x80 : 0))
                                                   : record[i];
            if (copy[i] != expected) std::abort();
        }
    }
    return 0;
}
