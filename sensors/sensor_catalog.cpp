// The sensor catalogue's two lists and their lookups.
#include "sensors/sensor_catalog.h"

#include "wire/sensor_module_constants.h"

namespace {

// One row of the manufacturer table: the top byte of a part identifier and its display text,
// searched in order by GetManufacturerName.
struct Manufacturer {
    uint8_t code;
    const char* text;
};
constexpr Manufacturer kManufacturers[] = {
    {0x01, "General Motors"}, {0x02, "Ford"},    {0x03, "FiatChrysler"}, {0x04, "VAG"},
    {0x05, "BMW"},            {0x20, "Bosch"},   {0x21, "ACDelco"},      {0x22, "Denso"},
    {0x23, "Delphi"},         {0xF0, "Hasket Tuner"},
};

// Entry 16 is a generic input whose maker the code table would call the
// tuner's; it is listed under its own heading.
constexpr uint32_t kAuxiliaryPartId = 0xF0000001;

// One catalogue sensor before its manufacturer text is filled in. scalingId must name an entry of
// BuildScalings, or FindScaling falls back to the identity scaling; every row here does name one.
struct SensorRow {
    uint32_t partId;
    int32_t resistive;
    const char* partNumber;
    const char* name;
    uint32_t scalingId;
};
// Row 0 is the empty sensor that every failed lookup returns, so it must stay first. Its part and
// scaling identifiers of 0 keep it out of every kind.
constexpr SensorRow kSensorRows[] = {
    {0, 0, "", "", 0},
    {0x01000001, 1, "12614717", "Air Temperature", 0x01000003},
    {0x01000002, 1, "12644807", "Air Temperature - 4bar TMAP", 0x01000004},
    {0x01000003, 0, "12644807", "Air Pressure - 4bar TMAP", 0x02000003},
    {0x01000004, 0, "12592525", "Air Pressure - 3bar MAP", 0x02000004},
    {0x20000001, 1, "0 280 130 026", "Fluid Temperature", 0x01000001},
    {0x20000002, 1, "0 261 230 042", "Air Temperature - 2.5bar TMAP", 0x01000002},
    {0x20000003, 0, "0 261 230 042", "Air Pressure - 2.5bar TMAP", 0x02000001},
    {0x20000004, 0, "0 261 230 282", "Air Pressure - 1bar MAP", 0x02000002},
    {0x21000001, 1, "213-192", "Air Temperature", 0x01000003},
    {0x21000002, 1, "213-190", "Air Temperature", 0x01000003},
    {0x21000003, 0, "55573248", "Air Pressure", 0x02000002},
    {0x23000001, 1, "25037225", "Air Temperature", 0x01000003},
    {0x23000002, 1, "25036751", "Air Temperature", 0x01000003},
    {0x23000003, 1, "25037034", "Air Temperature", 0x01000003},
    {0x23000004, 1, "25037334", "Air Temperature", 0x01000003},
    {kAuxiliaryPartId, 0, "Analog Input Wide Range", "Air Temperature", 0x0100D000},
    {0xF0000002, 0, "Analog Input", "Air Temperature", 0x0100D001},
};

// Outputs from `first` to `last` in steps of `step`, both ends included.
std::vector<int32_t> Steps(int32_t first, int32_t last, int32_t step) {
    // The result is empty when first is above last; Steps(-40, 130, 10) gives the 18 values -40,
    // -30, and so on up to 130.
    std::vector<int32_t> points;
    for (int32_t v = first; v <= last; v += step) points.push_back(v);
    return points;
}

std::vector<int32_t> Joined(std::vector<int32_t> a, const std::vector<int32_t>& b) {
    // a is taken by value, so the caller's vector is untouched and the joined copy is returned.
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A linear scaling leaves both point vectors empty and pointCount at 0.
SensorScaling Linear(uint32_t id, double gain, double offset) {
    SensorScaling s;
    s.type = SensorScaling::kLinear;
    s.scalingId = id;
    s.gain = gain;
    s.offset = offset;
    return s;
}

SensorScaling Table(uint32_t id, std::vector<int32_t> inputs, std::vector<int32_t> outputs) {
    SensorScaling s;
    s.type = SensorScaling::kTable;
    s.scalingId = id;
    s.inputPoints = std::move(inputs);
    s.outputPoints = std::move(outputs);
    // pointCount follows the inputs only. Every table built here has as many outputs (the TMAP
    // tables have 33 inputs against 27 plus 6 outputs), and BuildScalingRecord writes the smallest
    // of the three counts anyway.
    s.pointCount = static_cast<uint16_t>(s.inputPoints.size());
    return s;
}

std::vector<SensorScaling> BuildScalings() {
    // -40 to 90 in fives, then 100 to 150 in tens: the 4-bar and 2.5-bar TMAP thermistors.
    const std::vector<int32_t> tmapOutputs = Joined(Steps(-40, 90, 5), Steps(100, 150, 10));
    std::vector<SensorScaling> list;
    // The identity scaling with identifier 0 must stay first, because FindScaling returns the
    // front entry when no identifier matches.
    list.push_back(Linear(0, 1.0, 0.0));
    // 18 inputs against Steps(-40, 130, 10), which also yields 18 outputs.
    list.push_back(Table(0x01000001,
                         {45313, 26114, 15462, 9397, 5896, 3792, 2500, 1707, 1175, 834, 596, 436, 323, 243, 187, 144,
                          113, 89},
                         Steps(-40, 130, 10)));
    list.push_back(Table(0x01000002,
                         {43320, 32550, 24710, 18940, 14650, 11420, 8969, 7095, 5652, 4536, 3663,
                          2976,  2433,  2000,  1653,  1374,  1148,  964,  813,  689,  587,  502,
                          431,   371,   321,   279,   243,   186,   144,  113,  90,   72,   58},
                         tmapOutputs));
    // 39 inputs against Steps(-40, 150, 5), which yields 39 outputs.
    list.push_back(Table(0x01000003,
                         {99326, 71332, 51791, 37994, 28146, 21044, 15876, 12073, 9256, 7153, 5572, 4373, 3457,
                          2752,  2205,  1778,  1443,  1177,  965,   796,   660,   551,  462,  389,  329,  279,
                          238,   204,   175,   151,   131,   114,   99,    87,    76,   67,   59,   53,   47},
                         Steps(-40, 150, 5)));
    list.push_back(Table(0x01000004,
                         {48153, 35763, 26885, 20376, 15614, 12078, 9428, 7419, 5887, 4707, 3791,
                          3075,  2511,  2063,  1715,  1432,  1200,  1009, 851,  721,  612,  522,
                          446,   383,   329,   284,   246,   186,   142,  110,  85,   70,   57},
                         tmapOutputs));
    // Gain and offset are kept as doubles here; BuildScalingRecord multiplies them by 1000 and
    // truncates toward zero when writing them.
    list.push_back(Linear(0x02000001, 58.118, -1.65));
    list.push_back(Linear(0x02000002, 25.626, -0.31));
    list.push_back(Linear(0x02000003, 85.0, -32.5));
    list.push_back(Linear(0x02000004, 62.5, -11.25));
    list.push_back(Linear(0x0100D000, 100.0, -150.0));
    // Here the inputs are generated and the outputs listed: Steps(0, 4992, 156) gives 33 points
    // because 4992 / 156 is 32, matching the 33 outputs.
    list.push_back(Table(0x0100D001, Steps(0, 4992, 156),
                         {151, 127, 108, 93, 82, 73, 67, 62, 58, 54, 51, 48, 45, 43, 39, 36, 33,
                          29,  25,  22,  18, 15, 12, 9,  6,  3,  0,  -4, -8, -15, -23, -34, -50}));
    return list;
}

std::vector<SensorCatalogEntry> BuildSensors() {
    std::vector<SensorCatalogEntry> list;
    for (const SensorRow& row : kSensorRows) {
        SensorCatalogEntry e;
        e.partId = row.partId;
        e.resistive = row.resistive;
        // Entry 0 has part identifier 0 and so gets an empty manufacturer; the auxiliary input
        // gets its own heading instead of the text for code 0xF0.
        e.manufacturer = row.partId == kAuxiliaryPartId ? PString("Auxiliary") : GetManufacturerName(row.partId);
        e.partNumber = row.partNumber;
        e.name = row.name;
        e.scalingId = row.scalingId;
        list.push_back(std::move(e));
    }
    return list;
}

// Compares the scaling identifier, masked with kKindMask, against the kind, so entry 0, whose
// scaling identifier is 0, matches no nonzero kind.
bool IsKind(const SensorCatalogEntry& e, uint32_t kind) { return (e.scalingId & kvsensor::kKindMask) == kind; }

}  // namespace

const std::vector<SensorCatalogEntry>& SensorCatalogEntries() {
    // The static local is initialised on the first call only, and later calls return that same
    // vector. BuildSensors uses GetManufacturerName, which never reads this list.
    static const std::vector<SensorCatalogEntry> list = BuildSensors();
    return list;
}

const std::vector<SensorScaling>& SensorScalings() {
    static const std::vector<SensorScaling> list = BuildScalings();
    return list;
}

PString GetManufacturerName(uint32_t partId) {
    // Identifiers below 0x01000000 have top byte 0 and get empty text, entry 0 included.
    if (partId < 0x01000000) return PString();
    // Example: 0x20000003 shifts down to code 0x20, which the table holds; a code such as 0x10
    // finds no row and gives "Unknown Mfr".
    const uint8_t code = static_cast<uint8_t>(partId >> 24);
    for (const Manufacturer& m : kManufacturers)
        if (m.code == code) return PString(m.text);
    return PString("Unknown Mfr");
}

uint32_t GetSensorCount(uint32_t kind) {
    // Entry 0's scaling identifier is 0, so no kind lists it.
    if (kind == 0) return 0;
    uint32_t count = 0;
    // With the rows shown, kind 0x02000000 counts 5 sensors and kind 0x01000000 counts 12.
    for (const SensorCatalogEntry& e : SensorCatalogEntries()) count += IsKind(e, kind) ? 1 : 0;
    return count;
}

const SensorCatalogEntry* GetSensor(uint32_t kind, uint32_t index) {
    const auto& list = SensorCatalogEntries();
    if (kind != 0) {
        uint32_t seen = 0;
        for (const SensorCatalogEntry& e : list) {
            if (!IsKind(e, kind)) continue;
            // The post-increment compares before counting, so index 0 is the first sensor of the
            // kind; kind 0x02000000 with index 2 returns part 0x20000003.
            if (seen++ == index) return &e;
        }
    }
    // Reached for kind 0 and for any index past the last match.
    return &list.front();
}

const SensorCatalogEntry* FindSensorByPart(uint32_t partId) {
    const auto& list = SensorCatalogEntries();
    // The first match wins; part identifier 0 finds entry 0 itself.
    for (const SensorCatalogEntry& e : list)
        if (e.partId == partId) return &e;
    return &list.front();
}

const SensorScaling* FindScaling(uint32_t scalingId) {
    const auto& list = SensorScalings();
    for (const SensorScaling& s : list)
        if (s.scalingId == scalingId) return &s;
    // An unknown identifier gets the identity scaling, with gain 1 and offset 0.
    return &list.front();
}

PString GetSensorDisplayText(const SensorCatalogEntry& sensor) {
    // Empty fields still get their blanks, so entry 0 gives just two blanks.
    return PString::Printf("%s %s %s", sensor.manufacturer, sensor.partNumber, sensor.name);
}
