// Reading a device's identity: opens the device the J2534 way, reports its
// firmware version and product information, and closes it again.  Used by
// `kvhw info` and the GUI alike.
#pragma once

#include <cstdint>
#include <string>

#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "foundation/pstring.h"

// Texts in UTF-8, converted from what the device sent.
struct DeviceInformation {
    std::string firmwareVersion;
    std::string manufacturer;
    std::string product;
    std::string model;
    std::string serial;
    std::string hardwareId;
    uint32_t deviceType = 0;
};

// Opens `device` (a J2534 identifier such as tcp://HOST; empty: the first
// discoverable device) with PassThruOpen, reports the information line by
// line through `output`, and closes it with PassThruClose.  False when the
// device could not be opened or did not report its information; `info` is
// filled with what was read.
bool ReadDeviceInformation(const SessionFactory& sessions, const PString& device, OutputSink& output,
                           DeviceInformation* info);
