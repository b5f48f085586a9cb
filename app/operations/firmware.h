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
#include "app/operations/serial_port_lister.h"
#include "app/operations/session_factory.h"
#include "foundation/pfile.h"
#include "foundation/pstring.h"

// Progress of a long device operation: the fraction done, 0 to 1.  Called on
// the operation's thread, at least every 10 ms while it waits; returning
// false asks the operation to stop, which it then reports as "User cancelled.".
using ProgressFn = std::function<bool(double fraction)>;

// Which search for an alternate device a Flash Firmware ran after its first
// attempt found no device (or one that refused the firmware type).
enum class AlternateSearch { None, Bluetooth, Legacy };

struct FlashFirmwareResult {
    bool ok = false;
    bool fileOpened = false;  // false: the file did not open and no device was touched
    // The reflash's result text ("Success.", "Failed to open device.", ...),
    // or the file error message.
    PString result;
    double seconds = 0;  // the reflash, from its start to its result (the search included)
    AlternateSearch search = AlternateSearch::None;
    PString port;  // the serial port the search flashed through; empty when none
};

// The whole Flash Firmware command after the file is chosen: opens `path`,
// reads the firmware type from its header, reflashes the device (`device`: a
// J2534 identifier; empty: the first discoverable one) and reports the
// outcome in the output and in a message box.  When no device was found, or
// it refused the firmware type, asks whether to search for alternate devices
// on the serial ports `serialPorts` lists (empty: the machine's): a KV301/KV302
// adapter whose Bluetooth module takes firmware of type 0x00040000, or else
// the older devices' serial boot loader.  `progress` may be empty.
// `showProgress`, when given, is told true once the file is open (a front end
// shows its progress window) and false before the result is reported.
FlashFirmwareResult FlashFirmware(const SessionFactory& sessions, const PString& device, const PString& path,
                                  OutputSink& output, Prompter& prompts, const ProgressFn& progress,
                                  const SerialPortLister& serialPorts = {},
                                  const std::function<void(bool shown)>& showProgress = {});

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

// Flash Firmware's message for a file that did not open: the status, the
// path and the operating system's error code.
PString FirmwareFileOpenFailureMessage(PFileStatus status, const PString& path, int platformError);
// "Firmware reflash finished successfully in %.3f seconds with result: %s",
// or its failure twin.
PString FlashOutcomeLine(bool ok, double seconds, const PString& result);

// Device text made fit for the output window and JSON: decoded as UTF-8 (bad
// sequences become U+FFFD) and control characters replaced by U+FFFD, so it
// can neither drive a terminal nor break a line.
PString DeviceTextForDisplay(const PNarrowString& text);
