// PDataPort: a bidirectional byte stream to one device, the one interface every
// transport (serial, TCP, UDP, Bluetooth RFCOMM, USB HID, USB bulk) implements,
// chosen at run time by an identifier string through CreateDataPort.  Also the
// process-wide traffic trace every port writes.
//
// Contract of every port (the transports document only what they add):
//  - Blocking: only the reads wait, and never longer than their time-out
//    (milliseconds; 0 means "take what is already there, do not wait").  Writes
//    hand the bytes to the operating system and return; a transport that has
//    to wait for room bounds that wait itself.
//  - Errors: operations return bool, true for success.  The reason of a
//    failure is written to the trace by the transport; nothing throws.
//  - Threads: a port is used by one thread at a time (the device session
//    serialises its calls); the base class holds no lock.  The trace sink may
//    be called from any thread that does port I/O.
//  - Ownership: whoever called the factory owns the port; destroying it closes
//    it and releases every handle it holds.
//  - A lost peer (a stream the other side closed or reset, a terminal that hung
//    up) is noticed by the read or write that finds it: the port traces "The
//    device closed the connection." once and IsPeerLost() turns true.  Later
//    reads return at once without data and without tracing (and stream writes
//    fail at once), so a caller that keeps going neither waits nor floods the
//    trace; the session gives the port up.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "foundation/parray.h"
#include "foundation/pstring.h"

// Creation flags (PDataPort::m_Flags), fixed for the life of the port.
enum : uint32_t {
    // Blocking I/O instead of the default mode; only the serial port honours it.
    PDATAPORT_FLAG_SYNCHRONOUS_IO = 1,
    // The factory reads "androidbluetooth://" as "bluetoothsocket://".
    PDATAPORT_FLAG_ANDROID_BLUETOOTH = 2,
};

// GetPortType codes (4, 5, 7 and 9 belong to no class).
enum : int {
    PDATAPORT_TYPE_RS232 = 1,
    PDATAPORT_TYPE_TCP = 2,
    PDATAPORT_TYPE_UDP = 3,
    PDATAPORT_TYPE_BLUETOOTH_SOCKET = 6,
    PDATAPORT_TYPE_QRX_USB_HID = 8,
    PDATAPORT_TYPE_WINUSB = 10,
};

// Why a port could not be opened, for the person who named it: the kind
// chooses what advice fits, the text says what happened in words ("connection
// refused by 127.0.0.1:1302").  The trace keeps the transport's own lines.
enum class DataPortOpenFailure {
    None,
    BadIdentifier,     // the identifier names no port this program can open
    NotFound,          // no such device (path, USB device, host)
    PermissionDenied,  // the device exists but this user may not open it
    Busy,              // another program holds the device
    Refused,           // the host answered that nothing listens there
    TimedOut,          // no answer within the connect time-out
    Unreachable,       // no route to the host
    Other,
};

struct DataPortOpenError {
    DataPortOpenFailure kind = DataPortOpenFailure::None;
    PString text;  // without a final full stop

    bool IsSet() const { return kind != DataPortOpenFailure::None; }
};

// The kind that fits an operating-system error number of an open or connect.
DataPortOpenFailure DataPortOpenFailureFromErrno(int error);

class PDataPort {
public:
    // Emits "WARNING: Asynchronous data port I/O has been disabled!" when
    // PDATAPORT_FLAG_SYNCHRONOUS_IO is set.
    explicit PDataPort(uint32_t flags);
    // Each transport's destructor closes the port as its ClosePort does.
    virtual ~PDataPort();
    PDataPort(const PDataPort&) = delete;
    PDataPort& operator=(const PDataPort&) = delete;

    // The PDATAPORT_TYPE_* code of the transport.
    virtual int GetPortType() const = 0;
    // Short name that prefixes every trace line of this port: the device name
    // of a serial port, "TCP", "UDP", the remote device's name for Bluetooth,
    // "QRX-USB", "WinUSB".  Valid until the port is reopened or destroyed.
    virtual const PChar* GetPortName() const = 0;
    // The identifier naming this port in the canonical form of the grammar
    // (dataports/dataport_identifier.h); CreateDataPort of it opens the same port.
    virtual void GetIdentifier(PString& out) const = 0;
    // Receives exactly one byte, waiting at most timeoutMs for it.
    virtual bool ReadByte(uint8_t* out, uint32_t timeoutMs) = 0;
    // Sends one byte.
    virtual bool WriteByte(uint8_t value) = 0;
    // Receives between 1 and maxLength bytes: waits at most timeoutMs for the
    // first byte (0: no wait) and returns as soon as some bytes are there,
    // never waiting to fill the buffer.  *received is set on every return.
    // A stream whose peer closed (TCP, Bluetooth) returns true with 0 bytes;
    // the caller decides what that means.
    virtual bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) = 0;
    // True only when all `length` bytes were sent.
    virtual bool Write(const uint8_t* data, uint32_t length) = 0;
    // Discards pending input (the serial port also pending output).  Bounded
    // in time; callers ignore the result.
    virtual bool Flush() = 0;
    // OpenPort(transport-specific arguments) is declared by each transport: it
    // closes any previous connection first (the serial port refuses instead),
    // and a failed open leaves the port closed.
    //
    // Releases the connection; always true.  The port may be opened again.
    virtual bool ClosePort() = 0;

    uint32_t GetFlags() const { return m_Flags; }

    // True once a transfer found the peer gone (see the contract above);
    // cleared when the port is opened again.  A transport's worker thread
    // may set it.
    bool IsPeerLost() const { return m_PeerLost.load(std::memory_order_acquire); }

    // Why the last OpenPort failed (kind None after a successful one).
    const DataPortOpenError& GetOpenError() const { return m_OpenError; }

    // ---- traced traffic: the device session and the application use only these.
    // Successful transfers are traced; failures are traced by the transport.
    bool LoggedReadByte(uint8_t* out, uint32_t timeoutMs);
    bool LoggedRead(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs);
    bool LoggedWrite(const uint8_t* data, uint32_t length);
    bool LoggedFlush();

    // Buffer trace with the tag RECV / SENT: one line for up to 32 bytes,
    // a header, a 16-bytes-per-line dump and a total line beyond.
    void LogReceivedData(const uint8_t* data, uint32_t length);
    void LogSentData(const uint8_t* data, uint32_t length);
    void LogHexDump(const uint8_t* data, uint32_t length);

protected:
    // For the transports: the first call traces the loss and sets the flag,
    // later ones do nothing.  ClearPeerLost belongs in every OpenPort.
    void NotePeerLost();
    void ClearPeerLost() { m_PeerLost.store(false, std::memory_order_release); }
    // For the transports' OpenPort: why it is failing, in words.
    void SetOpenError(DataPortOpenFailure kind, const PString& text) { m_OpenError = {kind, text}; }
    void ClearOpenError() { m_OpenError = {}; }
    // A USB device that is there but would not open (kvusb status): no
    // permission or claimed by another program are worth telling the user.
    void NoteUsbOpenFailure(int usbStatus, const PString& device);

    const uint32_t m_Flags;

private:
    std::atomic<bool> m_PeerLost{false};
    DataPortOpenError m_OpenError;

    void LogBuffer(const char* tag, const uint8_t* data, uint32_t length);
};

// ---------------------------------------------------------------- trace

// The trace sink: called with the context given to SetDataPortTraceCallback
// and one formatted text (no time stamp added, line ends as formatted).  It
// may be called from any thread doing port I/O.
using PDataPortTraceCallback = void (*)(void* context, const PChar* text);

// Stores the sink pair; a null callback turns the trace off.  May be called
// at any time; a trace line in progress on another thread finishes with the
// pair it started with.
void SetDataPortTraceCallback(PDataPortTraceCallback callback, void* context);
// True when a sink is installed (one atomic load).
bool IsDataPortTraceOn();
// Hands a finished text to the sink (nothing when none is installed).
void EmitDataPortTrace(const PString& text);

// Formats printf-style and hands the text to the sink; with no sink installed
// it returns before formatting anything.
template <typename... Args>
void DataPortTrace(std::string_view format, const Args&... args) {
    if (!IsDataPortTraceOn()) return;
    EmitDataPortTrace(PString::Printf(format, args...));
}
template <typename... Args>
void DataPortTrace(std::u16string_view format, const Args&... args) {
    if (!IsDataPortTraceOn()) return;
    EmitDataPortTrace(PString::Printf(format, args...));
}

// ---------------------------------------------------------------- factory

// Parses the identifier (grammar in dataports/dataport_identifier.h), creates
// the transport with `flags` and opens it (TCP and Bluetooth connects are
// bounded by 10000 ms).  Null for an identifier the grammar refuses or when
// the open fails; the transport has traced why, and `error` (when given)
// receives it in words.  The factory traces nothing.
std::unique_ptr<PDataPort> CreateDataPort(const PString& identifier, uint32_t flags,
                                          DataPortOpenError* error = nullptr);

// The machine's serial ports, sorted by plain character comparison; each entry
// is both a display name and a factory identifier.  Appends to both arrays and
// traces "Valid RS232 port list:" and one "Data Port: %s" line per port.
void EnumSerialDataPorts(PStringArray& names, PStringArray& identifiers);
// The same for a list given instead of the machine's (a user's choice of
// ports, simulated ports): sorted and traced alike.
void ListSerialDataPorts(PStringArray ports, PStringArray& names, PStringArray& identifiers);

// Bluetooth devices the machine knows (addresses least significant byte
// first, names); 0, or 23 (PSOCKET_ERR_NO_DEVICES) when none.
int EnumBluetoothDevices(PStringArray& addresses, PStringArray& names);
