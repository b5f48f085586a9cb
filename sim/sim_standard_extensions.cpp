// The firmware features of a full simulated device beyond the basic commands.
// A new feature (J2534 channels, the simulated vehicle, boot loader,
// MiniFlashDB, peripherals) adds its installer to this list; the core stays
// as it is.
#include "sim/sim_bootloader.h"
#include "sim/sim_device_core.h"
#include "sim/fleet/sim_fleet_logger.h"
#include "sim/j2534/sim_j2534_engine.h"
#include "sim/peripherals/sim_bt_peripheral.h"
#include "sim/miniflashdb/sim_mfdb_commands.h"
#include "sim/sensor_module/sim_sensor_module.h"

namespace kvsim {

void InstallStandardSimExtensions(SimDeviceCore& device)
{
    InstallSimJ2534(device);
    InstallSimBootLoader(device);
    InstallSimFleetLogger(device);  // inside PASS_THRU_IOCTL, after the vendor IOCTLs
    InstallSimPeripherals(device);
    InstallSimMiniFlashDB(device);
    InstallSimSensorModule(device);
}

}  // namespace kvsim
