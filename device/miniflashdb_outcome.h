// How the last MiniFlashDB call of a session ended.  The calls themselves
// return only true or false; callers that must tell "the device said no"
// from "nothing usable came back" (a blank module is formatted only in the
// first case) read this.
#pragma once

#include <cstdint>

struct MiniFlashDBOutcome {
    enum class Kind : uint8_t {
        Success,
        Refused,     // not sent: the entry data do not fit a 16-bit length
        NoResponse,  // no answer (time-out, lost link, a request the byte protocol refused)
        Malformed,   // an answer too short for its step, or echoing another request
        Result,      // the device rejected the call: result (bytes 2-3) not 0
        Status,      // the database operation failed: status code (bytes 4-7) not 0
    };
    Kind kind = Kind::Success;
    uint16_t result = 0;  // bytes 2-3 of the answer, when it had them
    uint32_t status = 0;  // bytes 4-7, when the answer had them

    bool Succeeded() const { return kind == Kind::Success; }
    // The device understood the request and answered it with a code.
    bool DeviceAnswered() const { return kind == Kind::Result || kind == Kind::Status; }
};
