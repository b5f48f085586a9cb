// The per-thread last-error text.
#include "j2534api/last_error.h"

#include <cstring>

#include "j2534api/passthru_api.h"
#include "wire/j2534_constants.h"

namespace kvj2534 {

namespace {
// One byte more than the kept length, so index kLastErrorMaxLength always has room for the
// terminating zero; thread storage starts zeroed, so a thread that never failed reads "".
thread_local char t_LastError[kLastErrorMaxLength + 1];

char Printable(char32_t c) { return c >= 0x20 && c <= 0x7E ? static_cast<char>(c) : '?'; }
}  // namespace

void SetLastErrorText(std::string_view text) {
    const size_t n = text.size() < kLastErrorMaxLength ? text.size() : kLastErrorMaxLength;
    // The byte goes through unsigned char, so a value such as 0xE9 reaches Printable as 0xE9
    // whether char is signed or not, and becomes '?'.
    for (size_t i = 0; i < n; ++i) t_LastError[i] = Printable(static_cast<unsigned char>(text[i]));
    t_LastError[n] = '\0';
}

// A null text clears the thread's error.
void SetLastErrorText(const char* text) { SetLastErrorText(std::string_view(text ? text : "")); }

void SetLastErrorText(const PString& text) {
    const size_t n = text.Length() < kLastErrorMaxLength ? text.Length() : kLastErrorMaxLength;
    for (size_t i = 0; i < n; ++i) t_LastError[i] = Printable(text[i]);
    t_LastError[n] = '\0';
}

long Fail(long status, std::string_view text) {
    SetLastErrorText(text);
    return status;
}

long InvalidDevice() { return Fail(j2534::ERR_INVALID_DEVICE_ID, "Invalid DeviceID."); }
long InvalidChannel() { return Fail(j2534::ERR_INVALID_CHANNEL_ID, "Invalid ChannelID."); }

const char* LastErrorText() { return t_LastError; }

long GetLastError(char* pErrorDescription) {
    // Nothing to store the reason in, so the thread's text stays as it was.
    if (!pErrorDescription) return j2534::ERR_NULL_PARAMETER;
    // All 80 bytes are zeroed and at most 79 are copied, so the result is always terminated.
    std::memset(pErrorDescription, 0, kAppTextSize);
    std::memcpy(pErrorDescription, t_LastError, std::strlen(t_LastError));
    return j2534::STATUS_NOERROR;
}

}  // namespace kvj2534
