// The sensor catalogue's lookups and the configuration records built from
// it, against the worked examples; and the checks made on records read back,
// for records of every length around the fields they read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensors/sensor_catalog.h"
#include "sensors/sensor_records.h"
#include "tests/sensors/sensors_test_support.h"
#include "wire/sensor_module_constants.h"

using namespace kvsensor;

namespace {

using sensortest::Bytes;
using sensortest::Hex;

// Converts to std::string so gtest can compare and print.
std::string Text(const PString& s) { return s.ToStdString(); }

// Index of an entry in the catalogue list.
size_t IndexOf(const SensorCatalogEntry* e) { return static_cast<size_t>(e - SensorCatalogEntries().data()); }

}  // namespace

TEST(SensorCatalog, CountsAndLookups) {
    // 18 = 12 temperature parts + 5 pressure parts + the fallback entry 0.
    EXPECT_EQ(SensorCatalogEntries().size(), 18u);
    EXPECT_EQ(SensorScalings().size(), 11u);
    EXPECT_EQ(GetSensorCount(kKindTemperature), 12u);
    EXPECT_EQ(GetSensorCount(kKindPressure), 5u);
    // Kinds with no parts, including a full part id passed as a kind, count zero.
    for (uint32_t kind : {0u, 0x03000000u, 0xFF000000u, 0x01000001u}) EXPECT_EQ(GetSensorCount(kind), 0u) << kind;

    // Expected catalogue positions for (kind, index). Pressure index 0 is entry 3, and temperature
    // indexes 0 and 11 are entries 1 and 17. An index one past the end, a wrapped -1 and kind 0
    // all fall back to entry 0.
    struct Case {
        uint32_t kind;
        uint32_t index;
        size_t entry;
    } cases[] = {
        {kKindPressure, 0, 3},  {kKindTemperature, 0, 1},  {kKindTemperature, 11, 17},
        {kKindTemperature, 12, 0}, {kKindPressure, 4, 11}, {kKindPressure, 5, 0},
        {kKindTemperature, static_cast<uint32_t>(-1), 0},  {0, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(IndexOf(GetSensor(c.kind, c.index)), c.entry) << c.kind << " " << c.index;

    EXPECT_EQ(IndexOf(FindSensorByPart(0x20000003)), 7u);
    EXPECT_EQ(IndexOf(FindSensorByPart(0x22000001)), 0u);  // a Denso code no sensor uses
    // 39 points gives the 325-byte table record built below.
    EXPECT_EQ(FindScaling(0x01000003)->pointCount, 39u);
    EXPECT_EQ(FindScaling(0x0100D001)->outputPoints.back(), -50);
    // An unknown scaling id returns the first scaling rather than null.
    EXPECT_EQ(FindScaling(0x12345678), &SensorScalings().front());
    // Every table has as many inputs as outputs, and every sensor's scaling exists.
    for (const SensorScaling& s : SensorScalings())
        if (s.type == SensorScaling::kTable) {
            EXPECT_EQ(s.inputPoints.size(), s.pointCount) << std::hex << s.scalingId;
            EXPECT_EQ(s.outputPoints.size(), s.pointCount) << std::hex << s.scalingId;
        }
    // Every entry resolves to its own scaling, so none falls back to the first one.
    for (const SensorCatalogEntry& e : SensorCatalogEntries())
        EXPECT_EQ(FindScaling(e.scalingId)->scalingId, e.scalingId) << std::hex << e.partId;
}

TEST(SensorCatalog, ManufacturersAndDisplayTexts) {
    // The cases differ in the top byte: 0x00 gives an empty name, an unlisted 0x06 gives "Unknown
    // Mfr".
    EXPECT_EQ(Text(GetManufacturerName(0x00FFFFFF)), "");
    EXPECT_EQ(Text(GetManufacturerName(0x06000000)), "Unknown Mfr");
    EXPECT_EQ(Text(GetManufacturerName(0xF0000001)), "Hasket Tuner");
    EXPECT_EQ(Text(GetManufacturerName(0x22000001)), "Denso");
    // The fallback entry shows only two spaces.
    EXPECT_EQ(Text(GetSensorDisplayText(*FindSensorByPart(0x22000001))), "  ");
    EXPECT_EQ(Text(GetSensorDisplayText(SensorCatalogEntries()[17])), "Hasket Tuner Analog Input Air Temperature");
    EXPECT_EQ(Text(GetSensorDisplayText(SensorCatalogEntries()[16])),
              "Auxiliary Analog Input Wide Range Air Temperature");
    EXPECT_EQ(Text(GetSensorDisplayText(SensorCatalogEntries()[1])), "General Motors 12614717 Air Temperature");
}

TEST(SensorRecords, BuiltFromTheCatalogue) {
    const SensorRecord linear = BuildScalingRecord(*FindScaling(0x02000001));
    // The same bytes a save writes for a linear baro scaling in breakout_sim_test.
    EXPECT_EQ(linear.data, Hex("01040C090000010200 0003E80000E306FFFFF98E"));
    EXPECT_EQ(linear.flags, kScalingFlags);

    // Table layout: 13 header bytes ending in the point count 0x27 (39), then 39 four-byte inputs
    // and 39 four-byte outputs, so 13 + 39 × 8 = 325.
    const SensorRecord table = BuildScalingRecord(*FindScaling(0x01000003));
    ASSERT_EQ(table.data.size(), 325u);
    EXPECT_EQ(Bytes(table.data.begin(), table.data.begin() + 13), Hex("01030B010000010120020200 27"));
    EXPECT_EQ(Bytes(table.data.begin() + 13, table.data.begin() + 17), Hex("000183FE"));  // 99326
    EXPECT_EQ(Bytes(table.data.end() - 4, table.data.end()), Hex("00000096"));          // 150

    // A scaling of neither signal carries no signal code: four bytes shorter.
    SensorScaling other = *FindScaling(0x02000001);
    // The top byte 0x03 matches neither signal kind.
    other.scalingId = 0x03000001;
    EXPECT_EQ(BuildScalingRecord(other).data, Hex("0104 010200 0003E80000E306FFFFF98E"));
    // The first scaling builds a 16-byte record.
    EXPECT_EQ(BuildScalingRecord(SensorScalings().front()).data.size(), 16u);

    // The factory IAT and baro records differ only in byte 8 (00 and 34).
    EXPECT_EQ(BuildFactoryConfigurationRecord(kSensorNumberIat).data, Hex("0100000000FDFF01000000"));
    EXPECT_EQ(BuildFactoryConfigurationRecord(kSensorNumberBaro).data, Hex("0100000000FDFF01340000"));
    EXPECT_EQ(BuildFactoryScalingRecord(kSensorNumberIat).data, Hex("01010B010000"));
    EXPECT_EQ(BuildFactoryScalingRecord(kSensorNumberBaro).data, Hex("01010C090000"));
    // The part id goes in bytes 1 to 4, and the switch byte 9 is written clear.
    EXPECT_EQ(BuildRelocatedConfigurationRecord(kSensorNumberIat, *FindSensorByPart(0x01000001)).data,
              Hex("0101000001010000000102"));
    EXPECT_EQ(BuildRelocatedConfigurationRecord(kSensorNumberBaro, *FindSensorByPart(0x20000003)).data,
              Hex("0120000003010000020001"));

    // All four flag combinations: byte 0 is 1, byte 3 is aux, byte 4 is baro, and the other 69
    // bytes are zero.
    for (bool aux : {false, true})
        for (bool baro : {false, true}) {
            const SensorRecord module = BuildModuleConfigurationRecord(aux, baro);
            ASSERT_EQ(module.data.size(), 72u);
            Bytes expected(72, 0);
            expected[0] = 1;
            expected[3] = aux;
            expected[4] = baro;
            EXPECT_EQ(module.data, expected);
        }
    EXPECT_TRUE(IsTunerPart(0xF0000002));
    EXPECT_FALSE(IsTunerPart(0x01000001));
}

// Each check on records 0 to 12 bytes long cut from one record: the answer
// changes only where the field it reads begins to fit.
TEST(SensorRecords, ChecksReadOnlyWhatTheRecordHolds) {
    // 12 bytes: a relocated version-1 record with its switch on (byte 9 = 0x80) and one extra
    // trailing byte, so the loop covers lengths 0 to 12.
    const Bytes relocated = Hex("0120000003010000028001AA");
    const Bytes factory = Hex("0100000000FDFF01340000");
    const Bytes version2 = Hex("0220000003010000028001");
    for (size_t n = 0; n <= relocated.size(); ++n) {
        SCOPED_TRACE(n);
        // An exact-size copy, so reading past it is caught by the sanitizers.
        const Bytes cut(relocated.begin(), relocated.begin() + n);
        // IsRelocatedRecord needs 10 bytes, RecordPartId 5 (bytes 1 to 4) and the switch 10 (byte
        // 9).
        EXPECT_EQ(IsRelocatedRecord(cut.data(), n), n >= 10);
        EXPECT_EQ(RecordPartId(cut.data(), n).has_value(), n >= 5);
        EXPECT_EQ(ReadDiagnosticsSwitch(cut.data(), n),
                  n >= 10 ? DiagnosticsSwitch::kOn : DiagnosticsSwitch::kUnreadable);
    }
    EXPECT_EQ(*RecordPartId(relocated.data(), relocated.size()), 0x20000003u);
    EXPECT_FALSE(IsRelocatedRecord(factory.data(), factory.size()));
    // The factory baro record has byte 9 = 0x00, so its switch reads off.
    EXPECT_EQ(ReadDiagnosticsSwitch(factory.data(), factory.size()), DiagnosticsSwitch::kOff);
    // Another version is relocated whatever byte 5 says, and its switch is off.
    EXPECT_TRUE(IsRelocatedRecord(version2.data(), version2.size()));
    EXPECT_EQ(ReadDiagnosticsSwitch(version2.data(), version2.size()), DiagnosticsSwitch::kNotVersion1);

    Bytes record = relocated;
    EXPECT_TRUE(SetDiagnosticsSwitch(record, false));
    // Only byte 9 changed, from 0x80 to 0x00; setting it again restores the original.
    EXPECT_EQ(record, Hex("0120000003010000020001AA"));
    EXPECT_TRUE(SetDiagnosticsSwitch(record, true));
    EXPECT_EQ(record, relocated);
    Bytes unchanged = version2;
    // A version-2 record is refused and left untouched.
    EXPECT_FALSE(SetDiagnosticsSwitch(unchanged, false));
    EXPECT_EQ(unchanged, version2);
    Bytes nine(relocated.begin(), relocated.begin() + 9);
    // Nine bytes end before byte 9, so the switch cannot be set.
    EXPECT_FALSE(SetDiagnosticsSwitch(nine, true));
}
