// The KVTP8 module at the far end of a modelled serial line, as both the
// Bluetooth peripheral and a KV30x adapter see it: bytes written to the line
// reach the module at the line's speed, its frames come back the same way
// and wait in a receive buffer until they are read.  The line carries the
// link's bytes whatever the Bluetooth task's state (a reflash enters the
// boot loader before it suspends the task).
//
// The model is evaluated lazily: each call first moves everything up to the
// time it is given.  Not thread-safe; its owner serialises.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "sim/peripherals/sim_kvtp8_module.h"
#include "sim/peripherals/sim_serial_line.h"

namespace kvsim {

class SimModuleLine {
public:
    static constexpr size_t kTransmitBufferBytes = 256;  // toward the module
    static constexpr size_t kReceiveBufferBytes = 1024;  // from it, waiting to be read
    static constexpr size_t kModuleBufferBytes = 4096;   // the module's own transmit buffer

    explicit SimModuleLine(const SimDeviceConfig& config, uint32_t baud = SimSerialLine::kDefaultBaud);
    SimModuleLine(const SimModuleLine&) = delete;
    SimModuleLine& operator=(const SimModuleLine&) = delete;

    // Bytes for the module; returns how many the transmit buffer took.
    size_t Write(std::span<const uint8_t> bytes, uint64_t nowNs);
    // Takes up to max bytes that have arrived from the module by nowNs.
    size_t Read(uint8_t* out, size_t max, uint64_t nowNs);
    size_t Available(uint64_t nowNs);
    // When, at or before limitNs, the first byte from the module will be
    // there to read (0: none by then).  Moves the model up to that time.
    uint64_t WaitForData(uint64_t nowNs, uint64_t limitNs);
    // Forgets what arrived and was not read; returns how many bytes that was.
    size_t FlushReceived(uint64_t nowNs);

    SimKvtp8Module& Module() { return m_Module; }
    const SimSerialLine& ToModule() const { return m_ToModule; }
    const SimSerialLine& FromModule() const { return m_FromModule; }
    uint64_t BytesDropped() const { return m_Dropped; }

private:
    void Advance(uint64_t nowNs);

    SimSerialLine m_ToModule;
    SimSerialLine m_FromModule;
    SimKvtp8Module m_Module;
    std::deque<uint8_t> m_Received;
    uint64_t m_Dropped = 0;
};

}  // namespace kvsim
