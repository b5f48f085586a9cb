// The serial data port on a termios device.
#include "dataports/serial_port.h"

#include <cerrno>
#include <cstring>

namespace {
// Relative device names are looked up under this directory: "ttyUSB0" opens "/dev/ttyUSB0".
constexpr const char* kDeviceDirectory = "/dev/";

// Errors of a read that mean the device is gone for good: a terminal hung up
// (the far side of a pseudo-terminal closed), an adapter unplugged.
bool IsHangUpError(int error) { return error == EIO || error == ENXIO || error == ENODEV; }
}  // namespace

PDataPortRs232Posix::PDataPortRs232Posix(uint32_t flags) : PDataPortRs232(flags) {}

// Closes the device on destruction, as the base contract asks.
PDataPortRs232Posix::~PDataPortRs232Posix() { ClosePort(); }

// Unlike other transports, an open port refuses a new open instead of closing first. Its Busy
// error is set before ClearOpenError would run, so it survives.
bool PDataPortRs232Posix::OpenPort(const PString& identifier) {
    if (m_Device.IsOpen()) {
        DataPortTrace("Port handle not INVALID_HANDLE_VALUE. Must be already open. Returning FALSE...\n");
        SetOpenError(DataPortOpenFailure::Busy, PString::Printf("%s is already open", m_Name));
        return false;
    }
    ClearOpenError();
    if (identifier.IsEmpty()) {
        DataPortTrace("Port identifier is empty! Returning FALSE...\n");
        SetOpenError(DataPortOpenFailure::BadIdentifier, PString("no serial device named"));
        return false;
    }
    if (identifier.Length() > kMaxDeviceNameLength) {
        DataPortTrace("Port identifier is too long (%u characters, at most %u)! Returning FALSE...\n",
                      identifier.Length(), kMaxDeviceNameLength);
        SetOpenError(DataPortOpenFailure::BadIdentifier,
                     PString::Printf("the serial device name is too long (at most %u characters)", kMaxDeviceNameLength));
        return false;
    }
    const bool absolute = identifier.StartsWithChar(u'/');
    // A NUL character, or a '/' in a relative name, is refused, so a relative name stays a single
    // entry directly under /dev/.
    if (identifier.FindChar(0) >= 0 || (!absolute && identifier.FindChar(u'/') >= 0)) {
        DataPortTrace("Port identifier \"%s\" is not a device name! Returning FALSE...\n", identifier);
        SetOpenError(DataPortOpenFailure::BadIdentifier,
                     PString("a serial device is a name in /dev or an absolute path"));
        return false;
    }
    const PNarrowString path = absolute ? identifier.ToUtf8() : PNarrowString(kDeviceDirectory) + identifier.ToUtf8();
    // The synchronous flag selects blocking I/O on the device. On failure the errno is mapped to a
    // failure kind, and the common kinds get their own wording.
    if (!m_Device.Open(path, (m_Flags & PDATAPORT_FLAG_SYNCHRONOUS_IO) != 0)) {
        const int error = m_Device.GetLastError();
        DataPortTrace("open(\"%s\") failed. errno = %d (%s).\n", path, error, std::strerror(error));
        const DataPortOpenFailure kind = DataPortOpenFailureFromErrno(error);
        const PString widePath = Utf8ToWide(path.view());
        if (kind == DataPortOpenFailure::NotFound)
            SetOpenError(kind, PString::Printf("no serial device %s", widePath));
        else if (kind == DataPortOpenFailure::PermissionDenied)
            SetOpenError(kind, PString::Printf("permission denied on %s", widePath));
        else if (kind == DataPortOpenFailure::Busy)
            SetOpenError(kind, PString::Printf("%s is in use by another program", widePath));
        else
            SetOpenError(kind, PString::Printf("cannot open %s: %s", widePath, std::strerror(error)));
        return false;
    }
    // Name and identifier change only on success, so a failed open keeps the previous texts. The
    // peer-lost flag is cleared for the new connection.
    m_Name = identifier;
    m_Identifier = identifier;
    ClearPeerLost();
    return true;
}

bool PDataPortRs232Posix::ClosePort() {
    m_Device.Close();
    return true;
}

bool PDataPortRs232Posix::Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) {
    // *received is zeroed first so every return path has set it.
    if (received) *received = 0;
    // A hung-up terminal stays readable with nothing to read: answer at once
    // instead of tracing the same failure on every call.
    if (IsPeerLost()) return false;
    uint32_t got = 0;
    const bool ok = m_Device.Read(buffer, maxLength, &got, timeoutMs);
    if (received) *received = got;
    if (!ok) {
        const int error = m_Device.GetLastError();
        // Hang-up errors go to NotePeerLost, which traces only the first time. Every other read
        // failure is traced on each call.
        if (IsHangUpError(error))
            NotePeerLost();
        else
            DataPortTrace("read() failed. errno = %d (%s).\n", error, std::strerror(error));
        return false;
    }
    // Unlike the stream ports, a time-out with no bytes returns false here.
    return got > 0;
}

bool PDataPortRs232Posix::ReadByte(uint8_t* out, uint32_t timeoutMs) {
    uint32_t got = 0;
    // A single-byte Read: true only when exactly one byte arrived.
    return Read(out, 1, &got, timeoutMs) && got == 1;
}

// Failures are traced with errno. Only read hang-ups mark the peer as lost; a failed write never
// does.
bool PDataPortRs232Posix::Write(const uint8_t* data, uint32_t length) {
    if (!m_Device.Write(data, length)) {
        const int error = m_Device.GetLastError();
        DataPortTrace("write() failed. errno = %d (%s).\n", error, std::strerror(error));
        return false;
    }
    return true;
}

bool PDataPortRs232Posix::WriteByte(uint8_t value) { return Write(&value, 1); }

bool PDataPortRs232Posix::Flush() { return m_Device.Flush(); }

// Only the baud rate and parity reach the device; the other three arguments are unnamed and
// unused.
bool PDataPortRs232Posix::SetCommParameters(uint32_t baudRate, int, int parity, int, bool) {
    if (!m_Device.SetParameters(baudRate, parity)) {
        const int error = m_Device.GetLastError();
        DataPortTrace("tcsetattr() failed. errno = %d (%s).\n", error, std::strerror(error));
        return false;
    }
    return true;
}

// Appends the device list unsorted. ListSerialDataPorts sorts and traces it.
void PDataPortRs232Posix::EnumValidPorts(PStringArray& ports) {
    DataPortTrace("PDataPortRs232Posix::EnumValidPorts()");
    PSerialDevice::EnumerateDevices(ports);
}
