// Writing new firmware from an ".ehx" file into a device through its boot
// loader: check the file, find the device, send it into its boot loader,
// wait for it to come back as one, stream the image in chunks, finalise and
// leave the boot loader.  Progress and cancellation go through the caller's
// progress function, which is also polled (at least every 10 ms) during every
// wait.
#pragma once

#include "device/qrxj2534.h"
#include "foundation/pfile.h"
#include "foundation/pstring.h"

// The fraction done (0.0 to 1.0) and the caller's context; false asks the
// reflash to stop.
using QRXProgressCallback = bool (*)(double fraction, void* context);

// Result texts; the caller recognises some of them.
inline constexpr const char* kReflashResultSuccess = "Success.";
inline constexpr const char* kReflashResultUserCancelled = "User cancelled.";
inline constexpr const char* kReflashResultFirmwareTypeInvalid = "Firmware type is invalid or not supported.";
inline constexpr const char* kReflashResultFailedToOpenDevice = "Failed to open device.";

// The library entry: the whole reflash.  `file` is positioned at its start;
// the session's own wait callback is put back and the session reset (so no
// data port survives) whatever the outcome.  *resultDescription, when given,
// receives the result text.  True only for "Success.".
bool QRXJ2534_PerformFirmwareReflash(QRXJ2534Class* session, PFile* file, PString* resultDescription,
                                     QRXProgressCallback progress, void* context);

// The steps themselves, without the entry's log frame, wait-callback restore
// and final reset.
bool QRXJ2534_PerformFirmwareReflashWorker(QRXJ2534Class* session, PFile* file, PString& resultDescription,
                                           QRXProgressCallback progress, void* context);
