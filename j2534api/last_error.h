// The text PassThruGetLastError gives: one per thread, since the standard
// call names no device and an application may drive devices from several
// threads.  A plain character array, so the thread storage needs no
// destructor and the library can be unloaded while threads that used it
// live on.
#pragma once

#include <string_view>

#include "foundation/pstring.h"

namespace kvj2534 {

// At most this many characters are kept (the caller's buffer holds one more
// for the terminating zero).
inline constexpr size_t kLastErrorMaxLength = 79;

// Stores the text as the calling thread's last error: bytes outside
// printable ASCII become '?', so a device's or an application's text cannot
// carry control characters to whoever prints it; longer texts are cut.
void SetLastErrorText(std::string_view text);
void SetLastErrorText(const char* text);
void SetLastErrorText(const PString& text);
// Sets the text and returns the status, for `return Fail(...)`.
long Fail(long status, std::string_view text);
// The failures every call shares.
long InvalidDevice();   // ERR_INVALID_DEVICE_ID, "Invalid DeviceID."
long InvalidChannel();  // ERR_INVALID_CHANNEL_ID, "Invalid ChannelID."

// The calling thread's last error, "" when no call has failed on it.
const char* LastErrorText();

}  // namespace kvj2534
