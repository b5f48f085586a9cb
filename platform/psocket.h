// PSocket and PSocketAddress: a socket handle with integer status results and
// an address held as text, the layer the TCP, UDP and Bluetooth data ports are
// written against.  The implementation for BSD sockets and BlueZ lives in
// platform/posix/psocket.cpp; nothing here needs an operating-system header.
//
// Contract shared by every PSocket operation:
//  - the result is a PSocketStatus code, 0 for success; operating-system errors
//    are mapped by PSocketMapError (would-block, in progress, message size,
//    aborted, reset, not connected, host not found), anything else becomes the
//    operation's own code;
//  - waits are bounded by the socket's time-out (SetTimeout, milliseconds,
//    0 = poll without waiting); transfers on a non-blocking socket never wait
//    except where an operation says so;
//  - a send never raises SIGPIPE: a peer that went away is an error code.
//  - one thread at a time per socket; no internal lock.
#pragma once

#include <cstdint>

#include "foundation/parray.h"
#include "foundation/pstring.h"

enum PSocketStatus : int {
    PSOCKET_OK = 0,
    PSOCKET_ERR_GENERIC = 1,
    PSOCKET_ERR_STARTUP = 3,
    PSOCKET_ERR_NOT_INITIALISED = 4,
    PSOCKET_ERR_KIND = 5,
    PSOCKET_ERR_CREATE = 6,
    PSOCKET_ERR_CLOSE = 7,
    PSOCKET_ERR_MODE = 8,
    PSOCKET_IN_PROGRESS = 9,
    PSOCKET_ERR_NOT_CONNECTED = 10,
    PSOCKET_ERR_ADDRESS = 12,
    PSOCKET_ERR_CONNECT = 13,
    PSOCKET_ERR_SEND = 14,
    PSOCKET_ERR_RECEIVE = 15,
    PSOCKET_WOULD_BLOCK = 16,
    PSOCKET_ERR_MESSAGE_SIZE = 17,
    PSOCKET_ERR_ABORTED = 18,
    PSOCKET_ERR_RESET = 19,
    PSOCKET_ERR_HOST_NOT_FOUND = 20,
    PSOCKET_ERR_NO_DEVICES = 23,
};

// "PSOCKET_ERR_RESET" for 19...; "PSOCKET_UNKNOWN_STATUS" for a code not in the table.
const char* PSocketStatusName(int status);

// Maps an operating-system error number (errno) to a status code; errors
// without a code of their own give `fallback`.
int PSocketMapError(int osError, int fallback);

enum PSocketKind : int {
    PSOCKET_KIND_NONE = 0,
    PSOCKET_KIND_TCP = 1,
    PSOCKET_KIND_UDP = 2,
    PSOCKET_KIND_BLUETOOTH = 3,  // RFCOMM stream
};

enum PSocketOption : uint32_t {
    PSOCKET_OPTION_NON_BLOCKING = 1,
    PSOCKET_OPTION_SEND_ALL = 2,     // Send/SendTo repeat until every byte is accepted
    PSOCKET_OPTION_RECEIVE_ALL = 4,  // Receive repeats until the buffer is full
};

enum PSocketFamily : int {
    PSOCKET_FAMILY_NONE = 0,
    PSOCKET_FAMILY_IPV4 = 1,
    PSOCKET_FAMILY_IPV6 = 2,
    PSOCKET_FAMILY_BLUETOOTH = 3,
};

// Room for any system socket address (the size of sockaddr_storage).
struct PSockaddrBuffer {
    alignas(8) uint8_t bytes[128] = {};
    uint32_t length = 0;
};

// True when the system was built with Bluetooth (BlueZ) socket support.
bool PSocketHasBluetoothSupport();

class PSocketAddress {
public:
    PSocketAddress() = default;
    // isAny follows from the host: empty, "0.0.0.0" (IPv4) or
    // "00:00:00:00:00:00" (Bluetooth), compared without regard to case.
    PSocketAddress(const PString& host, uint16_t port, int family);
    virtual ~PSocketAddress() = default;

    // IPv4: the dotted-decimal host (no name resolution) or 0.0.0.0 when isAny.
    // Bluetooth: RFCOMM address from "XX:XX:XX:XX:XX:XX", first group into the
    // least significant byte, the channel from the low 8 bits of port.
    // PSOCKET_ERR_ADDRESS for anything else (IPv6, family 0, malformed text).
    int ToSockaddr(PSockaddrBuffer& out) const;
    // IPv4 and Bluetooth; any other system family gives family 0 and empty text.
    int FromSockaddr(const PSockaddrBuffer& in);

    // Parses "XX:XX:XX:XX:XX:XX" (one or two hexadecimal digits per group,
    // nothing after the sixth) into six bytes, least significant first.
    static bool ParseBluetoothAddress(const PString& text, uint8_t out[6]);
    static PString FormatBluetoothAddress(const uint8_t address[6]);

    bool isAny = false;
    PString host;
    uint16_t port = 0;
    int family = PSOCKET_FAMILY_NONE;
};

class PSocket {
public:
    PSocket() = default;
    virtual ~PSocket();
    PSocket(const PSocket&) = delete;
    PSocket& operator=(const PSocket&) = delete;

    // Closes an open socket first (PSOCKET_ERR_CLOSE), creates one of the kind
    // (PSOCKET_ERR_KIND when unsupported in this build, PSOCKET_ERR_CREATE) and
    // sets blocking or non-blocking mode from the options (PSOCKET_ERR_MODE).
    int Create(int kind, uint32_t options);
    // Clears kind, options, the pending connect and the time-out; 0 when closed.
    int Close();
    bool IsOpen() const { return m_Handle >= 0; }
    int GetKind() const { return m_Kind; }
    uint32_t GetOptions() const { return m_Options; }

    // Starts the connection.  0 when connected or, non-blocking, when the
    // connect is pending (resolve it with WaitConnect); PSOCKET_ERR_ADDRESS when
    // the address cannot be converted; PSOCKET_ERR_CONNECT otherwise.
    int Connect(const PSocketAddress& address);
    // With a pending connect: waits up to the time-out for it to resolve.
    // 0 connected, PSOCKET_IN_PROGRESS still pending, PSOCKET_ERR_NOT_CONNECTED
    // refused or failed (the pending state ends).  Without one: 0 when the
    // socket is writable within the time-out, else PSOCKET_ERR_NOT_CONNECTED.
    int WaitConnect();
    bool IsConnectPending() const { return m_ConnectPending; }
    // The operating-system error number of the last Connect or WaitConnect
    // that failed (ECONNREFUSED, ENETUNREACH...), 0 when it did not fail or
    // failed for no system reason.  It lets a caller tell the user why.
    int GetConnectError() const { return m_ConnectError; }
    // True when data (or the peer's close) can be read within the time-out.
    bool WaitReadable();
    // True when a send can proceed within the time-out.
    bool WaitWritable();
    void SetTimeout(uint32_t ms) { m_TimeoutMs = ms; }
    uint32_t GetTimeout() const { return m_TimeoutMs; }

    // One receive of up to `length` bytes; *received is 0 and the result 0 when
    // the peer closed the stream.  With PSOCKET_OPTION_RECEIVE_ALL it repeats
    // until the buffer is full or the peer closes, giving up with
    // PSOCKET_WOULD_BLOCK after the stall limit without progress.
    int Receive(uint8_t* buffer, uint32_t length, uint32_t* received);
    // Waits up to timeoutMs (0: no wait) until data is there, then takes one
    // receive of up to `length` bytes: WaitReadable followed by Receive, with
    // the same results.  After EnableBlockingReceive the wait and the receive
    // are a single call, which halves the system calls of request/answer
    // traffic.
    int ReceiveWithin(uint8_t* buffer, uint32_t length, uint32_t* received, uint32_t timeoutMs);
    // For a connected stream socket: lets ReceiveWithin block inside the
    // receive itself, bounded by SO_RCVTIMEO.  Every other call keeps not
    // blocking.  False (and nothing changed) when the system refuses.
    bool EnableBlockingReceive();
    // One datagram.  A datagram longer than `length` is consumed and gives
    // PSOCKET_ERR_MESSAGE_SIZE.  With PSOCKET_OPTION_RECEIVE_ALL a would-block
    // is waited out up to the stall limit.  `source` may be null.
    int ReceiveFrom(uint8_t* buffer, uint32_t length, uint32_t* received, PSocketAddress* source);
    // One send; with PSOCKET_OPTION_SEND_ALL repeats until every byte is
    // accepted, waiting for room while the socket would block, but never more
    // than the stall limit without progress (then PSOCKET_WOULD_BLOCK with *sent
    // telling how far it got).
    int Send(const uint8_t* data, uint32_t length, uint32_t* sent);
    // One datagram to `target` (PSOCKET_ERR_ADDRESS when it cannot be converted).
    int SendTo(const uint8_t* data, uint32_t length, uint32_t* sent, const PSocketAddress& target);
    bool SetNoDelay(bool on);
    int GetLocalAddress(PSocketAddress& out) const;
    int GetPeerAddress(PSocketAddress& out) const;

    // Listening side, used by tests and the simulator.  Bind sets address reuse.
    int Bind(const PSocketAddress& address);
    int Listen(int backlog);
    // Waits up to the time-out for a connection (PSOCKET_WOULD_BLOCK when none);
    // the accepted socket keeps this socket's kind and options.
    int Accept(PSocket& client, PSocketAddress* peer);

    // The system handle, for readiness waits on several sockets at once.
    int GetHandle() const { return m_Handle; }

    // A send or receive that makes no progress for this long gives up; it
    // bounds the "repeat until done" options, which otherwise spin forever
    // behind a peer that stopped reading or writing.
    static constexpr uint32_t kStallLimitMs = 5000;
    void SetStallLimit(uint32_t ms) { m_StallLimitMs = ms; }

private:
    int m_Handle = -1;
    int m_Kind = PSOCKET_KIND_NONE;
    uint32_t m_Options = 0;
    bool m_ConnectPending = false;
    int m_ConnectError = 0;
    uint32_t m_TimeoutMs = 0;
    bool m_BlockingReceive = false;
    uint32_t m_ReceiveTimeoutSetMs = UINT32_MAX;  // SO_RCVTIMEO as last set
    uint32_t m_StallLimitMs = kStallLimitMs;
};

// Lists the Bluetooth devices this machine knows (paired or remembered):
// addresses as "XX:XX:XX:XX:XX:XX", least significant byte first, and names
// (empty when unknown).  0, or PSOCKET_ERR_NO_DEVICES when none is listed
// (always so without an adapter or without Bluetooth support in the build).
int EnumBluetoothDevices(PStringArray& addresses, PStringArray& names);
