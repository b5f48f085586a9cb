// The firmware features of a full simulated device beyond the basic commands.
// A new feature (J2534 channels, the simulated vehicle, boot loader,
// MiniFlashDB, peripherals) adds its installer to this list; the core stays
// as it is.
#include "sim/sim_device_core.h"

namespace kvsim {

void InstallStandardSimExtensions(SimDeviceCore& device)
{
    (void)device;
}

}  // namespace kvsim
