// The built-in simulated vehicles.  VINs, calibration ids and CVNs are
// invented; the shapes (item counts, padding, odd bytes) are what the tests
// of the OBD-II dump need.
#include <algorithm>
#include <cctype>

#include "sim/vehicle/sim_vehicle_profile.h"

namespace kvsim {

namespace {

using namespace std::string_literals;

// Builds the base engine module. The request id is derived as responseId − 8, so 0x7E8 gives 0x7E0
// and 0x7E9 gives 0x7E1. The first calibration id carries the s suffix so its trailing 0x00
// survives: 15 characters plus the zero make 16 bytes, the same length as the 16-character second
// id.
SimObdEcuProfile Engine11(uint32_t responseId = 0x7E8)
{
    SimObdEcuProfile e;
    e.name = "engine";
    e.responseId = responseId;
    e.requestId = responseId - 8;
    e.vin = "1KVHW23E5N0000001";
    e.calIds = {"KVCAL-ENG-00123\0"s, "KVCAL-ENG-EVAP07"};
    e.cvns = {0x1A2B3C4D};
    e.ecuName = "ECM-EngineControl";
    return e;
}

SimObdEcuProfile Transmission11()
{
    // Starts from the engine at 0x7E9, so the request id becomes 0x7E1 and the VIN is shared; only
    // the trace name, timing, padding and identification items differ.
    SimObdEcuProfile e = Engine11(0x7E9);
    e.name = "transmission";
    e.responseDelayUs = 4000;
    e.padByte = 0xAA;
    e.calIds = {"KVCAL-TCM-004567"};
    e.cvns = {0x00C0FFEE};
    e.ecuName = "TCM-TransmissionCtl";
    return e;
}

SimObdEcuProfile Engine29()
{
    // Both ids are set here because the 29-bit pair does not follow the responseId − 8 rule that
    // Engine11 applies.
    SimObdEcuProfile e = Engine11();
    e.extended = true;
    e.responseId = 0x18DAF110;
    e.requestId = 0x18DA10F1;
    return e;
}

SimKLineProfile KLine()
{
    SimKLineProfile k;
    k.present = true;
    return k;
}

// Every vehicle built here gets a present K-line module; a profile meant to have none must clear
// kline.present afterwards, as "none" does.
SimVehicleProfile Vehicle(const char* name, const char* description, std::vector<SimObdEcuProfile> ecus)
{
    SimVehicleProfile v;
    v.name = name;
    v.description = description;
    v.ecus = std::move(ecus);
    v.kline = KLine();
    return v;
}

// SimBuiltInVehicles hands this list out unchanged and FindSimVehicle takes its first entry as the
// default, so "one-11bit" must stay first.
std::vector<SimVehicleProfile> Build()
{
    std::vector<SimVehicleProfile> list;
    list.push_back(Vehicle("one-11bit", "one engine module, 11-bit ids (7E0/7E8)", {Engine11()}));
    list.push_back(Vehicle("two-11bit", "engine 7E8 and transmission 7E9, 11-bit ids",
                           {Engine11(), Transmission11()}));
    list.push_back(Vehicle("one-29bit", "one engine module, 29-bit ids (18DA10F1/18DAF110)", {Engine29()}));
    SimVehicleProfile none = Vehicle("none", "no vehicle: nothing on the bus, no battery", {});
    none.batteryMv = 0;
    none.kline.present = false;
    list.push_back(none);

    SimObdEcuProfile odd = Engine11();
    // The s suffix applies to the whole concatenated literal, so the embedded zero is kept: 8
    // characters, 0x00, then 8 characters, 17 bytes in all.
    odd.vin = "1KV HW23\0"s "5N000001";
    list.push_back(Vehicle("vin-odd-bytes", "VIN with a 0x00 byte and a space", {odd}));

    SimObdEcuProfile padded = Engine11();
    // 5 characters and 11 zeros give 16 bytes; without the s suffix the string would end at the
    // first zero and hold only "CAL77".
    padded.calIds = {"CAL77\0\0\0\0\0\0\0\0\0\0\0"s};
    list.push_back(Vehicle("calid-padded", "one CAL ID of 5 characters padded with zeros", {padded}));

    SimObdEcuProfile twoCvns = Engine11();
    twoCvns.cvns = {0x12345678, 0x9ABCDEF0};
    list.push_back(Vehicle("two-cvns", "one module with two CVNs", {twoCvns}));

    SimObdEcuProfile noCvn = Engine11();
    noCvn.cvns.clear();
    list.push_back(Vehicle("no-cvn", "one module that leaves PID $06 (CVN) unanswered", {noCvn}));

    // A running car: engine and body modules broadcast besides answering.
    SimVehicleProfile busy = Vehicle("busy", "one engine module and periodic CAN frames (100 Hz and 10 Hz)",
                                     {Engine11()});
    // Frames of 0x0C9 fall at 0, 10 000, 20 000 µs and those of 0x3E9 at 5 000, 105 000 µs; every
    // 0x3E9 time is an odd multiple of 5 000, so the two never coincide.
    busy.periodicFrames = {
        {0x0C9, false, {0x00, 0x20, 0x0F, 0xA0, 0x00, 0x00, 0x00, 0x00}, 10'000, 0},
        {0x3E9, false, {0x5A, 0x00, 0x7D, 0x00}, 100'000, 5'000},
    };
    list.push_back(busy);
    return list;
}

}  // namespace

const std::vector<SimVehicleProfile>& SimBuiltInVehicles()
{
    // A function-local static is built once, on first call, with thread-safe initialisation, so
    // pointers returned by FindSimVehicle stay valid until exit.
    static const std::vector<SimVehicleProfile> list = Build();
    return list;
}

const SimVehicleProfile* FindSimVehicle(const std::string& name)
{
    std::string key = name;
    // Only the query is lower-cased, so a stored name matches only if it is written in lower case;
    // the unsigned char parameter keeps tolower defined for bytes above 0x7F.
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto& list = SimBuiltInVehicles();
    if (key.empty() || key == "default") {
        return &list.front();
    }
    for (const SimVehicleProfile& v : list) {
        if (v.name == key) {
            return &v;
        }
    }
    return nullptr;
}

}  // namespace kvsim
