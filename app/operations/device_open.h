// Opening the device of a user command the J2534 way, with the line every
// command shows when that fails: the J2534 status, what the device layer
// found out, and advice where some helps.  Every operation that opens a
// device puts this on its failure line, so the GUI and kvhw say the same.
#pragma once

#include <cstdint>

#include "app/operations/output_sink.h"
#include "dataports/dataport.h"
#include "foundation/pstring.h"

class QRXJ2534Class;

// PassThruOpen of `device` (a J2534 identifier; empty: the first
// discoverable device).  On failure writes "Failed to open device! Status: "
// and DescribeDeviceOpenFailure to `output` (and to *failureLine when given,
// for a result that repeats it) and returns false.
bool OpenDeviceForCommand(QRXJ2534Class& session, const PString& device, OutputSink& output, uint32_t* deviceID,
                          PString* failureLine = nullptr);

// "8 [ERR_DEVICE_NOT_CONNECTED] Failed to open data port: permission denied on
// /dev/ttyUSB0. Add your user to the dialout group ..." for a failed
// PassThruOpen of `identifier` (empty: the device search) on `session`.
PString DescribeDeviceOpenFailure(const QRXJ2534Class& session, uint32_t status, const PString& identifier);

// The advice alone (empty when there is none): what to do about a port that
// failed with `kind`, a device that closed the connection, or a search that
// found nothing at all (not even a device it had to refuse).
PString DeviceOpenFailureHint(DataPortOpenFailure kind, bool connectionLost, bool nothingFound);
