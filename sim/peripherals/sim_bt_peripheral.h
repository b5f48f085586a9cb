// The device's Bluetooth peripheral (0x11001) behind SEND_PERIPHERAL_COMMAND:
// its Bluetooth task (command 3), and direct writes to, reads from and the
// flush of its serial line (commands 4, 5, 6), on which the KVTP8 module
// sits.  Other commands and other peripheral identifiers answer with status
// codes of the peripheral's own; a request too short for its fields answers
// ERROR_INVALID_COMMAND_DATA.
//
// Handlers run under the device's lock with the request's time; the line to
// the module is modelled at its speed (sim_module_line.h).
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "sim/peripherals/sim_module_line.h"

namespace kvsim {

class SimBtPeripheral {
public:
    // Status codes of the peripheral (the answer's first four bytes).
    static constexpr uint32_t kStatusOk = 0;
    static constexpr uint32_t kStatusUnknownCommand = 0x0000E001;
    static constexpr uint32_t kStatusBadCommandData = 0x0000E002;
    static constexpr uint32_t kStatusNoSuchPeripheral = 0x0000E003;

    // Registers SEND_PERIPHERAL_COMMAND on the device (replacing an earlier
    // peripheral) and returns the peripheral, for tests to reach.
    static std::shared_ptr<SimBtPeripheral> Install(SimDeviceCore& device);

    explicit SimBtPeripheral(SimDeviceCore& device);
    SimReply Handle(const SimRequest& request);

    // The next writes take at most these many bytes each, in order (the
    // peripheral's partial writes, on demand).
    void LimitNextWrites(std::vector<uint32_t> counts);
    uint32_t BtTaskState() const { return m_BtTaskState; }
    uint64_t CommandsHandled() const { return m_Commands; }
    SimModuleLine& Line() { return m_Line; }
    SimKvtp8Module& Module() { return m_Line.Module(); }

private:
    SimReply Status(uint32_t status, std::vector<uint8_t> output = {});
    SimReply SetBtTaskState(const uint8_t* data, size_t size);
    SimReply DirectWrite(const uint8_t* data, size_t size, uint64_t nowNs);
    SimReply DirectRead(const uint8_t* data, size_t size, uint64_t nowNs);
    SimReply Flush(uint64_t nowNs);

    SimDeviceCore& m_Device;
    SimModuleLine m_Line;
    uint32_t m_BtTaskState = 1;
    std::deque<uint32_t> m_WriteLimits;
    uint64_t m_Commands = 0;
};

// READ_CALIBRATION_DATA from the model's table: channel 0, signals 0 to 4,
// analog data types 1 to 7.
void InstallSimCalibration(SimDeviceCore& device);

// Both of the above: the installer for the standard extensions.
void InstallSimPeripherals(SimDeviceCore& device);

}  // namespace kvsim
