// A serial device (termios on POSIX) with per-call read time-outs: the only
// code that touches the operating system for the serial data port.
//
// Contract:
//  - Open configures the line raw (no echo, no translation, 8 data bits kept
//    as the device has them, no flow control) without changing its speed, and
//    takes it exclusively (TIOCEXCL).  Errors give false with the error number
//    in GetLastError().
//  - Read waits at most timeoutMs (0 = no wait) for the first byte and returns
//    as soon as one or more bytes are there; 0 bytes means nothing came.
//  - Write: in the default mode the descriptor is non-blocking and a write
//    that finds the driver's queue full waits for room at most
//    kWriteStallLimitMs without progress; in the synchronous mode the
//    descriptor blocks and a write returns when the driver took every byte.
//  - One thread at a time; no internal lock.
#pragma once

#include <cstdint>

#include "foundation/parray.h"
#include "foundation/pstring.h"

class PSerialDevice {
public:
    // Parity codes of SetParameters.
    enum : int { kParityEven = 0, kParityMark = 1, kParityOdd = 3, kParitySpace = 4 };

    static constexpr uint32_t kWriteStallLimitMs = 2000;
    void SetWriteStallLimit(uint32_t ms) { m_WriteStallLimitMs = ms; }

    PSerialDevice() = default;
    ~PSerialDevice();
    PSerialDevice(const PSerialDevice&) = delete;
    PSerialDevice& operator=(const PSerialDevice&) = delete;

    bool Open(const PNarrowString& path, bool synchronous);
    void Close();
    bool IsOpen() const { return m_Fd >= 0; }

    // 1 or more bytes: true with *received set; nothing within the time:
    // true with *received 0; a failing read (device gone): false.
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs);
    // True when every byte was handed to the driver.
    bool Write(const uint8_t* data, uint32_t length);
    // Discards both the received and the not yet transmitted bytes.
    bool Flush();
    // Baud rate (the nearest standard rate not above it), 8 data bits, one stop
    // bit, no flow control, the parity code (other codes: no parity).
    bool SetParameters(uint32_t baudRate, int parity);
    // Applies the raw mode without touching the speed.
    bool SetRawMode();

    int GetLastError() const { return m_LastError; }

    // Names (such as "ttyUSB0") of the serial devices in /dev that have a
    // driver behind them: ttyS*, ttyUSB*, ttyACM*.  `devDir` and `sysClassTty`
    // can be pointed at a copy of those folders for tests.
    static void EnumerateDevices(PStringArray& names, const char* devDir = "/dev",
                                 const char* sysClassTty = "/sys/class/tty");

private:
    int m_Fd = -1;
    bool m_Synchronous = false;
    int m_LastError = 0;
    uint32_t m_WriteStallLimitMs = kWriteStallLimitMs;
};
