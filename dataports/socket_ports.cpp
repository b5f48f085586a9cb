// TCP, UDP and Bluetooth RFCOMM data ports over PSocket.
#include "dataports/socket_ports.h"

#include <algorithm>
#include <cstring>

#include "dataports/dataport_identifier.h"
#include "foundation/ptime.h"

namespace {

// Flush drains what is already there for at most this long, so a peer that
// keeps streaming cannot hold it.
constexpr uint32_t kFlushTimeLimitMs = 50;
// Scratch size used to drain a stream during Flush.
constexpr uint32_t kFlushChunk = 512;
// Sockets are non-blocking and sends repeat until every byte is accepted.
constexpr uint32_t kPortSocketOptions = PSOCKET_OPTION_NON_BLOCKING | PSOCKET_OPTION_SEND_ALL;

// Shared by the TCP, UDP and Bluetooth opens for the trace line written when the local address
// cannot be read or means nothing yet.
const char* const kNoLocalAddressTrace = "Failed to get socket local address!\n";

// Waits for a pending connect.  Each wait is bounded by the time left rather
// than polled in a loop, so a slow peer costs no processor time.  0 connected,
// PSOCKET_IN_PROGRESS when the limit passed, another code when it failed.
int WaitForConnection(PSocket& socket, uint32_t connectTimeoutMs) {
    // One stopwatch spans every wait, so each round is given only what is left of the limit: with
    // connectTimeoutMs 3000 and a wait that comes back in progress after 1200 ms, the next wait
    // gets about 1800 ms.
    PStopwatch watch;
    watch.Start();
    int status;
    do {
        socket.SetTimeout(watch.RemainingMs(connectTimeoutMs));
        status = socket.WaitConnect();
    } while (status == PSOCKET_IN_PROGRESS && watch.ElapsedMs() <= connectTimeoutMs);
    // Puts the timeout back to 0 so that later calls on this socket do not keep the connect wait's
    // value.
    socket.SetTimeout(0);
    return status;
}

// TCP and Bluetooth share one transfer implementation.  *lost is set when
// the read shows the peer gone: an orderly close (a successful receive of 0
// bytes after the socket became readable) or a reset or aborted connection.
bool StreamRead(PSocket& socket, uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs,
                bool* lost) {
    uint32_t got = 0;
    // The wait for data and the receive happen in this one call; got holds up to maxLength bytes.
    const int status = socket.ReceiveWithin(buffer, maxLength, &got, timeoutMs);
    // received is optional, and it is written even when the receive failed, so the caller sees the
    // count that came.
    if (received) *received = got;
    *lost = (status == PSOCKET_OK && got == 0 && maxLength > 0) || status == PSOCKET_ERR_RESET ||
            status == PSOCKET_ERR_ABORTED;
    // Worked cases: an orderly close gives true with *received 0 and *lost set; a reset gives
    // false with *lost set. A read with maxLength 0 that gets 0 bytes is not taken as a close.
    return status == PSOCKET_OK;
}

// *lost as for StreamRead: a send the peer reset (EPIPE maps to a reset).
bool StreamWrite(PSocket& socket, const uint8_t* data, uint32_t length, bool* lost) {
    uint32_t sent = 0;
    // The socket carries PSOCKET_OPTION_SEND_ALL, and sent tells how much went out.
    const int status = socket.Send(data, length, &sent);
    *lost = status == PSOCKET_ERR_RESET || status == PSOCKET_ERR_ABORTED;
    // A short send fails the write even when the status is PSOCKET_OK.
    return status == PSOCKET_OK && sent == length;
}

// Reads and discards incoming bytes in kFlushChunk pieces. Nothing already queued for sending is
// dropped.
bool StreamFlush(PSocket& socket) {
    PStopwatch watch;
    watch.Start();
    uint8_t scratch[kFlushChunk];
    // The drain ends at kFlushTimeLimitMs or as soon as nothing is readable.
    while (watch.ElapsedMs() < kFlushTimeLimitMs && socket.WaitReadable()) {
        uint32_t got = 0;
        // A receive error or 0 bytes (peer closed) ends the drain. The lost peer is not recorded
        // here; the next read finds it.
        if (socket.Receive(scratch, sizeof(scratch), &got) != PSOCKET_OK || got == 0) break;
    }
    // Always true, even when bytes were left behind or the receive failed.
    return true;
}

}  // namespace

// ---------------------------------------------------------------- streams

void PDataPortStream::NoteConnectFailure(const PSocket& socket, int status, const PSocketAddress& address,
                                         uint32_t connectTimeoutMs) {
    const PString where = address.family == PSOCKET_FAMILY_BLUETOOTH
                              ? address.host
                              : PString::Printf(address.family == PSOCKET_FAMILY_IPV6 ? "[%s]:%u" : "%s:%u",
                                                address.host, address.port);
    // A malformed address is reported as BadIdentifier, with a message that depends on the address
    // family.
    if (status == PSOCKET_ERR_ADDRESS) {
        SetOpenError(DataPortOpenFailure::BadIdentifier,
                     address.family == PSOCKET_FAMILY_BLUETOOTH
                         ? PString::Printf("%s is not a Bluetooth address (six hexadecimal pairs)", address.host)
                         : PString::Printf("%s is not a dotted IPv4 address (host names are not looked up)", address.host));
        return;
    }
    // Here PSOCKET_IN_PROGRESS means WaitForConnection ran out of time. The seconds come from
    // integer division: 2500 ms shows as "2 s" and 800 ms as "0 s".
    if (status == PSOCKET_IN_PROGRESS) {
        SetOpenError(DataPortOpenFailure::TimedOut,
                     PString::Printf("no answer from %s within %u s", where, connectTimeoutMs / 1000));
        return;
    }
    // For any other status, the socket's recorded connect error picks the failure kind. A refusal
    // gets its own text, a nonzero error its strerror text, and 0 falls back to Other.
    const int error = socket.GetConnectError();
    const DataPortOpenFailure kind = DataPortOpenFailureFromErrno(error);
    if (kind == DataPortOpenFailure::Refused)
        SetOpenError(kind, PString::Printf("%s refused the connection", where));
    else if (error != 0)
        SetOpenError(kind, PString::Printf("cannot connect to %s: %s", where, std::strerror(error)));
    else
        SetOpenError(DataPortOpenFailure::Other, PString::Printf("cannot connect to %s", where));
}

bool PDataPortStream::WriteStream(PSocket& socket, const uint8_t* data, uint32_t length) {
    // Once the peer is lost, writes fail without touching the socket.
    if (IsPeerLost()) return false;
    bool lost = false;
    const bool ok = StreamWrite(socket, data, length, &lost);
    // A reset or abort seen here marks the peer lost, so later reads return at once.
    if (lost) NotePeerLost();
    return ok;
}

bool PDataPortStream::ReadStream(PSocket& socket, uint8_t* buffer, uint32_t maxLength, uint32_t* received,
                                 uint32_t timeoutMs) {
    if (IsPeerLost()) {
        // Nothing more can come; answer at once instead of waiting out the
        // time-out on a socket that is readable for ever.
        if (received) *received = 0;
        return true;
    }
    bool lost = false;
    // The connection-loss check in StreamRead decides whether the port is marked lost. A first
    // orderly close still returns true with 0 bytes.
    const bool ok = StreamRead(socket, buffer, maxLength, received, timeoutMs, &lost);
    if (lost) NotePeerLost();
    return ok;
}

// ---------------------------------------------------------------- TCP

PDataPortTCP::PDataPortTCP(uint32_t flags) : PDataPortStream(flags) {}

// Closing here releases the socket whenever the port object goes away, open or not.
PDataPortTCP::~PDataPortTCP() { ClosePort(); }

// Built from the address stored at the last successful open.
void PDataPortTCP::GetIdentifier(PString& out) const { out = FormatNetworkIdentifier("tcp", m_RemoteAddress); }

bool PDataPortTCP::ReadByte(uint8_t* out, uint32_t timeoutMs) {
    uint32_t got = 0;
    // Succeeds only when exactly one byte came. A read that is true with 0 bytes, as after a lost
    // peer, is false here.
    return Read(out, 1, &got, timeoutMs) && got == 1;
}

bool PDataPortTCP::WriteByte(uint8_t value) { return WriteStream(m_Socket, &value, 1); }

bool PDataPortTCP::Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) {
    return ReadStream(m_Socket, buffer, maxLength, received, timeoutMs);
}

bool PDataPortTCP::Write(const uint8_t* data, uint32_t length) { return WriteStream(m_Socket, data, length); }

// Drains incoming data only.
bool PDataPortTCP::Flush() { return StreamFlush(m_Socket); }

bool PDataPortTCP::OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs) {
    // The order matters: close any previous connection, then clear the lost flag and open error.
    // Without ClearPeerLost, a peer lost on the old connection would make every read on the new
    // one return 0 bytes at once.
    ClosePort();
    ClearPeerLost();
    ClearOpenError();
    DataPortTrace("Opening TCP socket connection %s:%u...\n", address.host, address.port);
    // The socket is non-blocking. Connect below only starts the connection; the bounded wait is
    // done by WaitForConnection.
    int status = m_Socket.Create(PSOCKET_KIND_TCP, kPortSocketOptions);
    if (status != PSOCKET_OK) {
        DataPortTrace("Socket creation failed. Status = %u.\n", status);
        SetOpenError(DataPortOpenFailure::Other, PString::Printf("cannot create a TCP socket (%s)", PSocketStatusName(status)));
        return false;
    }
    status = m_Socket.Connect(address);
    if (status != PSOCKET_OK) {
        DataPortTrace("Error initiating socket connection to %s:%u. Status = %u.\n", address.host, address.port,
                      status);
        // Every failure path sets the open error and closes the socket, so a failed open leaves
        // the port closed.
        NoteConnectFailure(m_Socket, status, address, connectTimeoutMs);
        m_Socket.Close();
        return false;
    }
    status = WaitForConnection(m_Socket, connectTimeoutMs);
    if (status != PSOCKET_OK) {
        if (status == PSOCKET_IN_PROGRESS)
            DataPortTrace("Socket connection timed out while connecting to %s:%u.\n", address.host, address.port);
        else
            DataPortTrace("Socket connection failed while connecting to %s:%u.\n", address.host, address.port);
        NoteConnectFailure(m_Socket, status, address, connectTimeoutMs);
        m_Socket.Close();
        return false;
    }
    // Passing false keeps Nagle's algorithm on. The trace shows a generic status because this call
    // gives only a bool.
    if (!m_Socket.SetNoDelay(false)) {
        DataPortTrace("Error setting nagle mode on socket connected to %s:%u. Status = %u.\n", address.host,
                      address.port, PSOCKET_ERR_GENERIC);
        SetOpenError(DataPortOpenFailure::Other, PString("cannot set up the TCP connection"));
        m_Socket.Close();
        return false;
    }
    // Answers are awaited in the receive itself rather than with a readiness
    // wait before it: one system call per read on the request/answer path.
    m_Socket.EnableBlockingReceive();
    DataPortTrace("Socket successfully connected to %s:%u!\n", address.host, address.port);
    PSocketAddress local;
    // The local address is read for the trace only; failing to get it does not fail the open.
    if (m_Socket.GetLocalAddress(local) == PSOCKET_OK && local.family != PSOCKET_FAMILY_NONE)
        DataPortTrace("Socket local address is %s:%u.\n", local.host, local.port);
    else
        DataPortTrace(kNoLocalAddressTrace);
    // Stored only once the connection is up, for GetIdentifier.
    m_RemoteAddress = address;
    return true;
}

bool PDataPortTCP::ClosePort() {
    // The close result is not checked; ClosePort always reports true.
    m_Socket.Close();
    return true;
}

// ---------------------------------------------------------------- UDP

PDataPortUDP::PDataPortUDP(uint32_t flags) : PDataPort(flags) {}

PDataPortUDP::~PDataPortUDP() { ClosePort(); }

// The identifier is built from the target as given, not its normalized form.
void PDataPortUDP::GetIdentifier(PString& out) const { out = FormatNetworkIdentifier("udp", m_Target); }

// Bytes come from the buffered datagram, and a new one is received only after the previous one is
// used up. A 10-byte datagram read with maxLength 4 is handed out as 4, 4 and 2 bytes; the fourth
// read receives again.
bool PDataPortUDP::Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) {
    // Cleared first, so every failure reports 0 bytes.
    if (received) *received = 0;
    if (m_Unread == 0 && !ReceiveFromTarget(timeoutMs)) return false;
    // A 0-byte datagram from the target leaves nothing to hand out, so the read fails even though
    // a datagram arrived.
    if (m_Unread == 0) return false;
    const uint32_t count = std::min(maxLength, m_Unread);
    // With maxLength 0 nothing is copied or consumed, yet the read returns true with 0 bytes.
    if (count > 0) std::memcpy(buffer, m_Datagram + m_Offset, count);
    m_Offset += count;
    m_Unread -= count;
    if (received) *received = count;
    return true;
}

bool PDataPortUDP::IsTarget(const PSocketAddress& source) const {
    // The comparison uses m_TargetNormal, so the host text must match the system's form exactly,
    // together with family and port.
    return source.family == m_TargetNormal.family && source.port == m_TargetNormal.port &&
           source.host == m_TargetNormal.host;
}

bool PDataPortUDP::ReceiveFromTarget(uint32_t timeoutMs) {
    // Reset first, so a failed or timed-out receive leaves no stale bytes to hand out.
    m_Offset = 0;
    m_Unread = 0;
    PStopwatch watch;
    watch.Start();
    // The first round always tries a receive, even with timeoutMs 0, so a datagram that is already
    // queued is still taken.
    for (bool first = true;; first = false) {
        const uint32_t remaining = watch.RemainingMs(timeoutMs);
        // Once the time is up, a stray datagram ends the read: a sender
        // that keeps sending cannot hold it past its time-out.
        if (!first && remaining == 0) return false;
        // With no time left, the receive goes straight to the non-blocking socket without waiting.
        if (remaining != 0) {
            m_Socket.SetTimeout(remaining);
            // The readiness result is not checked; the receive that follows decides whether
            // anything came.
            m_Socket.WaitReadable();
            m_Socket.SetTimeout(0);
        }
        uint32_t got = 0;
        // Any receive failure, an oversized datagram included, ends the read with false and
        // nothing buffered.
        if (m_Socket.ReceiveFrom(m_Datagram, kDatagramBufferSize, &got, &m_Source) != PSOCKET_OK) return false;
        // m_Source is overwritten by dropped datagrams too, so GetLastSource may name a sender
        // that is not the target.
        if (IsTarget(m_Source)) {
            DataPortTrace("%s: Received a %u byte UDP packet from %s:%u\n", GetPortName(), got, m_Source.host,
                          m_Source.port);
            m_Unread = got;
            return true;
        }
        // Anyone on the network can send to our port; only the device's
        // datagrams are answers.
        DataPortTrace("%s: Dropped a %u byte UDP packet from %s:%u, which is not the target %s:%u\n", GetPortName(),
                      got, m_Source.host, m_Source.port, m_Target.host, m_Target.port);
    }
}

bool PDataPortUDP::ReadByte(uint8_t* out, uint32_t timeoutMs) {
    uint32_t got = 0;
    return Read(out, 1, &got, timeoutMs) && got == 1;
}

// Each call sends one datagram; a short send counts as failure.
bool PDataPortUDP::Write(const uint8_t* data, uint32_t length) {
    uint32_t sent = 0;
    return m_Socket.SendTo(data, length, &sent, m_Target) == PSOCKET_OK && sent == length;
}

bool PDataPortUDP::WriteByte(uint8_t value) { return Write(&value, 1); }

// Drains for at most kFlushTimeLimitMs, then also drops the unread rest of the buffered datagram.
bool PDataPortUDP::Flush() {
    PStopwatch watch;
    watch.Start();
    while (watch.ElapsedMs() < kFlushTimeLimitMs && m_Socket.WaitReadable()) {
        uint32_t got = 0;
        // A null source leaves m_Source unchanged during the drain.
        const int status = m_Socket.ReceiveFrom(m_Datagram, kDatagramBufferSize, &got, nullptr);
        // An oversized datagram is consumed by the failing receive: go on.
        if (status != PSOCKET_OK && status != PSOCKET_ERR_MESSAGE_SIZE) break;
    }
    m_Offset = 0;
    m_Unread = 0;
    return true;
}

bool PDataPortUDP::OpenPort(const PSocketAddress& target) {
    ClosePort();
    ClearOpenError();
    // Non-blocking like the stream sockets, which ReceiveFromTarget depends on when it has no time
    // left.
    const int status = m_Socket.Create(PSOCKET_KIND_UDP, kPortSocketOptions);
    if (status != PSOCKET_OK) {
        DataPortTrace("Socket creation failed. Status = %u.\n", status);
        SetOpenError(DataPortOpenFailure::Other, PString::Printf("cannot create a UDP socket (%s)", PSocketStatusName(status)));
        return false;
    }
    DataPortTrace("Successfully created UDP socket for target address %s:%u!\n", target.host, target.port);
    // Usually fails: the socket gets its local address with its first send.
    PSocketAddress local;
    if (m_Socket.GetLocalAddress(local) == PSOCKET_OK && local.family != PSOCKET_FAMILY_NONE && !local.isAny)
        DataPortTrace("Socket local address is %s:%u.\n", local.host, local.port);
    else
        DataPortTrace(kNoLocalAddressTrace);
    m_Target = target;
    // The source address of a datagram comes back in the system's form
    // ("127.0.0.1" however the target was written), so compare with that.
    m_TargetNormal = target;
    PSockaddrBuffer raw;
    // If the conversion fails, m_TargetNormal stays the target as written, and replies match only
    // if the system reports the same text.
    if (target.ToSockaddr(raw) == PSOCKET_OK) m_TargetNormal.FromSockaddr(raw);
    return true;
}

bool PDataPortUDP::ClosePort() {
    // Closing also drops any unread part of the buffered datagram.
    m_Socket.Close();
    m_Offset = 0;
    m_Unread = 0;
    return true;
}

// ---------------------------------------------------------------- Bluetooth

namespace {
// The port name used until the device list gives the peer's name.
constexpr const char* kDefaultBluetoothName = "BluetoothDevice";
}

PDataPortBluetoothSocket::PDataPortBluetoothSocket(uint32_t flags)
    : PDataPortStream(flags), m_DeviceName(kDefaultBluetoothName) {}

PDataPortBluetoothSocket::~PDataPortBluetoothSocket() { ClosePort(); }

void PDataPortBluetoothSocket::GetIdentifier(PString& out) const {
    // Uses the peer's address text stored at the last successful open.
    out = FormatBluetoothIdentifier(m_RemoteAddressText);
}

bool PDataPortBluetoothSocket::ReadByte(uint8_t* out, uint32_t timeoutMs) {
    uint32_t got = 0;
    return Read(out, 1, &got, timeoutMs) && got == 1;
}

bool PDataPortBluetoothSocket::WriteByte(uint8_t value) { return WriteStream(m_Socket, &value, 1); }

bool PDataPortBluetoothSocket::Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) {
    return ReadStream(m_Socket, buffer, maxLength, received, timeoutMs);
}

bool PDataPortBluetoothSocket::Write(const uint8_t* data, uint32_t length) {
    return WriteStream(m_Socket, data, length);
}

bool PDataPortBluetoothSocket::Flush() { return StreamFlush(m_Socket); }

bool PDataPortBluetoothSocket::OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs) {
    // Same order as the TCP open: close, clear the lost flag and open error, create, connect, then
    // wait within the limit.
    ClosePort();
    ClearPeerLost();
    ClearOpenError();
    DataPortTrace("Opening Bluetooth socket connection %s...\n", address.host);
    // Missing support is only traced here; the socket creation decides the failure, and its
    // message depends on the same check.
    if (!PSocketHasBluetoothSupport()) DataPortTrace("Bluetooth sockets are not available in this build.\n");
    int status = m_Socket.Create(PSOCKET_KIND_BLUETOOTH, kPortSocketOptions);
    if (status != PSOCKET_OK) {
        DataPortTrace("Socket creation failed. Status = %u.\n", status);
        SetOpenError(DataPortOpenFailure::Other,
                     PSocketHasBluetoothSupport()
                         ? PString::Printf("cannot create a Bluetooth socket (%s)", PSocketStatusName(status))
                         : PString("Bluetooth sockets are not available in this build"));
        return false;
    }
    status = m_Socket.Connect(address);
    if (status != PSOCKET_OK) {
        DataPortTrace("Error initiating socket connection to %s. Status = %u.\n", address.host, status);
        NoteConnectFailure(m_Socket, status, address, connectTimeoutMs);
        m_Socket.Close();
        return false;
    }
    status = WaitForConnection(m_Socket, connectTimeoutMs);
    if (status != PSOCKET_OK) {
        if (status == PSOCKET_IN_PROGRESS)
            DataPortTrace("Socket connection timed out while connecting to %s.\n", address.host);
        else
            DataPortTrace("Socket connection failed while connecting to %s.\n", address.host);
        NoteConnectFailure(m_Socket, status, address, connectTimeoutMs);
        m_Socket.Close();
        return false;
    }
    PSocketAddress peer;
    // When the peer address cannot be read or is not Bluetooth, the requested address is used for
    // the trace and the identifier.
    if (m_Socket.GetPeerAddress(peer) != PSOCKET_OK || peer.family != PSOCKET_FAMILY_BLUETOOTH) peer = address;
    DataPortTrace("Socket successfully connected to %s on channel %u!\n", peer.host, peer.port);
    PSocketAddress local;
    if (m_Socket.GetLocalAddress(local) == PSOCKET_OK && local.family == PSOCKET_FAMILY_BLUETOOTH)
        DataPortTrace("Socket local address is %s on channel %u.\n", local.host, local.port);
    else
        DataPortTrace(kNoLocalAddressTrace);
    m_RemoteAddress = peer;
    m_RemoteAddressText = peer.host;
    // Reset so that an earlier connection's device name does not carry over.
    m_DeviceName = kDefaultBluetoothName;
    PStringArray addresses, names;
    // The name is looked up by the peer's position in the address list. A failed listing, a
    // missing address or an empty name keeps the default.
    if (EnumBluetoothDevices(addresses, names) == PSOCKET_OK) {
        const int index = addresses.Find(peer.host);
        if (index >= 0 && !names[static_cast<size_t>(index)].IsEmpty()) m_DeviceName = names[static_cast<size_t>(index)];
    }
    return true;
}

bool PDataPortBluetoothSocket::ClosePort() {
    m_Socket.Close();
    return true;
}
