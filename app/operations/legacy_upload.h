// Firmware upload to the older KV301/KV302 devices through their serial boot
// loader: the frame builder, one request/reply exchange, the search over the
// serial ports and the whole upload.  Used by Flash Firmware's search for
// alternate devices and by `kvhw legacy-upload`.
//
// Nothing here is static: two uploads on two threads do not share buffers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "app/operations/firmware.h"
#include "app/operations/serial_port_lister.h"
#include "foundation/pstring.h"

class PDataPort;
class PFile;

// Results of LegacyExchange ("Error: 0x%08X" in the upload's texts).
enum LegacyExchangeResult : uint8_t {
    kLegacyOk = 0,
    kLegacyReplyTooShort = 1,  // fewer than 4 bytes, or no command and CRC between sync and end
    kLegacyBadSync = 2,        // does not start 0x55 0x55
    kLegacyNoEndByte = 3,      // not ended by 0x04 within LegacyReplyReceiver::kCapacity bytes
    kLegacyBadCrc = 4,
    kLegacyDeviceFailure = 5,  // the failure bit of the reply's command byte
    kLegacyNotAReply = 6,      // the reply bit is clear
    kLegacyOtherCommand = 7,   // answers another command
    kLegacyNoReply = 8,        // no complete reply within kLegacyReplyTimeoutMs (or the port is gone)
};

// How long a reply may take, from the end of the request's write.
inline constexpr uint32_t kLegacyReplyTimeoutMs = 1000;
// Stale input is read away before a request for at most this long, so a port
// that never stops sending cannot hold the exchange.
inline constexpr uint32_t kLegacyStaleInputLimitMs = 1000;

// Builds the frame for `command` and `dataLength` bytes of `data` into `out`.
// On entry *length is out's capacity; on success it becomes the frame's
// length.  False, with nothing written and *length unchanged, when the frame
// does not fit (or would be longer than a u16 can say).
bool BuildLegacyFrame(uint8_t command, const uint8_t* data, uint16_t dataLength, uint8_t* out, uint16_t* length);

// Collects one reply byte by byte and judges it.  Holds at most kCapacity
// received bytes: a reply not ended within them is refused.
class LegacyReplyReceiver {
public:
    static constexpr size_t kCapacity = 128;

    // Takes one received byte; true once the reply has ended (its end byte
    // came, or the buffer is full).  Bytes after that are ignored.
    bool Take(uint8_t byte);
    bool Done() const { return m_Ended || m_Count == kCapacity; }
    // The exchange's checks of the reply to `command`.  On kLegacyOk copies
    // the reply body without its CRC (command byte first) into `reply`, as
    // much as *replyLength (its capacity) allows, and sets *replyLength to
    // the count copied.
    uint8_t Judge(uint8_t command, uint8_t* reply, uint16_t* replyLength);

private:
    std::array<uint8_t, kCapacity> m_Buffer{};
    size_t m_Count = 0;
    bool m_Escaped = false;  // the previous byte was an escape still to be applied
    bool m_Ended = false;
};

// Sends the identify text ("KVI\r") twice and reads one reply of at most
// replySize bytes: true when it names a KV301 or KV302.  A device already in
// its boot loader does not answer.
bool SerialReplyNamesKv30x(PDataPort& port, uint32_t replySize);

// One request and its reply on `port`; returns a LegacyExchangeResult.  On
// entry *replyLength is the capacity of `reply` (which may be null with
// capacity 0); on kLegacyOk it becomes the number of reply bytes copied.
uint8_t LegacyExchange(PDataPort& port, uint8_t command, const uint8_t* data, uint16_t dataLength, uint8_t* reply,
                       uint16_t* replyLength);

struct LegacyUploadOptions {
    SerialPortLister ports;  // the ports the search tries (empty: the machine's)
    PString onlyPort;        // not empty: this port alone, no listing
    uint32_t baud = 0;       // not 0: each port is set to this speed once open
    // Told the port once a boot loader answered on it; may be empty.
    std::function<void(const PString& port)> onBootLoaderFound;
};

struct LegacyUploadOutcome {
    PString result;  // one of the result texts
    PString port;    // the port the boot loader was found on; empty when none was
};

// The whole upload of an ".ehx" file, header included, from the file's
// current position checked to its end.  True only with the result "Success".
// `progress` may be empty; it is asked at the start and after every chunk.
bool UploadLegacyFirmware(PFile& file, const LegacyUploadOptions& options, const ProgressFn& progress,
                          LegacyUploadOutcome* outcome);

struct LegacyUploadFileResult {
    bool ok = false;
    bool fileOpened = false;  // false: the file did not open and no port was touched
    PString result;           // the upload's result text, or the file error message
    double seconds = 0;       // from the start of the search to the result
    PString port;             // where the boot loader was found; empty when none was
};

// `kvhw legacy-upload`: opens `path`, reports "Starting legacy firmware upload
// using file: %s", "Legacy boot loader found on port: %s" and the outcome line
// of Flash Firmware (or the file error alone).
LegacyUploadFileResult UploadLegacyFirmwareFile(const PString& path, const LegacyUploadOptions& options,
                                                OutputSink& output, const ProgressFn& progress);
