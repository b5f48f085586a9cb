// The parts of bench_j2534api that need the device layer's headers, kept
// apart from the public J2534 header (whose constants are macros that would
// collide with the device layer's names).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class SimulatedDevice;

// A simulated device on the process's simulated USB bus, named by the
// identifier it fills in ("usb://SERIAL").  instantBus: transfers take no
// bus time, so only the host's own work is measured.
std::unique_ptr<SimulatedDevice> AttachBenchDevice(bool instantBus, std::string* identifier);

struct LoopbackFigures {
    bool ok = false;
    uint64_t messages = 0;  // written plus read back
    double seconds = 0;
};

// The loop-back workload on an ISO 9141 channel (whose messages leave at
// once, so the bus time does not hide the host's): `total` messages written
// in batches of `batch`, each batch read back before the next.  Through
// QRXJ2534Class directly.
LoopbackFigures DirectLoopbackRound(const std::string& identifier, uint32_t total, uint32_t batch);

struct LibraryLateness {
    uint64_t sends = 0;
    double meanMs = 0;
    double maxMs = 0;
};
// How late the library's periodic sends of an open device were.
bool GetLibraryLateness(unsigned long deviceID, LibraryLateness* out);
