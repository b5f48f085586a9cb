// The built-in vendor data: one set for the vehicle interfaces, none of the
// display data for the sensor modules.  Values are invented; the texts fill
// the fields the way real dashboards do (short acronyms, longer names).
#include "sim/vendor/sim_vendor_data.h"

namespace kvsim {

namespace {

// "KVDN": the firmware's structure signature; the host passes it on unchanged.
constexpr uint32_t kSignature = 0x4B56444E;
constexpr uint32_t kApiRevision = 3;
// Sensor modules carry the family bits 0x3000 in their device type.
constexpr uint32_t kFamilyMask = 0xF000;
constexpr uint32_t kSensorModuleFamily = 0x3000;

SimVendorData VehicleInterfaceData()
{
    SimVendorData d;
    d.signature = kSignature;
    d.apiRevision = kApiRevision;
    d.displays = {
        {1, 4, 20,
         {"L1=RPM:0C/0;L2=SPEED:0D/0;L3=COOLANT:05/0;L4=LOAD:04/1",
          "L1=MAF:10/2;L2=TIMING:0E/1;L3=IAT:0F/0;L4=FUEL:2F/1",
          "L1=VOLTS:142/1;L2=BARO:33/0;L3=RUNTIME:1F/0;L4=DTCS:101/0"}},
        {2, 2, 16, {"L1=RPM:0C/0;L2=SPEED:0D/0", "L1=COOLANT:05/0;L2=VOLTS:142/1"}},
    };
    d.pids = {
        {0x04, 1, "LOAD", "%", "Calculated engine load"},
        {0x05, 0, "ECT", "degC", "Engine coolant temperature"},
        {0x0C, 0, "RPM", "rpm", "Engine speed"},
        {0x0D, 0, "VSS", "km/h", "Vehicle speed"},
        {0x0E, 1, "SPARKADV", "deg", "Timing advance before top dead centre of cylinder 1"},
        {0x0F, 0, "IAT", "degC", "Intake air temperature"},
        {0x10, 2, "MAF", "g/s", "Mass air flow rate"},
        {0x1F, 0, "RUNTM", "s", "Run time since engine start"},
        {0x2F, 1, "FLI", "%", "Fuel tank level input"},
        {0x33, 0, "BARO", "kPa", "Absolute barometric pressure"},
        {0x101, 0, "DTCCNT", "", "Stored diagnostic trouble codes"},
        {0x142, 1, "VPWR", "V", "Control module voltage"},
    };
    return d;
}

SimVendorData SensorModuleData()
{
    SimVendorData d;
    d.signature = kSignature;
    d.apiRevision = kApiRevision;
    return d;
}

}  // namespace

uint32_t SimVendorData::SupportedDisplays() const
{
    uint32_t bits = 0;
    for (const SimKorvaneDisplay& display : displays) {
        if (display.number < 32) {
            bits |= 1u << display.number;
        }
    }
    return bits;
}

const SimKorvaneDisplay* SimVendorData::FindDisplay(uint32_t number) const
{
    for (const SimKorvaneDisplay& display : displays) {
        if (display.number == number) {
            return &display;
        }
    }
    return nullptr;
}

const SimVendorData& SimVendorDataFor(const SimModel& model)
{
    static const SimVendorData vehicle = VehicleInterfaceData();
    static const SimVendorData sensor = SensorModuleData();
    return (model.deviceType & kFamilyMask) == kSensorModuleFamily ? sensor : vehicle;
}

}  // namespace kvsim
