// The socket data ports: PDataPortTCP (a TCP stream to an IPv4 address),
// PDataPortUDP (datagrams to a fixed IPv4 target) and PDataPortBluetoothSocket
// (an RFCOMM stream).  They follow the PDataPort contract; what they add:
//  - Read waits for the first byte with poll(); the stream ports return true
//    with 0 bytes once the peer has closed, false when nothing came in time or
//    the connection failed (reset, aborted).  A close, reset or abort is the
//    lost peer of the PDataPort contract: reported once, and every later read
//    returns true with 0 bytes at once.
//  - Write returns once the operating system accepted every byte; a peer that
//    stops reading fails it after PSocket::kStallLimitMs instead of blocking.
//  - Flush reads and drops what is already there for at most 50 ms.
//  - OpenPort always closes first; open failures are traced with the PSocket
//    status code.
#pragma once

#include <cstdint>

#include "dataports/dataport.h"
#include "platform/psocket.h"

// What TCP and Bluetooth share: a stream socket's reads and the lost peer.
class PDataPortStream : public PDataPort {
public:
    using PDataPort::PDataPort;

protected:
    bool ReadStream(PSocket& socket, uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs);
    bool WriteStream(PSocket& socket, const uint8_t* data, uint32_t length);
    // Sets the open error for a Connect or WaitConnect that gave `status`.
    void NoteConnectFailure(const PSocket& socket, int status, const PSocketAddress& address,
                            uint32_t connectTimeoutMs);
};

class PDataPortTCP : public PDataPortStream {
public:
    explicit PDataPortTCP(uint32_t flags);
    ~PDataPortTCP() override;

    int GetPortType() const override { return PDATAPORT_TYPE_TCP; }
    const PChar* GetPortName() const override { return u"TCP"; }
    void GetIdentifier(PString& out) const override;
    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override;
    bool WriteByte(uint8_t value) override;
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* data, uint32_t length) override;
    bool Flush() override;
    // Connects without blocking longer than connectTimeoutMs; a refusal fails
    // as soon as it is reported.  Nagle's algorithm stays on.
    bool OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs);
    bool ClosePort() override;

private:
    PSocket m_Socket;
    PSocketAddress m_RemoteAddress;
};

class PDataPortUDP : public PDataPort {
public:
    // Largest datagram a read accepts; a longer one fails the read with
    // PSOCKET_ERR_MESSAGE_SIZE and is dropped.
    static constexpr uint32_t kDatagramBufferSize = 1400;

    explicit PDataPortUDP(uint32_t flags);
    ~PDataPortUDP() override;

    int GetPortType() const override { return PDATAPORT_TYPE_UDP; }
    const PChar* GetPortName() const override { return u"UDP"; }
    void GetIdentifier(PString& out) const override;
    // A datagram is read whole into the port's buffer and handed out across as
    // many reads as it takes, in order, before the next datagram is received.
    // Only datagrams from the target address and port count: any other is
    // dropped with a trace line, and the read waits on for what is left of
    // its time-out.
    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override;
    bool WriteByte(uint8_t value) override;
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) override;
    // One datagram per call.
    bool Write(const uint8_t* data, uint32_t length) override;
    bool Flush() override;
    // Creates the socket; nothing is sent until the first write.
    bool OpenPort(const PSocketAddress& target);
    bool ClosePort() override;

    // Where the last datagram came from (for tests and diagnostics).
    const PSocketAddress& GetLastSource() const { return m_Source; }

private:
    bool IsTarget(const PSocketAddress& source) const;
    // Receives the next datagram from the target into m_Datagram; false when
    // none came within timeoutMs (0: only what is there already).
    bool ReceiveFromTarget(uint32_t timeoutMs);

    PSocket m_Socket;
    PSocketAddress m_Target;
    PSocketAddress m_TargetNormal;  // m_Target as a received source address reads
    PSocketAddress m_Source;
    uint8_t m_Datagram[kDatagramBufferSize] = {};
    uint32_t m_Offset = 0;  // first unread byte of m_Datagram
    uint32_t m_Unread = 0;
};

class PDataPortBluetoothSocket : public PDataPortStream {
public:
    explicit PDataPortBluetoothSocket(uint32_t flags);
    ~PDataPortBluetoothSocket() override;

    int GetPortType() const override { return PDATAPORT_TYPE_BLUETOOTH_SOCKET; }
    // The remote device's name as the system knows it, else "BluetoothDevice".
    const PChar* GetPortName() const override { return m_DeviceName.c_str(); }
    void GetIdentifier(PString& out) const override;
    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override;
    bool WriteByte(uint8_t value) override;
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* data, uint32_t length) override;
    bool Flush() override;
    // A malformed address fails the open with status 12 (PSOCKET_ERR_ADDRESS).
    bool OpenPort(const PSocketAddress& address, uint32_t connectTimeoutMs);
    bool ClosePort() override;

private:
    PSocket m_Socket;
    PSocketAddress m_RemoteAddress;
    PString m_RemoteAddressText;
    PString m_DeviceName;
};
