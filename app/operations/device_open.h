// Opening the device of a user command the J2534 way, with the line every
// command shows when that fails.
#pragma once

#include <cstdint>

#include "app/operations/output_sink.h"
#include "foundation/pstring.h"

class QRXJ2534Class;

// PassThruOpen of `device` (a J2534 identifier; empty: the first
// discoverable device).  On failure writes "Failed to open device! Status:
// %u [%s] %s" to `output` and returns false.
bool OpenDeviceForCommand(QRXJ2534Class& session, const PString& device, OutputSink& output, uint32_t* deviceID);
