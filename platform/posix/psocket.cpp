// PSocket and PSocketAddress on BSD sockets (and BlueZ RFCOMM sockets when the
// build has them).
#include "platform/psocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/bluetooth_posix.h"
#include "platform/posix/poll_wait.h"

namespace {

using posix_wait::PollOne;
using posix_wait::StallTimer;

// Pairs a status code with its printable name, for PSocketStatusName.
struct StatusName {
    int code;
    const char* name;
};

// Searched front to back by PSocketStatusName, so order only matters if a code appears twice: the
// first entry wins. A code missing from the table prints as "PSOCKET_UNKNOWN_STATUS".
constexpr StatusName kStatusNames[] = {
    {PSOCKET_OK, "PSOCKET_OK"},
    {PSOCKET_ERR_GENERIC, "PSOCKET_ERR_GENERIC"},
    {PSOCKET_ERR_STARTUP, "PSOCKET_ERR_STARTUP"},
    {PSOCKET_ERR_NOT_INITIALISED, "PSOCKET_ERR_NOT_INITIALISED"},
    {PSOCKET_ERR_KIND, "PSOCKET_ERR_KIND"},
    {PSOCKET_ERR_CREATE, "PSOCKET_ERR_CREATE"},
    {PSOCKET_ERR_CLOSE, "PSOCKET_ERR_CLOSE"},
    {PSOCKET_ERR_MODE, "PSOCKET_ERR_MODE"},
    {PSOCKET_IN_PROGRESS, "PSOCKET_IN_PROGRESS"},
    {PSOCKET_ERR_NOT_CONNECTED, "PSOCKET_ERR_NOT_CONNECTED"},
    {PSOCKET_ERR_ADDRESS, "PSOCKET_ERR_ADDRESS"},
    {PSOCKET_ERR_CONNECT, "PSOCKET_ERR_CONNECT"},
    {PSOCKET_ERR_SEND, "PSOCKET_ERR_SEND"},
    {PSOCKET_ERR_RECEIVE, "PSOCKET_ERR_RECEIVE"},
    {PSOCKET_WOULD_BLOCK, "PSOCKET_WOULD_BLOCK"},
    {PSOCKET_ERR_MESSAGE_SIZE, "PSOCKET_ERR_MESSAGE_SIZE"},
    {PSOCKET_ERR_ABORTED, "PSOCKET_ERR_ABORTED"},
    {PSOCKET_ERR_RESET, "PSOCKET_ERR_RESET"},
    {PSOCKET_ERR_HOST_NOT_FOUND, "PSOCKET_ERR_HOST_NOT_FOUND"},
    {PSOCKET_ERR_NO_DEVICES, "PSOCKET_ERR_NO_DEVICES"},
};

// Longest wait for the SDP connection that finds a Bluetooth device's RFCOMM
// channel (the connect that follows has its own limit).
constexpr uint32_t kServiceLookupTimeoutMs = 5000;

// The longest dotted IPv4 text is 15 characters; anything longer is not one.
constexpr uint32_t kMaxIpv4TextLength = 15;

// Reads the current flags and rewrites them with only O_NONBLOCK changed, so the other descriptor
// flags stay as they were. It returns false if either fcntl fails. Create and Accept then close
// the socket and report PSOCKET_ERR_MODE.
bool SetNonBlocking(int fd, bool on) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(fd, F_SETFL, flags) == 0;
}

// EAGAIN and EWOULDBLOCK may be equal or distinct depending on the system, so both are tested.
bool IsWouldBlock(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

// The "repeat until done" options wait for readiness while the socket would
// block, but never longer than the stall limit without progress.
bool WaitOutWouldBlock(int fd, int error, short events, uint32_t stallLimitMs, StallTimer& stall) {
    // Any error other than would-block goes straight back to the caller to be mapped. The timer
    // starts on the first wait. For example, with a limit of 2000 ms and 1500 ms already spent
    // waiting with no progress, the next poll gets 500 ms. A spent limit or a poll timeout returns
    // false, so the caller reports PSOCKET_WOULD_BLOCK.
    if (!IsWouldBlock(error)) return false;
    const uint32_t remaining = stall.RemainingMs(stallLimitMs);
    return remaining > 0 && PollOne(fd, events, remaining) > 0;
}

}  // namespace

// A linear scan of kStatusNames.
const char* PSocketStatusName(int status) {
    for (const auto& entry : kStatusNames)
        if (entry.code == status) return entry.name;
    return "PSOCKET_UNKNOWN_STATUS";
}

// Turns an errno into a PSOCKET status; anything not listed becomes the caller's fallback. The #if
// keeps the switch from having a duplicate case label on systems where EWOULDBLOCK equals EAGAIN.
int PSocketMapError(int osError, int fallback) {
    switch (osError) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
        return PSOCKET_WOULD_BLOCK;
    case EINPROGRESS:
    case EALREADY:
        return PSOCKET_IN_PROGRESS;
    case EMSGSIZE:
        return PSOCKET_ERR_MESSAGE_SIZE;
    case ECONNABORTED:
        return PSOCKET_ERR_ABORTED;
    case ECONNRESET:
    case EPIPE:  // writing to a stream the peer reset: the same event seen from send()
        return PSOCKET_ERR_RESET;
    case ENOTCONN:
        return PSOCKET_ERR_NOT_CONNECTED;
    default:
        return fallback;
    }
}

// ---------------------------------------------------------------- addresses

PSocketAddress::PSocketAddress(const PString& hostText, uint16_t portNumber, int familyCode)
    : host(hostText), port(portNumber), family(familyCode) {
    // An empty host means "any" in every family. Otherwise only the family's own all-zero text
    // counts, compared without regard to case.
    isAny = host.IsEmpty() || (family == PSOCKET_FAMILY_IPV4 && host.EqualsNoCase("0.0.0.0")) ||
            (family == PSOCKET_FAMILY_BLUETOOTH && host.EqualsNoCase("00:00:00:00:00:00"));
}

// Accepts six groups of one or two hex digits separated by colons, and the whole text must be
// used. "1:2:3:4:5:6" passes, but a seventh group fails on the final pos == n check. Bytes are
// stored in text order, first group in out[0].
bool PSocketAddress::ParseBluetoothAddress(const PString& text, uint8_t out[6]) {
    auto hexValue = [](PChar c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    uint32_t pos = 0;
    const uint32_t n = text.Length();
    for (int group = 0; group < 6; ++group) {
        int value = 0, digits = 0;
        // At most two digits are taken per group. "ABC:…" reads AB, then finds 'C' where a colon
        // must be, and fails.
        while (pos < n && digits < 2 && hexValue(text[pos]) >= 0) {
            value = value * 16 + hexValue(text[pos]);
            ++pos;
            ++digits;
        }
        if (digits == 0) return false;
        out[group] = static_cast<uint8_t>(value);
        if (group < 5) {
            if (pos >= n || text[pos] != u':') return false;
            ++pos;
        }
    }
    return pos == n;
}

// Uppercase, two digits per byte, out[0] first. This is the same order ParseBluetoothAddress
// reads, so the two round-trip.
PString PSocketAddress::FormatBluetoothAddress(const uint8_t a[6]) {
    return PString::Printf("%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4], a[5]);
}

// out is reset first, so a failed conversion never leaves a stale address from an earlier call in
// the buffer.
int PSocketAddress::ToSockaddr(PSockaddrBuffer& out) const {
    out = PSockaddrBuffer{};
    if (family == PSOCKET_FAMILY_IPV4) {
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_port = htons(port);
        if (isAny) {
            sin.sin_addr.s_addr = htonl(INADDR_ANY);
        } else {
            // The length cap and the embedded-NUL check run before the conversion to a C string. A
            // NUL would cut the text short, and inet_pton would then see only a prefix of the
            // host.
            if (host.Length() > kMaxIpv4TextLength || host.FindChar(0) >= 0) return PSOCKET_ERR_ADDRESS;
            if (::inet_pton(AF_INET, host.ToStdString().c_str(), &sin.sin_addr) != 1) return PSOCKET_ERR_ADDRESS;
        }
        std::memcpy(out.bytes, &sin, sizeof(sin));
        out.length = sizeof(sin);
        return PSOCKET_OK;
    }
    if (family == PSOCKET_FAMILY_BLUETOOTH) {
        uint8_t address[6] = {};
        // For "any", the address stays all zero. The port's low byte becomes the RFCOMM channel,
        // so port 0x0103 gives channel 3.
        if (!isAny && !ParseBluetoothAddress(host, address)) return PSOCKET_ERR_ADDRESS;
        uint32_t length = 0;
        if (!BluetoothMakeRfcommSockaddr(address, static_cast<uint8_t>(port & 0xFF), out.bytes,
                                         sizeof(out.bytes), &length))
            return PSOCKET_ERR_ADDRESS;
        out.length = length;
        return PSOCKET_OK;
    }
    return PSOCKET_ERR_ADDRESS;
}

// The family is read from the start of the buffer. IPv4 also needs a full sockaddr_in; otherwise
// RFCOMM is tried. Anything else becomes PSOCKET_FAMILY_NONE but still returns PSOCKET_OK, so
// callers must check family, not the status.
int PSocketAddress::FromSockaddr(const PSockaddrBuffer& in) {
    sa_family_t systemFamily = AF_UNSPEC;
    if (in.length >= sizeof(sa_family_t)) std::memcpy(&systemFamily, in.bytes, sizeof(systemFamily));
    if (systemFamily == AF_INET && in.length >= sizeof(sockaddr_in)) {
        sockaddr_in sin;
        std::memcpy(&sin, in.bytes, sizeof(sin));
        family = PSOCKET_FAMILY_IPV4;
        port = ntohs(sin.sin_port);
        // A wildcard IPv4 address gives an empty host, matching how the constructor treats an
        // empty host as "any".
        isAny = sin.sin_addr.s_addr == htonl(INADDR_ANY);
        if (isAny) {
            host.Clear();
        } else {
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &sin.sin_addr, text, sizeof(text));
            host = PString(text);
        }
        return PSOCKET_OK;
    }
    uint8_t address[6];
    uint8_t channel = 0;
    if (BluetoothParseRfcommSockaddr(in.bytes, in.length, address, &channel)) {
        family = PSOCKET_FAMILY_BLUETOOTH;
        port = channel;
        host = FormatBluetoothAddress(address);
        // A Bluetooth address is "any" only when all six bytes are zero. The host text is filled
        // in either way.
        isAny = true;
        for (uint8_t b : address)
            if (b != 0) isAny = false;
        return PSOCKET_OK;
    }
    family = PSOCKET_FAMILY_NONE;
    host.Clear();
    port = 0;
    isAny = false;
    return PSOCKET_OK;
}

// ---------------------------------------------------------------- sockets

PSocket::~PSocket() { Close(); }

// An open socket is closed first. Close always releases the descriptor, even when it reports
// PSOCKET_ERR_CLOSE. Blocking mode is then set explicitly in both directions from the options, not
// left at the system default.
int PSocket::Create(int kind, uint32_t options) {
    if (IsOpen() && Close() != PSOCKET_OK) return PSOCKET_ERR_CLOSE;
    int fd = -1;
    switch (kind) {
    case PSOCKET_KIND_TCP:
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        break;
    case PSOCKET_KIND_UDP:
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        break;
    case PSOCKET_KIND_BLUETOOTH:
        if (!PSocketHasBluetoothSupport()) return PSOCKET_ERR_KIND;
        fd = BluetoothCreateRfcommSocket();
        break;
    default:
        return PSOCKET_ERR_KIND;
    }
    if (fd < 0) return PSOCKET_ERR_CREATE;
    m_Handle = fd;
    m_Kind = kind;
    m_Options = options;
    if (!SetNonBlocking(fd, (options & PSOCKET_OPTION_NON_BLOCKING) != 0)) {
        Close();
        return PSOCKET_ERR_MODE;
    }
    return PSOCKET_OK;
}

// Resets all per-socket state so a reused object starts fresh. UINT32_MAX in m_ReceiveTimeoutSetMs
// means no SO_RCVTIMEO has been applied yet, so the first fast ReceiveWithin sets it. EINTR is not
// an error here because the descriptor is released anyway.
int PSocket::Close() {
    int status = PSOCKET_OK;
    if (m_Handle >= 0) {
        // The descriptor is gone after close() even when it reports an error.
        if (::close(m_Handle) != 0 && errno != EINTR) status = PSOCKET_ERR_CLOSE;
        m_Handle = -1;
    }
    m_Kind = PSOCKET_KIND_NONE;
    m_Options = 0;
    m_ConnectPending = false;
    m_TimeoutMs = 0;
    m_BlockingReceive = false;
    m_ReceiveTimeoutSetMs = UINT32_MAX;
    return status;
}

// The address is converted before the open check, so a bad address reports PSOCKET_ERR_ADDRESS
// even on a closed socket. In non-blocking mode an unfinished connect returns PSOCKET_OK with
// m_ConnectPending set, and WaitConnect must finish it. In blocking mode an interrupted connect is
// reported as PSOCKET_ERR_CONNECT.
int PSocket::Connect(const PSocketAddress& address) {
    PSockaddrBuffer sa;
    if (address.ToSockaddr(sa) != PSOCKET_OK) return PSOCKET_ERR_ADDRESS;
    if (!IsOpen()) return PSOCKET_ERR_CONNECT;
    if (m_Kind == PSOCKET_KIND_BLUETOOTH && address.family == PSOCKET_FAMILY_BLUETOOTH && (address.port & 0xFF) == 0 &&
        !address.isAny) {
        // Channel 0 names the device's RFCOMM service rather than a channel;
        // BlueZ needs the channel itself, found in the device's SDP records.
        uint8_t device[6];
        uint8_t channel = 0;
        if (!PSocketAddress::ParseBluetoothAddress(address.host, device) ||
            !BluetoothResolveRfcommChannel(device, kServiceLookupTimeoutMs, &channel))
            return PSOCKET_ERR_CONNECT;
        // Keeps the original host text and swaps in the channel SDP found, which is between 1 and
        // 30.
        PSocketAddress resolved(address.host, channel, PSOCKET_FAMILY_BLUETOOTH);
        if (resolved.ToSockaddr(sa) != PSOCKET_OK) return PSOCKET_ERR_ADDRESS;
    }
    m_ConnectPending = false;
    m_ConnectError = 0;
    if (::connect(m_Handle, reinterpret_cast<const sockaddr*>(sa.bytes), sa.length) == 0) return PSOCKET_OK;
    const int e = errno;
    if ((m_Options & PSOCKET_OPTION_NON_BLOCKING) && (e == EINPROGRESS || IsWouldBlock(e) || e == EINTR)) {
        m_ConnectPending = true;
        return PSOCKET_OK;
    }
    m_ConnectError = e;
    return PSOCKET_ERR_CONNECT;
}

// Waits up to m_TimeoutMs for the socket to become writable. With no connect pending it only
// reports writability. With one pending, a timeout returns PSOCKET_IN_PROGRESS and keeps the
// pending flag, so the caller can call again. Any other outcome settles the connect and clears the
// flag.
int PSocket::WaitConnect() {
    if (!IsOpen()) {
        m_ConnectPending = false;
        return PSOCKET_ERR_NOT_CONNECTED;
    }
    const int revents = PollOne(m_Handle, POLLOUT, m_TimeoutMs);
    if (!m_ConnectPending) return (revents > 0 && (revents & POLLOUT)) ? PSOCKET_OK : PSOCKET_ERR_NOT_CONNECTED;
    if (revents == 0) return PSOCKET_IN_PROGRESS;
    m_ConnectPending = false;
    if (revents < 0) return PSOCKET_ERR_NOT_CONNECTED;
    // A refused or failed connect shows as writable too; the socket's pending
    // error tells the two apart.
    int error = 0;
    socklen_t len = sizeof(error);
    // If SO_ERROR cannot be read, the getsockopt errno is recorded as the connect error.
    if (::getsockopt(m_Handle, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) {
        m_ConnectError = error;
        return PSOCKET_ERR_NOT_CONNECTED;
    }
    return (revents & POLLOUT) ? PSOCKET_OK : PSOCKET_ERR_NOT_CONNECTED;
}

// Any event counts, including an error or hang-up, because a following Receive will report it.
bool PSocket::WaitReadable() {
    if (!IsOpen()) return false;
    return PollOne(m_Handle, POLLIN, m_TimeoutMs) > 0;
}

// Unlike WaitReadable, this requires the POLLOUT bit itself; an error event alone gives false.
bool PSocket::WaitWritable() {
    if (!IsOpen()) return false;
    const int revents = PollOne(m_Handle, POLLOUT, m_TimeoutMs);
    return revents > 0 && (revents & POLLOUT);
}

// Without RECEIVE_ALL it returns after the first chunk. With it, it loops until length bytes
// arrive, and *received tracks progress even when an error ends the loop. A peer close (n == 0)
// returns PSOCKET_OK with fewer bytes than asked for. MSG_DONTWAIT keeps each call from blocking
// once EnableBlockingReceive has made the descriptor blocking.
int PSocket::Receive(uint8_t* buffer, uint32_t length, uint32_t* received) {
    if (received) *received = 0;
    if (!IsOpen()) return PSOCKET_ERR_NOT_CONNECTED;
    uint32_t total = 0;
    StallTimer stall;
    for (;;) {
        ssize_t n = ::recv(m_Handle, buffer + total, length - total, m_BlockingReceive ? MSG_DONTWAIT : 0);
        if (n > 0) {
            total += static_cast<uint32_t>(n);
            if (received) *received = total;
            if (!(m_Options & PSOCKET_OPTION_RECEIVE_ALL) || total >= length) return PSOCKET_OK;
            stall.Progress();
            continue;
        }
        if (n == 0) return PSOCKET_OK;  // the peer closed the stream
        const int e = errno;
        if (e == EINTR) continue;
        if ((m_Options & PSOCKET_OPTION_RECEIVE_ALL) && WaitOutWouldBlock(m_Handle, e, POLLIN, m_StallLimitMs, stall))
            continue;
        return PSocketMapError(e, PSOCKET_ERR_RECEIVE);
    }
}

// Makes the descriptor blocking so ReceiveWithin can let the kernel wait under SO_RCVTIMEO.
// Receive and Send then pass MSG_DONTWAIT on every call so they still do not block.
bool PSocket::EnableBlockingReceive() {
    if (!IsOpen()) return false;
    if (!SetNonBlocking(m_Handle, false)) return false;
    m_BlockingReceive = true;
    return true;
}

// The slow path runs when blocking receive is off, the timeout is zero, or RECEIVE_ALL is set. It
// waits for readability with m_TimeoutMs swapped out temporarily, ignores the wait result, and
// lets Receive report what it finds. The fast path is a single kernel-timed recv, where expiry
// shows as EAGAIN and maps to PSOCKET_WOULD_BLOCK.
int PSocket::ReceiveWithin(uint8_t* buffer, uint32_t length, uint32_t* received, uint32_t timeoutMs) {
    if (received) *received = 0;
    if (!IsOpen()) return PSOCKET_ERR_NOT_CONNECTED;
    if (!m_BlockingReceive || timeoutMs == 0 || (m_Options & PSOCKET_OPTION_RECEIVE_ALL)) {
        if (timeoutMs != 0) {
            const uint32_t saved = m_TimeoutMs;
            m_TimeoutMs = timeoutMs;
            WaitReadable();
            m_TimeoutMs = saved;
        }
        return Receive(buffer, length, received);
    }
    // Setting the receive time-out costs a call of its own, so only when it
    // changes; request/answer traffic uses the same one over and over.
    if (m_ReceiveTimeoutSetMs != timeoutMs) {
        timeval tv{};
        // For example, 2500 ms becomes 2 s plus 500000 µs.
        tv.tv_sec = static_cast<time_t>(timeoutMs / 1000);
        tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
        if (::setsockopt(m_Handle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
            return PSocketMapError(errno, PSOCKET_ERR_RECEIVE);
        // Cached only after setsockopt succeeds, so a failed attempt is retried on the next call.
        m_ReceiveTimeoutSetMs = timeoutMs;
    }
    for (;;) {
        const ssize_t n = ::recv(m_Handle, buffer, length, 0);
        if (n >= 0) {
            if (received) *received = static_cast<uint32_t>(n);
            return PSOCKET_OK;  // 0: the peer closed the stream
        }
        if (errno == EINTR) continue;
        return PSocketMapError(errno, PSOCKET_ERR_RECEIVE);
    }
}

// Reads exactly one datagram per call. RECEIVE_ALL here only means waiting out would-block, within
// the stall limit.
int PSocket::ReceiveFrom(uint8_t* buffer, uint32_t length, uint32_t* received, PSocketAddress* source) {
    if (received) *received = 0;
    if (!IsOpen()) return PSOCKET_ERR_NOT_CONNECTED;
    StallTimer stall;
    for (;;) {
        PSockaddrBuffer from;
        socklen_t fromLength = sizeof(from.bytes);
        // MSG_TRUNC makes recvfrom report the datagram's real size, so an
        // oversized one is refused instead of silently cut.
        ssize_t n = ::recvfrom(m_Handle, buffer, length, MSG_TRUNC, reinterpret_cast<sockaddr*>(from.bytes),
                               &fromLength);
        if (n >= 0) {
            from.length = fromLength;
            if (source) source->FromSockaddr(from);
            // The sender is filled in even when the datagram is too large. For example, 150 bytes
            // into a 100-byte buffer returns PSOCKET_ERR_MESSAGE_SIZE with *received left at 0,
            // and that datagram is already consumed.
            if (static_cast<size_t>(n) > length) return PSOCKET_ERR_MESSAGE_SIZE;
            if (received) *received = static_cast<uint32_t>(n);
            return PSOCKET_OK;
        }
        const int e = errno;
        if (e == EINTR) continue;
        if ((m_Options & PSOCKET_OPTION_RECEIVE_ALL) && WaitOutWouldBlock(m_Handle, e, POLLIN, m_StallLimitMs, stall))
            continue;
        return PSocketMapError(e, PSOCKET_ERR_RECEIVE);
    }
}

// MSG_NOSIGNAL turns a write to a reset stream into EPIPE, which maps to PSOCKET_ERR_RESET,
// instead of raising SIGPIPE. With SEND_ALL it loops until everything is sent, and a zero-byte
// send does not restart the stall timer.
int PSocket::Send(const uint8_t* data, uint32_t length, uint32_t* sent) {
    if (sent) *sent = 0;
    if (!IsOpen()) return PSOCKET_ERR_NOT_CONNECTED;
    uint32_t total = 0;
    StallTimer stall;
    for (;;) {
        ssize_t n = ::send(m_Handle, data + total, length - total,
                           MSG_NOSIGNAL | (m_BlockingReceive ? MSG_DONTWAIT : 0));
        if (n >= 0) {
            total += static_cast<uint32_t>(n);
            if (sent) *sent = total;
            if (!(m_Options & PSOCKET_OPTION_SEND_ALL) || total >= length) return PSOCKET_OK;
            if (n > 0) stall.Progress();
            continue;
        }
        const int e = errno;
        if (e == EINTR) continue;
        if ((m_Options & PSOCKET_OPTION_SEND_ALL) && WaitOutWouldBlock(m_Handle, e, POLLOUT, m_StallLimitMs, stall))
            continue;
        return PSocketMapError(e, PSOCKET_ERR_SEND);
    }
}

// Sends one datagram with no partial-send loop; *sent is whatever sendto accepted. SEND_ALL only
// waits out would-block.
int PSocket::SendTo(const uint8_t* data, uint32_t length, uint32_t* sent, const PSocketAddress& target) {
    if (sent) *sent = 0;
    PSockaddrBuffer sa;
    if (target.ToSockaddr(sa) != PSOCKET_OK) return PSOCKET_ERR_ADDRESS;
    if (!IsOpen()) return PSOCKET_ERR_NOT_CONNECTED;
    StallTimer stall;
    for (;;) {
        ssize_t n = ::sendto(m_Handle, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(sa.bytes),
                             sa.length);
        if (n >= 0) {
            if (sent) *sent = static_cast<uint32_t>(n);
            return PSOCKET_OK;
        }
        const int e = errno;
        if (e == EINTR) continue;
        if ((m_Options & PSOCKET_OPTION_SEND_ALL) && WaitOutWouldBlock(m_Handle, e, POLLOUT, m_StallLimitMs, stall))
            continue;
        return PSocketMapError(e, PSOCKET_ERR_SEND);
    }
}

// TCP_NODELAY turns off Nagle's coalescing, so small writes leave at once.
bool PSocket::SetNoDelay(bool on) {
    if (!IsOpen()) return false;
    int value = on ? 1 : 0;
    return ::setsockopt(m_Handle, IPPROTO_TCP, TCP_NODELAY, &value, sizeof(value)) == 0;
}

// FromSockaddr always returns PSOCKET_OK, so the status reflects only getsockname.
int PSocket::GetLocalAddress(PSocketAddress& out) const {
    if (!IsOpen()) return PSOCKET_ERR_GENERIC;
    PSockaddrBuffer sa;
    socklen_t len = sizeof(sa.bytes);
    if (::getsockname(m_Handle, reinterpret_cast<sockaddr*>(sa.bytes), &len) != 0)
        return PSocketMapError(errno, PSOCKET_ERR_GENERIC);
    sa.length = len;
    return out.FromSockaddr(sa);
}

// As with GetLocalAddress, only a getpeername failure (for example, not connected) produces an
// error status.
int PSocket::GetPeerAddress(PSocketAddress& out) const {
    if (!IsOpen()) return PSOCKET_ERR_GENERIC;
    PSockaddrBuffer sa;
    socklen_t len = sizeof(sa.bytes);
    if (::getpeername(m_Handle, reinterpret_cast<sockaddr*>(sa.bytes), &len) != 0)
        return PSocketMapError(errno, PSOCKET_ERR_GENERIC);
    sa.length = len;
    return out.FromSockaddr(sa);
}

// SO_REUSEADDR is set before bind and its result is ignored. A port still in TIME_WAIT can then be
// bound again, and a failure to set the option does not block the bind.
int PSocket::Bind(const PSocketAddress& address) {
    PSockaddrBuffer sa;
    if (address.ToSockaddr(sa) != PSOCKET_OK) return PSOCKET_ERR_ADDRESS;
    if (!IsOpen()) return PSOCKET_ERR_GENERIC;
    int on = 1;
    ::setsockopt(m_Handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    if (::bind(m_Handle, reinterpret_cast<const sockaddr*>(sa.bytes), sa.length) != 0)
        return PSocketMapError(errno, PSOCKET_ERR_GENERIC);
    return PSOCKET_OK;
}

int PSocket::Listen(int backlog) {
    if (!IsOpen()) return PSOCKET_ERR_GENERIC;
    return ::listen(m_Handle, backlog) == 0 ? PSOCKET_OK : PSocketMapError(errno, PSOCKET_ERR_GENERIC);
}

// Waits up to m_TimeoutMs for a pending connection and returns PSOCKET_WOULD_BLOCK if none
// arrives. The client's old socket is closed only after accept4 succeeds. The client inherits the
// kind and options, and its blocking mode is set from them because accept4 is passed only
// SOCK_CLOEXEC.
int PSocket::Accept(PSocket& client, PSocketAddress* peer) {
    if (!IsOpen()) return PSOCKET_ERR_GENERIC;
    if (PollOne(m_Handle, POLLIN, m_TimeoutMs) <= 0) return PSOCKET_WOULD_BLOCK;
    PSockaddrBuffer sa;
    socklen_t len = sizeof(sa.bytes);
    int fd = ::accept4(m_Handle, reinterpret_cast<sockaddr*>(sa.bytes), &len, SOCK_CLOEXEC);
    if (fd < 0) return PSocketMapError(errno, PSOCKET_ERR_GENERIC);
    sa.length = len;
    client.Close();
    client.m_Handle = fd;
    client.m_Kind = m_Kind;
    client.m_Options = m_Options;
    if (!SetNonBlocking(fd, (m_Options & PSOCKET_OPTION_NON_BLOCKING) != 0)) {
        client.Close();
        return PSOCKET_ERR_MODE;
    }
    if (peer) peer->FromSockaddr(sa);
    return PSOCKET_OK;
}
