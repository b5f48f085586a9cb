// The Firmware page's device operations: Flash Firmware (an ".ehx" file
// written through the device's boot loader) and Read Firmware Version (with,
// when asked, the boot loader's version).  Used by the GUI and `kvhw flash` /
// `kvhw firmware-version` alike.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "foundation/pstring.h"

// Progress of a long device operation: the fraction done, 0 to 1.  Called on
// the operation's thread, at least every 10 ms while it waits; returning
// false asks the operation to stop, which it then reports as "User cancelled.".
using ProgressFn = std::function<bool(double fraction)>;

struct FlashFirmwareResult {
    bool ok = false;
    bool fileOpened = false;  // false: the file did not open and no device was touched
    // The reflash's result text ("Success.", "Failed to open device.", ...),
    // or the file error message.
    PString result;
    double seconds = 0;  // the reflash, from its start to its result
};

// The whole Flash Firmware command after the file is chosen: opens `path`,
// reads the firmware type from its header, reflashes the device (`device`: a
// J2534 identifier; empty: the first discoverable one) and reports the
// outcome in the output and in a message box.  `progress` may be empty.
FlashFirmwareResult FlashFirmware(const SessionFactory& sessions, const PString& device, const PString& path,
                                  OutputSink& output, Prompter& prompts, const ProgressFn& progress);

struct FirmwareVersionResult {
    std::optional<PString> firmwareVersion;    // absent when it could not be read
    std::optional<PString> bootLoaderVersion;  // absent when not asked for or not read
};

// Read Firmware Version: "Firmware version: %s" or "Failed to get firmware
// version!"; with `readBootLoader` also the boot loader's version, reading it
// in the boot loader (entered for the purpose and left again).  True when
// every line asked for succeeded.  `keepGoing`, when given, is asked between
// reconnection attempts and may end the wait for the boot loader early.
bool ReadFirmwareVersion(const SessionFactory& sessions, const PString& device, OutputSink& output,
                         bool readBootLoader, FirmwareVersionResult* result,
                         const std::function<bool()>& keepGoing = {});

// Device text made fit for the output window and JSON: decoded as UTF-8 (bad
// sequences become U+FFFD) and control characters replaced by U+FFFD, so it
// can neither drive a terminal nor break a line.
PString DeviceTextForDisplay(const PNarrowString& text);
