// What a simulated device reports about itself through the vendor IOCTLs,
// kept as model data: its identity words and the Korvane dashboard displays
// and PIDs it knows.  Sensor modules have no displays.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_model.h"

namespace kvsim {

struct SimKorvaneDisplay {
    uint32_t number = 0;  // VehicleDisplay; bit `number` of the supported set
    uint32_t lines = 0;
    uint32_t lineCharacters = 0;
    std::vector<std::string> pages;  // default page definitions
};

struct SimKorvanePid {
    uint32_t number = 0;  // SAE J1979 PID, or 0x100 and up for the maker's own
    uint32_t precision = 0;
    std::string acronym;  // at most 19, 29 and 99 characters
    std::string units;
    std::string name;
};

struct SimVendorData {
    uint32_t signature = 0;
    uint32_t apiRevision = 0;
    std::vector<SimKorvaneDisplay> displays;
    std::vector<SimKorvanePid> pids;

    uint32_t SupportedDisplays() const;
    const SimKorvaneDisplay* FindDisplay(uint32_t number) const;
};

const SimVendorData& SimVendorDataFor(const SimModel& model);

}  // namespace kvsim
