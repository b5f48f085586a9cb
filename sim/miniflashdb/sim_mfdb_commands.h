// The device's side of MINIFLASHDB_API: the request parser and the firmware
// feature that answers the seven functions from the configuration's store
// (sim_mfdb_store.h).
//
// Every request gets an answer: a result code in a 4-byte answer when the
// request itself is wrong, otherwise a status code and the function's
// fields.  Per host session the firmware remembers the database initialised
// last and the walk the last enumeration started; SYNCHRONIZE, Format and
// Vacuum forget both (the store's contents stay).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace kvsim {

class SimDeviceCore;

// One request as the firmware reads it.  result is non-zero when the request
// cannot be carried out at all (SimMiniFlashDBResult); the fields after it are
// then not set.
struct SimMiniFlashDBRequest {
    uint8_t function = 0;  // byte 1, 0 when the request is shorter
    uint16_t result = 0;
    uint32_t database = 0;                // Initialize, Format, Vacuum
    std::optional<uint32_t> signature;    // Initialize, Format, Vacuum, when sent
    uint32_t entry = 0;                   // GetDataEntry, WriteDataEntry
    uint8_t flags = 0;                    // WriteDataEntry
    uint16_t checksum = 0;                // WriteDataEntry
    std::span<const uint8_t> data;        // WriteDataEntry: a view into the request
};

SimMiniFlashDBRequest ParseSimMiniFlashDBRequest(std::span<const uint8_t> request);

// Registers MINIFLASHDB_API on the device.  The first device made from a
// configuration provisions its store from the model and the faults.
void InstallSimMiniFlashDB(SimDeviceCore& device);

}  // namespace kvsim
