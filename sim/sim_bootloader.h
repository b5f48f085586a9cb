// The simulated device's boot loaders: ENTER / EXIT / GET_BOOTLOADER_MODE,
// the three reflash commands, and READ_DEVICE_INFO telling the boot loader's
// version while one runs.  The firmware they write is in SimFirmwareStore.
#pragma once

namespace kvsim {

class SimDeviceCore;

void InstallSimBootLoader(SimDeviceCore& device);

}  // namespace kvsim
