// PDataPort's traced operations and the process-wide trace sink.
#include "dataports/dataport.h"

#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/usb/usb_backend.h"

namespace {

// Buffers up to this length are traced on one line; longer ones as a dump.
constexpr uint32_t kOneLineTraceLimit = 32;
// Each dump line shows sixteen bytes in hex, with a '-' between the two groups of eight, followed
// by the same bytes as characters.
constexpr uint32_t kDumpBytesPerLine = 16;

// The callback is read on every traced operation with one atomic load, so a
// port with tracing off pays nothing more; the pair itself is read under the
// lock so a line never goes to a new callback with the old context.
std::atomic<PDataPortTraceCallback> g_TraceCallback{nullptr};
// Guards the callback and context as a pair for SetDataPortTraceCallback and EmitDataPortTrace.
std::mutex g_TraceMutex;
void* g_TraceContext = nullptr;

// Bytes 0x20 through 0x7F are traced as characters; any other byte is shown as '.'.
bool IsShownAsCharacter(uint8_t b) { return b >= 0x20 && b <= 0x7F; }

void AppendHexByte(PString& s, uint8_t b) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    s.AppendChar(kDigits[b >> 4]);
    s.AppendChar(kDigits[b & 0x0F]);
}

}  // namespace

// A null callback turns tracing off for every port in the process.
void SetDataPortTraceCallback(PDataPortTraceCallback callback, void* context) {
    std::lock_guard<std::mutex> lock(g_TraceMutex);
    g_TraceContext = context;
    g_TraceCallback.store(callback, std::memory_order_release);
}

// A lock-free check that every Logged operation makes before building any trace text.
bool IsDataPortTraceOn() { return g_TraceCallback.load(std::memory_order_acquire) != nullptr; }

void EmitDataPortTrace(const PString& text) {
    PDataPortTraceCallback callback;
    void* context;
    {
        std::lock_guard<std::mutex> lock(g_TraceMutex);
        // Relaxed order is enough here because the store also happens under this lock.
        callback = g_TraceCallback.load(std::memory_order_relaxed);
        context = g_TraceContext;
    }
    // Called outside the lock: the sink may take its own locks or trace again.
    if (callback) callback(context, text.c_str());
}

// Sorts the errno of a failed open into the port's failure categories; any value not listed
// becomes Other.
DataPortOpenFailure DataPortOpenFailureFromErrno(int error) {
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
        return DataPortOpenFailure::NotFound;
    case EACCES:
    case EPERM:
        return DataPortOpenFailure::PermissionDenied;
    case EBUSY:
        return DataPortOpenFailure::Busy;
    case ECONNREFUSED:
        return DataPortOpenFailure::Refused;
    case ETIMEDOUT:
        return DataPortOpenFailure::TimedOut;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return DataPortOpenFailure::Unreachable;
    default:
        return DataPortOpenFailure::Other;
    }
}

// ---------------------------------------------------------------- PDataPort

PDataPort::PDataPort(uint32_t flags) : m_Flags(flags) {
    if (flags & PDATAPORT_FLAG_SYNCHRONOUS_IO) DataPortTrace("WARNING: Asynchronous data port I/O has been disabled!");
}

PDataPort::~PDataPort() = default;

void PDataPort::NoteUsbOpenFailure(int usbStatus, const PString& device) {
    // Only the access and busy statuses record an open error; any other status leaves the port's
    // open error unchanged.
    if (usbStatus == kvusb::USB_ERR_ACCESS)
        SetOpenError(DataPortOpenFailure::PermissionDenied, PString::Printf("permission denied on USB device %s", device));
    else if (usbStatus == kvusb::USB_ERR_BUSY)
        SetOpenError(DataPortOpenFailure::Busy, PString::Printf("USB device %s is in use by another program", device));
}

void PDataPort::NotePeerLost() {
    // The exchange lets only the first caller trace the loss, so the line appears once per port
    // even when several threads notice it.
    if (m_PeerLost.exchange(true, std::memory_order_acq_rel)) return;
    DataPortTrace("%s: The device closed the connection.\n", GetPortName());
}

bool PDataPort::LoggedReadByte(uint8_t* out, uint32_t timeoutMs) {
    // Only a successful read is traced; a failed or timed-out read leaves no trace line.
    if (!ReadByte(out, timeoutMs)) return false;
    if (IsDataPortTraceOn()) {
        if (IsShownAsCharacter(*out))
            DataPortTrace("%s: RECV: 0x%02X [%c]\n", GetPortName(), *out, static_cast<char16_t>(*out));
        else
            DataPortTrace("%s: RECV: 0x%02X\n", GetPortName(), *out);
    }
    return true;
}

bool PDataPort::LoggedRead(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) {
    if (!Read(buffer, maxLength, received, timeoutMs)) return false;
    // A null received pointer is traced as zero bytes.
    const uint32_t count = received ? *received : 0;
    // The empty read of a closed stream has been traced as the loss already.
    if (IsDataPortTraceOn() && !(count == 0 && m_PeerLost)) LogReceivedData(buffer, count);
    return true;
}

bool PDataPort::LoggedWrite(const uint8_t* data, uint32_t length) {
    if (!Write(data, length)) return false;
    if (IsDataPortTraceOn()) LogSentData(data, length);
    return true;
}

bool PDataPort::LoggedFlush() {
    // The flush is traced before it runs, so the line appears even when Flush fails.
    if (IsDataPortTraceOn()) DataPortTrace("%s: Flushing data port...\n", GetPortName());
    return Flush();
}

void PDataPort::LogReceivedData(const uint8_t* data, uint32_t length) { LogBuffer("RECV", data, length); }

void PDataPort::LogSentData(const uint8_t* data, uint32_t length) { LogBuffer("SENT", data, length); }

void PDataPort::LogBuffer(const char* tag, const uint8_t* data, uint32_t length) {
    if (!IsDataPortTraceOn()) return;
    const PString header = PString::Printf("%s: %s: BUF:", GetPortName(), tag);
    // Up to 32 bytes fit on one line: the hex bytes, then the characters in brackets, then the
    // count, so "AB" traces as BUF: 0x41 0x42 [AB] 2 bytes total.
    if (length <= kOneLineTraceLimit) {
        PString line = header;
        for (uint32_t i = 0; i < length; ++i) {
            line.Append(u" 0x", 3);
            AppendHexByte(line, data[i]);
        }
        line.Append(u" [", 2);
        for (uint32_t i = 0; i < length; ++i) line.AppendChar(IsShownAsCharacter(data[i]) ? static_cast<PChar>(data[i]) : u'.');
        line.AppendFormat("] %u bytes total\n", length);
        DataPortTrace("%s\n", line);
        return;
    }
    DataPortTrace("%s\n", header);
    LogHexDump(data, length);
    DataPortTrace("%s:\t\t%u bytes total", GetPortName(), length);
}

void PDataPort::LogHexDump(const uint8_t* data, uint32_t length) {
    if (!IsDataPortTraceOn()) return;
    // The offset is 64-bit, so adding sixteen cannot wrap even for a length near the 32-bit limit.
    for (uint64_t offset = 0; offset < length; offset += kDumpBytesPerLine) {
        PString line = PString::Printf("%s: %04X:", GetPortName(), offset);
        for (uint32_t pos = 0; pos < kDumpBytesPerLine; ++pos) {
            // A tab goes before the first byte, a '-' before the ninth and a space elsewhere; past
            // the end, two spaces keep the character column aligned on a short last line.
            line.AppendChar(pos == 0 ? u'\t' : pos == 8 ? u'-' : u' ');
            if (offset + pos < length)
                AppendHexByte(line, data[offset + pos]);
            else
                line.Append(u"  ", 2);
        }
        line.Append(u"\t[", 2);
        for (uint32_t pos = 0; pos < kDumpBytesPerLine; ++pos) {
            if (pos == 8) line.AppendChar(u'-');
            if (offset + pos < length)
                line.AppendChar(IsShownAsCharacter(data[offset + pos]) ? static_cast<PChar>(data[offset + pos]) : u'.');
            else
                line.AppendChar(u' ');
        }
        line.AppendChar(u']');
        DataPortTrace("%s", line);
    }
}
