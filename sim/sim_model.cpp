// The built-in device models.  Names and serials are invented for the
// simulator; the device types are the ones the host's target table knows.
#include "sim/sim_model.h"

#include <algorithm>
#include <cctype>

#include "sim/sensor_module/sim_sensor_module.h"

namespace kvsim {

namespace {

SimModel Make(const char* name, uint32_t type, const char* model, const char* product,
              const char* serial, uint32_t revision = 4)
{
    SimModel m;
    m.name = name;
    m.deviceType = type;
    m.protocolRevision = revision;
    m.commTypes = 0x0000001F;
    m.model = model;
    m.serial = serial;
    m.product = product;
    m.manufacturerName = "Korvane Diagnostics";
    m.productName = product;
    m.modelNumber = model;
    m.serialNumber = serial;
    m.hardwareId = std::string("HW-") + model + "-R2";
    m.firmwareVersion = "4.12.7 (sim)";
    return m;
}

std::vector<SimModel> BuildModels()
{
    std::vector<SimModel> models;
    models.push_back(Make("vexa", 0x1001, "KV-VX1", "Varnock Vexa", "SIM10010001"));
    models.push_back(Make("rennic", 0x1002, "KV-RN2", "Varnock Rennic", "SIM10020001"));
    models.push_back(Make("hesk-can", 0x1201, "KV-HC1", "Varnock Hesk CAN", "SIM12010001"));
    models.push_back(Make("hesk-obd", 0x1202, "KV-HO1", "Varnock Hesk OBD", "SIM12020001"));
    models.push_back(Make("tessaly", 0x0101, "KV-TS1", "Tessaly", "SIM01010001"));
    models.push_back(Make("tessaly2", 0x0102, "KV-TS2", "Tessaly II", "SIM01020001"));
    models.push_back(Make("drumlet", 0x3001, "PD-DR1", "Pindral Drumlet", "SIM30010001"));
    models.push_back(Make("ostrel", 0x3002, "PD-OS1", "Pindral Ostrel", "SIM30020001"));
    models.push_back(Make("fenlow", 0x02000001, "HB-FN1", "Halbrecht Fenlow", "SIM20000001"));
    // Older firmware: no response-pending support on the host side below 4.
    models.push_back(Make("vexa-rev3", 0x1001, "KV-VX1", "Varnock Vexa", "SIM10010003", 3));
    // Broken firmware that reports protocol revision 0 (the host skips it).
    models.push_back(Make("rev0", 0x1001, "KV-VX1", "Varnock Vexa", "SIM10010000", 0));
    models[1].portMillivolts = {13710, 4980, 3310, -12050, 870};  // rennic
    models[6].portMillivolts = {11920, 5000, 0, -5010, 2500};     // drumlet
    // The default device doubles as a configured sensor module, so every
    // command has something to show; ostrel is a module fresh from the line.
    models[0].miniFlashDB = SimConfiguredSensorModule();  // vexa
    models[6].miniFlashDB = SimConfiguredSensorModule();  // drumlet
    return models;
}

}  // namespace

std::string SimLowerCase(const std::string& s)
{
    std::string r = s;
    std::transform(r.begin(), r.end(), r.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return r;
}

const std::vector<SimModel>& SimBuiltInModels()
{
    static const std::vector<SimModel> models = BuildModels();
    return models;
}

const SimModel& DefaultSimModel()
{
    return SimBuiltInModels().front();
}

const SimModel* FindSimModel(const std::string& name)
{
    if (name.empty() || SimLowerCase(name) == "default") {
        return &DefaultSimModel();
    }
    return FindSimModelNamed(SimBuiltInModels(), name);
}

}  // namespace kvsim
