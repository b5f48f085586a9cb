// QRXJ2534Class: one conversation with one device.
//
// The class is split by concern over several files:
//   session_log.cpp         log sink, indent, command and status names
//   protocol_send.cpp       SendByteProtocolCommand: attempts, write retries,
//                           error answers, response pending
//   protocol_receive.cpp    receive queue: resynchronisation, extraction, dump
//   protocol_out_of_band.cpp out-of-band packets and host messages
//   session.cpp             construction, reset, the data-port factory
//   discovery.cpp           the device search, identifiers, DISCOVER, targets
//   device_info.cpp         SYNCHRONIZE, PING, READ_DEVICE_INFO
//   passthru_open.cpp       PassThruOpen / PassThruClose, shared block
//
// A session is used by one thread at a time and has no locks; its sinks and
// its wait callback are called synchronously from inside its calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "dataports/dataport.h"
#include "device/byte_protocol_constants.h"
#include "device/byte_protocol_packet.h"
#include "device/j2534_constants.h"
#include "foundation/parray.h"
#include "foundation/pfile.h"
#include "foundation/pstring.h"
#include "foundation/ptime.h"
#include "platform/shared_memory.h"

// Session log sink: one NUL-terminated line per call, no line end, no time stamp.
using QRXLogCallback = void (*)(void* context, const PChar* line);
// Host-message sink: message type and the unchanged 8-bit bytes.
using QRXHostMessageCallback = void (*)(void* context, uint32_t messageType, const char* text, uint32_t length);
// Creates and opens a data port from a data-port identifier, or returns null.
using QRXDataPortFactory = std::function<std::unique_ptr<PDataPort>(const PString& identifier)>;

// What DISCOVER told about a device.
struct DiscoveredDevice {
    PString DataPortIdentifier;  // J2534 form
    uint32_t ProtocolRevision = 0;
    uint32_t CommTypes = 0;
    uint32_t DeviceType = 0;
    PString Model;
    PString Serial;
    PString Product;
    uint32_t Reserved1 = 0;
    uint32_t Reserved2 = 0;
};

// Trace flags of the session log.
enum : uint32_t {
    QRX_TRACE_DUMP_PACKETS = 0x0020,
    QRX_TRACE_DUMP_HOST_MESSAGES = 0x0040,
    QRX_TRACE_DUMP_READ_MSGS = 0x0100,
    QRX_TRACE_DUMP_WRITE_MSGS = 0x0200,
    QRX_TRACE_DUMP_FILTER_MSGS = 0x0400,
    QRX_TRACE_DUMP_FAST_INIT_MSGS = 0x1000,
    // SetLogCallback(..., 1) stands for this set.
    QRX_TRACE_DEFAULT_REQUEST = 1,
    QRX_TRACE_DEFAULT = 0x1F30,
};

// Reasons passed to the wait callback.
enum : int {
    QRX_WAIT_REASON_REFLASH = 0,
    QRX_WAIT_REASON_RECEIVE = 2,
    QRX_WAIT_REASON_WRITE_RETRY = 3,
    QRX_WAIT_REASON_TRANSMISSION_ERROR = 4,
};

// Results of ReadDataPortIntoReceiveQueue.
enum : uint32_t {
    QRX_READ_NOTHING = 0,
    QRX_READ_DATA = 1,
    QRX_READ_CANCELLED = 2,
};

class QRXJ2534Class {
public:
    // ---- Timing and limits of the byte protocol --------------------------
    static constexpr int kMaxSendAttempts = 3;             // sends of one command
    static constexpr int kMaxWriteAttempts = 5;            // writes before the port is dropped
    static constexpr uint32_t kWriteRetryPauseMs = 500;     // after a failed write
    static constexpr uint32_t kMinReceiveTimeoutMs = 20;    // floor of every receive wait
    static constexpr uint32_t kTransmissionErrorPauseMs = 500;
    static constexpr uint32_t kStaleDataTimeoutMs = 2000;  // partial packet dumped after this silence
    static constexpr uint32_t kReadChunkSize = 8192;       // bytes per data-port read
    static constexpr uint32_t kCommandTimeoutMs = 500;      // DISCOVER, SYNCHRONIZE, PING, ...
    // An escaped packet can at most double its data; anything longer without
    // a terminator is garbage and is resynchronised past.
    static constexpr uint32_t kMaxEscapedPacketLength =
        static_cast<uint32_t>(kvbp::kHeaderSize + 2 * kvbp::kMaxDataLength + 1 + kvbp::kChecksumSize);
    // Out-of-band storage cap: a peer flooding registered out-of-band
    // commands must not grow the host without bound.  The oldest packets go
    // first once either limit is reached.
    static constexpr uint32_t kMaxStoredOutOfBandPackets = 256;
    static constexpr uint64_t kMaxStoredOutOfBandBytes = 4 * 1024 * 1024;
    static constexpr uint32_t kSharedDeviceInformationSize = 512;

    QRXJ2534Class();
    virtual ~QRXJ2534Class();
    QRXJ2534Class(const QRXJ2534Class&) = delete;
    QRXJ2534Class& operator=(const QRXJ2534Class&) = delete;

    // ---- Byte protocol ---------------------------------------------------
    // Null when no matching answer came after all attempts, on an error answer
    // that ends the command, a transport failure, cancellation or a refused
    // request.  The result points at the current packet, valid until the
    // next protocol call.
    ByteProtocolPacket* SendByteProtocolCommand(uint16_t command, const void* data, uint32_t dataLength,
                                                uint32_t packetType, uint32_t responseTimeoutMs);
    ByteProtocolPacket* ReceiveByteProtocolCommandPacket(uint32_t* status, uint32_t timeoutMs);
    bool IsCommandPacketInReceiveQueue();
    bool ExtractCommandPacketFromReceiveQueue();
    uint32_t ReadDataPortIntoReceiveQueue(uint32_t timeoutMs);
    // Appends bytes as if they had just arrived from the data port.
    void AppendToReceiveQueue(const uint8_t* data, uint32_t length);
    void ProcessHostMessageText(uint32_t messageType, const char* text, uint32_t length);

    static const PChar* GetByteProtocolCommandName(uint16_t code);
    static const PChar* GetJ2534StatusName(uint32_t status);

    void SetLogCallback(QRXLogCallback callback, void* context, uint32_t traceFlags);
    void SetHostMessageCallback(QRXHostMessageCallback callback, void* context);
    void SetWaitCallback(PWaitControl* control) { m_WaitCallback = control; }
    PWaitControl* GetWaitCallback() const { return m_WaitCallback; }
    uint32_t GetTraceFlags() const { return m_TraceFlags; }
    bool IsLogging() const { return m_LogCallback != nullptr; }

    template <typename... Args>
    void LogMessage(std::string_view format, const Args&... args) {
        if (!m_LogCallback) return;
        EmitLogLine(PString::Printf(format, args...));
    }
    template <typename... Args>
    void LogMessageAndIndent(std::string_view format, const Args&... args) {
        LogMessage(format, args...);
        if (m_IndentLevel != 0xFFFFFFFFu) ++m_IndentLevel;
    }
    template <typename... Args>
    void LogMessageAndOutdent(std::string_view format, const Args&... args) {
        LogMessage(format, args...);
        if (m_IndentLevel != 0) --m_IndentLevel;
    }
    uint32_t GetIndentLevel() const { return m_IndentLevel; }

    // Out-of-band commands the device may send unasked that are kept for
    // a consumer (the vendor IOCTLs).
    bool IsOutOfBandCommandRegistered(uint16_t command) const;
    void RegisterOutOfBandCommand(uint16_t command);
    void UnregisterOutOfBandCommand(uint16_t command);
    void UnregisterAllOutOfBandCommands();
    uint32_t GetStoredOutOfBandPacketCount() const { return static_cast<uint32_t>(m_OutOfBandStorage.size()); }
    // Oldest stored packet, or null.
    const ByteProtocolPacket* GetOldestOutOfBandPacket() const;
    // Removes the oldest stored packet; false when there is none.
    bool RemoveOldestOutOfBandPacket();

    // ---- Session ---------------------------------------------------------
    void ResetSession();
    j2534::Status PassThruOpen(const PString& dataPort, uint32_t* pDeviceID, uint32_t targetDeviceType,
                               uint32_t openFlags);
    j2534::Status PassThruClose(uint32_t deviceID);
    bool FindDataPortWithDiscoverableDevice(bool bVerifyDeviceType, uint32_t targetDeviceType,
                                            DiscoveredDevice* device);
    bool OpenWinUsbDataPort(bool bVerifyDeviceType, uint32_t targetDeviceType, DiscoveredDevice* device);
    bool OpenJ2534DataPort(const PString& strDataPortIdentifier);
    PString ConvertPDataPortIdentifierToJ2534DataPortIdentifier(const PString& identifier);
    // The data-port identifier a J2534 identifier opens; empty for an unknown scheme.
    static PString ConvertJ2534DataPortIdentifierToPDataPortIdentifier(const PString& identifier);
    bool DiscoverDevice(bool bVerifyDeviceType, uint32_t targetDeviceType, DiscoveredDevice* device);
    bool IsValidDeviceTypeForTarget(uint32_t deviceType, uint32_t targetType);
    bool SynchronizeDevice();
    bool InternalPingDevice();
    bool ReadDeviceInfo_FirmwareVersion(PNarrowString& firmwareVersion, uint32_t packetType);
    bool ReadDeviceInfo_ProductInfo(PNarrowString& manufacturerName, PNarrowString& productName,
                                    PNarrowString& modelNumber, PNarrowString& serialNumber,
                                    PNarrowString& hardwareId, uint32_t& deviceType);
    bool CollectDeviceInformation();
    void SetLastErrorDescription(const PString& description) { m_LastErrorDescription = description; }
    const PString& GetLastErrorDescription() const { return m_LastErrorDescription; }
    bool IsDataPortOpen() const { return m_DataPort != nullptr; }
    PString GetDataPortIdentifier() const;
    PDataPort* GetDataPort() const { return m_DataPort.get(); }
    bool WriteSharedDeviceInformation(const PString& j2534Identifier, const DiscoveredDevice& device);
    void CloseSharedDeviceInformation();

    // Where data ports come from; CreateDataPort with flags 0 unless replaced
    // (tests hand in scripted ports, the simulator its own transports).
    void SetDataPortFactory(QRXDataPortFactory factory);
    // Takes ownership of an already open port (replacing any present one).
    void AttachDataPort(std::unique_ptr<PDataPort> port);

    bool IsDeviceOpen() const { return m_DeviceOpen; }
    bool IsLocalOpen() const { return m_LocalOpen; }
    uint32_t GetDeviceID() const { return m_DeviceID; }
    uint32_t GetProtocolRevision() const { return m_ProtocolRevision; }
    uint16_t GetSequenceCounter() const { return m_SequenceCounter; }
    ByteProtocolPacket& GetCurrentPacket() { return m_CurrentPacket; }
    PFileMemoryBuffer& GetReceiveQueue() { return m_ReceiveQueue; }
    const uint8_t* GetSendBuffer() const { return m_SendBuffer.data(); }
    uint32_t GetSendLength() const { return m_SendLength; }

    // Device identity, filled by CollectDeviceInformation.
    PNarrowString FirmwareVersion;
    PNarrowString ManufacturerName;
    PNarrowString ProductName;
    PNarrowString ModelNumber;
    PNarrowString SerialNumber;
    PNarrowString HardwareId;
    uint32_t DeviceType = 0;

protected:
    // protocol_send.cpp
    bool BuildByteProtocolCommandSendBuffer(uint16_t command, const void* data, uint32_t dataLength,
                                            uint32_t packetType);
    bool SendByteProtocolCommandBuffer();
    bool IsValidErrorStatusResponsePendingPacket(uint16_t sequenceNumberSent, uint16_t commandSent,
                                                 const ByteProtocolPacket& packet);
    // protocol_receive.cpp
    void DumpCommandPacket(const ByteProtocolPacket& packet);
    void ConsumeReceiveQueue(uint32_t count);
    void ClearReceiveQueue();
    void LogHashLine(uint32_t count);
    // protocol_out_of_band.cpp
    void ProcessOutOfBandPacket(const ByteProtocolPacket& packet);
    void AddCommandPacketToOutOfBandStorageIfNeeded(const ByteProtocolPacket& packet);
    void HandleReceivedHostMessagePacket(const ByteProtocolPacket& packet);
    // session_log.cpp
    void EmitLogLine(const PString& line);
    // session.cpp
    void DeleteDataPort();
    bool CreateDataPortFromIdentifier(const PString& identifier);

    // ---- Members, in declaration order -----------------------------------
public:
    uint32_t m_PeripheralAddress = 0;
    PDataPort* m_DirectPeripheralPort = nullptr;  // not owned

protected:
    QRXLogCallback m_LogCallback = nullptr;
    void* m_LogContext = nullptr;
    uint32_t m_TraceFlags = 0;
    uint32_t m_IndentLevel = 0;
    QRXHostMessageCallback m_HostMessageCallback = nullptr;
    void* m_HostMessageContext = nullptr;
    std::unique_ptr<PDataPort> m_DataPort;
    PFileMemoryBuffer m_ReceiveQueue;
    int64_t m_TimeOfLastDataMs = 0;
    int64_t m_TimeOfLastPacketMs = 0;
    int64_t m_PendingSinceMs = 0;
    int64_t m_TimeOfLastSendMs = 0;
    ByteProtocolPacket m_CurrentPacket;
    std::vector<uint8_t> m_SendBuffer;
    uint32_t m_SendLength = 0;
    uint16_t m_SequenceNumberSent = 0;
    uint16_t m_SequenceCounter = kvbp::kFirstSequenceNumber;
    uint32_t m_ProtocolRevision = kvbp::kMinProtocolRevision;
    bool m_DeviceOpen = false;
    bool m_LocalOpen = false;
    uint32_t m_DeviceID = 0;
    PUIntArray m_ConnectedChannels;
    PString m_LastErrorDescription;
    PFileMemoryBuffer m_RequestBuffers[3];
    PShortArray m_RegisteredOutOfBandCommands;
    std::deque<std::unique_ptr<ByteProtocolPacket>> m_OutOfBandStorage;
    uint64_t m_OutOfBandStorageBytes = 0;
    PWaitControl* m_WaitCallback = nullptr;
    PSharedMemoryInterface m_SharedDeviceInformation;

    // Not in the protocol: where an unfinished escaped packet's terminator
    // search resumes, so a long packet arriving in pieces is scanned once.
    // Reset whenever bytes leave the front of the queue.
    uint32_t m_EscapeScanOffset = 0;
    QRXDataPortFactory m_DataPortFactory;
    std::vector<uint8_t> m_ReadBuffer;
};

// Library entry: finds a device (unless a port is open), synchronises and pings.
bool QRXJ2534_OpenConnectionToDevice(QRXJ2534Class* session);

// Big-endian helpers for request and answer data.
namespace qrx {
inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t GetU32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
inline void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
// 8-bit text of a zero-padded field: up to the first zero byte or the field's end.
inline PNarrowString GetFieldText(const uint8_t* p, size_t size) {
    size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return PNarrowString(reinterpret_cast<const char*>(p), n);
}
}  // namespace qrx
