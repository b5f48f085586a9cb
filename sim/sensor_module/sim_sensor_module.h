// The simulated Pindral sensor module: what a configured module holds in its
// databases when it leaves the factory, and the module watching its analog
// sensor circuits.
//
// With the sensor-report fault set (`--faults sensor-report=CODE`), the
// module finds that failure on every sensor whose diagnostics switch is on
// and stores one long-form report of it in its diagnostics database: when a
// host session starts and when a switch is turned on.  A sensor already
// holding a report of that code gets no second one until the reports are
// cleared; with the switch off nothing is stored.
#pragma once

#include <vector>

#include "sim/miniflashdb/sim_mfdb_preset.h"

namespace kvsim {

class SimDeviceCore;
class SimMiniFlashDBStore;

// A module configured in the factory: the IAT input relocated to the
// catalogue's GM air temperature sensor with its 39-point table and the
// diagnostics switch on, the baro input on the vehicle's own signal, the
// module record; and three stored reports (short form, long form,
// exception).
std::vector<SimMiniFlashDBPreset> SimConfiguredSensorModule();

// The module's watch over its circuits, registered on the device after the
// MiniFlashDB feature.  Does nothing without the sensor-report fault.
void InstallSimSensorModule(SimDeviceCore& device);

// One look at the circuits: stores the reports the fault calls for.
// Returns how many it stored.
unsigned StoreSimSensorReports(SimMiniFlashDBStore& store, uint32_t failureCode);

}  // namespace kvsim
