// Read Port Voltages: the calibrated readings of the device's five port
// signals (channel 0, signals 0 to 4), after a READ_VBATT that shows the
// device is answering.  Used by the GUI button and `kvhw port-voltages`.
#pragma once

#include <array>
#include <optional>

#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "foundation/pstring.h"

struct PortVoltageReadings {
    // Volts; empty for a reading that failed (shown as -1.00).
    std::array<std::optional<float>, 5> volts;
    PString failure;  // the line written when there are no readings
};

// Opens `device` (a J2534 identifier; empty: the first discoverable device)
// with PassThruOpen, reads VBATT and the five readings, writes the one line
// "Port voltage readings: ..." (or why there is none) and closes the device.
// True when the readings line was written, failed readings included.
bool ReadPortVoltages(const SessionFactory& sessions, OutputSink& output, const PString& device = PString(),
                      PortVoltageReadings* readings = nullptr);
