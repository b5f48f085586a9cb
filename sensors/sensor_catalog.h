// The replacement sensors a sensor module can read instead of the vehicle's
// own IAT and baro sensors, and the scalings that turn their raw signal into
// a temperature or a pressure.  Pure data with lookups; no device.
//
// Both lists are built on the first lookup and never change afterwards, so
// the pointers handed out stay valid until the program ends.  A failed
// lookup returns entry 0 of its list (an empty sensor, the identity scaling),
// never null.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/pstring.h"

struct SensorCatalogEntry {
    uint32_t partId = 0;        // top byte: the manufacturer code
    int32_t resistive = 0;      // 1: a thermistor, scaled by a table over a falling input
    PString manufacturer;
    PString partNumber;
    PString name;
    uint32_t scalingId = 0;     // top byte: the kind (kvsensor::kKindTemperature, kKindPressure)
};

struct SensorScaling {
    enum Type : int32_t { kLinear = 0, kTable = 1 };
    Type type = kLinear;
    uint32_t scalingId = 0;
    double gain = 1.0;  // linear only
    double offset = 0.0;
    std::vector<int32_t> inputPoints;  // table only, as many as outputPoints
    std::vector<int32_t> outputPoints;
    uint16_t pointCount = 0;
};

// The manufacturer text of a part identifier's top byte ("" below 0x01000000,
// "Unknown Mfr" for a code nobody uses).
PString GetManufacturerName(uint32_t partId);
// How many catalogue sensors are of `kind` (0x01000000 or 0x02000000); 0 for
// any other value.
uint32_t GetSensorCount(uint32_t kind);
// The index-th sensor of `kind` in catalogue order, counting from 0; entry 0
// when there is none (a negative index converts to a huge one).
const SensorCatalogEntry* GetSensor(uint32_t kind, uint32_t index);
const SensorCatalogEntry* FindSensorByPart(uint32_t partId);
const SensorScaling* FindScaling(uint32_t scalingId);
// "manufacturer part-number name", single blanks between.
PString GetSensorDisplayText(const SensorCatalogEntry& sensor);

// The whole catalogue in order, entry 0 first (the command line lists it).
const std::vector<SensorCatalogEntry>& SensorCatalogEntries();
const std::vector<SensorScaling>& SensorScalings();
