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
//   bootloader.cpp          the boot-loader and reflash commands
//   reflash.cpp             QRXJ2534_PerformFirmwareReflash (device/reflash.h)
//   miniflashdb.cpp         the on-device database (MINIFLASHDB_API)
//
// A session is used by one thread at a time and has no locks; its sinks and
// its wait callback are called synchronously from inside its calls.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

#include "dataports/dataport.h"
#include "wire/byte_protocol_constants.h"
#include "device/byte_protocol_packet.h"
#include "wire/j2534_constants.h"
#include "device/j2534_messages.h"
#include "device/miniflashdb_outcome.h"
#include "device/receive_queue_index.h"
#include "device/vendor_ioctl_answers.h"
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
    // Registered packets the storage cap pushed out before anyone took them,
    // since the session was made or last reset.
    uint64_t GetDroppedOutOfBandPacketCount() const { return m_DroppedOutOfBandPackets; }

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
    // True when the device closed the connection (its data port reported the
    // lost peer, and the session gave the port up); cleared when a new data
    // port comes in.
    bool WasConnectionLost() const { return m_ConnectionLost; }
    // Why the last data port named by a J2534 identifier or tried by the
    // device search could not be opened (kind None when nothing failed, or
    // when a replaced factory does not say).
    const DataPortOpenError& GetLastOpenError() const { return m_LastOpenError; }
    // Why the last port that did open held no usable device (nothing
    // answered, revision 0, another kind of device); empty when none failed.
    const PString& GetLastDiscoveryError() const { return m_DiscoveryError; }
    // True once the wait callback asked a wait to stop: the work of this
    // session is being cancelled, and loops over many commands should end.
    bool WasCancelled() const { return m_Cancelled; }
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

    // ==== Boot loader and reflash commands (bootloader.cpp) ================
    // Sequenced; any answer counts as success, none as failure.
    static constexpr uint32_t kBootLoaderCommandTimeoutMs = 500;
    static constexpr uint32_t kDownloadTimeoutMs = 10000;  // one chunk written to flash

    bool EnterBootLoaderMode(uint8_t bootLoaderMode);
    bool ExitBootLoaderMode();
    // The outputs (each may be null) are 0 unless the device answered.
    bool GetBootLoaderMode(uint8_t* bootLoaderMode, uint8_t* majorVersion, uint8_t* minorVersion);
    bool BeginFirmwareReflash();
    bool DownloadFirmwareFlashHex(const uint8_t* data, uint32_t dataLength);
    bool EndFirmwareReflash();

    // A device named by its J2534 identifier (tcp://HOST, com://NAME, ...):
    // FindDataPortWithDiscoverableDevice opens it instead of searching USB, so
    // every way of finding the device (QRXJ2534_OpenConnectionToDevice, the
    // reflash's reopening) reaches it.  Empty (the default): the USB search.
    // ResetSession keeps it.
    void SetNamedDevice(const PString& j2534Identifier) { m_NamedDevice = j2534Identifier; }
    const PString& GetNamedDevice() const { return m_NamedDevice; }

    // ==== J2534 channels and IOCTLs ========================================
    //   j2534_flatten.cpp   flatten types of PASSTHRU_MSG (j2534_messages.h)
    //   j2534_channels.cpp  connect, disconnect, read, write, filters, last error
    //   j2534_ioctl.cpp     PassThruIoctl and the standard IOCTLs
    static constexpr uint32_t kWriteRequestLimit = 5020;      // bytes of one PASS_THRU_WRITE_MSGS request
    static constexpr uint32_t kMessageResponseMarginMs = 500;  // added to a read's or write's own Timeout
    static constexpr uint32_t kFiveBaudInitTimeoutMs = 25000;  // the 5-baud address byte alone takes 2 s
    static constexpr uint32_t kFastInitTimeoutMs = 2000;
    static constexpr uint32_t kMinMaskedFlattenRevision = 2;   // flatten type 7 from here on
    static constexpr uint32_t kMinExtendedReadRevision = 3;    // extended read answers from here on
    static constexpr uint32_t kLastErrorTextSize = 80;         // PassThruGetLastError buffer

    j2534::Status PassThruConnect(uint32_t deviceID, uint32_t protocolID, uint32_t flags, uint32_t baudRate,
                                  uint32_t* pChannelID);
    j2534::Status PassThruDisconnect(uint32_t channelID);
    j2534::Status PassThruReadMsgs(uint32_t channelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t timeout);
    j2534::Status PassThruReadMsgsEx(uint32_t channelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t timeout,
                                     uint32_t readFlags);
    j2534::Status PassThruWriteMsgs(uint32_t channelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                    uint32_t timeout);
    j2534::Status PassThruWriteMsgsEx(uint32_t channelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                      uint32_t timeout, uint32_t writeFlags);
    j2534::Status PassThruStartMsgFilter(uint32_t channelID, uint32_t filterType, const PASSTHRU_MSG* pMaskMsg,
                                         const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg,
                                         uint32_t* pFilterID);
    // pErrorDescription: kLastErrorTextSize bytes.
    j2534::Status PassThruGetLastError(char* pErrorDescription);
    j2534::Status PassThruIoctl(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);

    bool IsChannelConnected(uint32_t channelID) const;
    // A ProtocolID as the device numbers it, from the application's.  The
    // two numberings agree today; connect and the fleet logger's PID
    // definitions both go through here so they cannot drift apart.
    static uint32_t DeviceProtocolID(uint32_t applicationProtocolID) { return applicationProtocolID; }
    // ProtocolID and connect flags of a connected channel; false for any other id.
    bool GetConnectedChannelInfo(uint32_t channelID, uint32_t* protocolID, uint32_t* flags) const;
    void DumpPassThruMsg(const PASSTHRU_MSG* msg);
    bool FlattenPassThruMsgStructureToEndOfMemoryBuffer(PFileMemoryBuffer& buffer, const PASSTHRU_MSG& msg,
                                                        uint32_t flattenType);
    bool FlattenPassThruMsgWithBestType(PFileMemoryBuffer& buffer, const PASSTHRU_MSG& msg);
    uint32_t ChooseFlattenTypeForSend(const PASSTHRU_MSG& msg) const;
    // maxDataSize is capped at PASSTHRU_MSG_DATA_SIZE whatever the caller says.
    bool UnflattenPassThruMsgStructureFromProtocolCommand(const ByteProtocolPacket& answer, PASSTHRU_MSG* msg,
                                                          uint32_t maxDataSize, uint32_t offset,
                                                          uint32_t* nextOffset);
    // Name of an IOCTL identifier as the dispatcher logs it, null when unknown.
    static const PChar* GetIoctlName(uint32_t ioctlID);

protected:
    using IoctlHandler = j2534::Status (QRXJ2534Class::*)(uint32_t, uint32_t, void*, void*);
    struct IoctlTableEntry {
        uint32_t id;
        const PChar* name;
        IoctlHandler handler;  // null: known identifier without a handler in this build
    };
    static const IoctlTableEntry* FindIoctl(uint32_t ioctlID);

    // One PASS_THRU_WRITE_MSGS request; *written never exceeds what was sent.
    bool PassThruWriteMsgs_Worker(uint32_t channelID, const PASSTHRU_MSG* pMsg, uint32_t count, uint32_t timeout,
                                  uint32_t flags, uint32_t requestLimit, uint32_t* written, j2534::Status* status);
    // Decodes a PASS_THRU_READ_MSGS answer into the caller's array (steps after the send).
    j2534::Status ProcessReadMsgsAnswer(const ByteProtocolPacket& answer, PASSTHRU_MSG* pMsg, uint32_t capacity,
                                        uint32_t* pNumMsgs);

    // The common failures: two log lines, a description (null: none), the status.
    j2534::Status FailJ2534Call(const char* call, const PString& firstLine, j2534::Status status,
                                const char* description);
    j2534::Status FailDeviceNotOpen(const char* call);
    j2534::Status FailChannelNotConnected(const char* call);
    j2534::Status FailNullParameter(const char* call, const char* pointerLine);
    j2534::Status FailNoResponse(const char* call);
    j2534::Status FailInvalidResponse(const char* call);
    j2534::Status FailDeviceStatus(const char* call, uint32_t status, bool setDescription = true);
    // Open and channel checks in that order; STATUS_NOERROR when both pass.
    j2534::Status CheckOpenChannel(const char* call, uint32_t channelID);
    j2534::Status CheckConfigList(const char* call, uint32_t channelID, void* pInput, SCONFIG_LIST** list);
    // Sends a J2534 command and checks the answer: present, status 0, at
    // least minLength bytes.  Null after logging the failure into *status.
    ByteProtocolPacket* SendJ2534Command(const char* call, uint16_t command, const void* data, uint32_t length,
                                         uint32_t responseTimeoutMs, uint32_t minLength, j2534::Status* status);

    j2534::Status PassThruIoctl_GetConfig(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_SetConfig(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_ReadVBatt(uint32_t deviceID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_FiveBaudInit(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_FastInit(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_ClearTxBuffer(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_ClearRxBuffer(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_ClearPeriodicMsgs(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                  void* pOutput);
    j2534::Status PassThruIoctl_ClearMsgFilters(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_ClearFunctMsgLookupTable(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                         void* pOutput);
    j2534::Status PassThruIoctl_Clear_Common(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_AddToFunctMsgLookupTable(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                         void* pOutput);
    j2534::Status PassThruIoctl_DeleteFromFunctMsgLookupTable(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                              void* pOutput);
    j2534::Status PassThruIoctl_FunctMsgLookupTable_Common(const char* call, uint32_t channelID, uint32_t ioctlID,
                                                           void* pInput);
    j2534::Status PassThruIoctl_ReadProgVoltage(uint32_t deviceID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_ReadVoltage_Common(const char* call, uint32_t deviceID, uint32_t ioctlID,
                                                   void* pOutput);

    // Scratch buffers of m_RequestBuffers used by the message calls.
    static constexpr size_t kWriteScratchBuffer = 0;
    static constexpr size_t kFilterScratchBuffer = 1;

    // ProtocolID and flags per channel.  m_ConnectedChannels (which the reset
    // empties) says which channels exist; a record whose id is not there is
    // stale and is dropped at the next connect.
    struct J2534ChannelRecord {
        uint32_t ChannelID;
        uint32_t ProtocolID;
        uint32_t Flags;
    };
    std::vector<J2534ChannelRecord> m_ChannelRecords;
    // ==== end of J2534 channels and IOCTLs =================================

public:
    // ==== Peripherals ======================================================
    //   peripherals.cpp        SEND_PERIPHERAL_COMMAND, the Bluetooth
    //                          peripheral, the analog calibration reads
    //   peripherals_kvtp8.cpp  the KVTP8 module's boot loader over the link
    //                          engine, the peripheral's Bluetooth task
    //   peripherals_kvpio.cpp  the link's bytes as KVPIO texts on a direct
    //                          peripheral port
    // The Bluetooth and calibration operations need an open device; with a
    // direct peripheral port the KVTP8 operations need none.
    static constexpr uint32_t kSetBtTaskStateTimeoutMs = 2500;
    static constexpr uint32_t kFlushRxDataBuffersTimeoutMs = 2500;
    // A direct write's command waits its own Timeout plus this for the
    // answer; the whole write (partial writes included) gives up after its
    // Timeout plus kDirectWriteOverallMarginMs.
    static constexpr uint32_t kDirectWriteAnswerMarginMs = 2000;
    static constexpr uint32_t kDirectWriteOverallMarginMs = 5000;
    static constexpr uint32_t kCalibrationTimeoutMs = 500;

    bool Peripheral_SendCommand(uint32_t PeripheralID, uint32_t CommandID, const void* commandData,
                                uint32_t commandDataLength, uint32_t& StatusCode, PByteArray& outputData,
                                uint32_t CommandTimeout);
    bool Peripheral_Bluetooth_SetBtTaskState(uint32_t PeripheralID, uint32_t BtTaskState);
    bool Peripheral_Bluetooth_DirectWriteTxData(uint32_t PeripheralID, const uint8_t* data, uint32_t DataSize,
                                                uint32_t Timeout);
    // buffer holds DataSize bytes; BytesRead is left alone on failure.
    bool Peripheral_Bluetooth_DirectReadRxDataBuffer(uint32_t PeripheralID, uint8_t* buffer, uint32_t DataSize,
                                                     uint32_t& BytesRead, uint32_t PeripheralTimeout,
                                                     uint32_t ProtocolTimeout);
    bool Peripheral_Bluetooth_FlushRxDataBuffers(uint32_t PeripheralID);

    // One KVTP8 request and its answer.  The link, its sequence counter and
    // the session it serves are process-wide: one KVTP8 command at a time in
    // the whole process.  Gives up (false, as for a missing answer) once the
    // attempts' time-outs and kKvtp8CommandMarginMs have passed, or at once
    // when the transport to the peripheral is gone.
    static constexpr uint32_t kKvtp8CommandMarginMs = 2000;
    bool PeripheralKvtp8_SendCommand(uint8_t command, const uint8_t* payload, uint32_t length, uint32_t timeoutMs,
                                     uint8_t retries);
    bool PeripheralKvtp8_SuspendBtTask();
    // True only when the peripheral confirmed it (a KVPIO reply with "OK").
    bool PeripheralKvtp8_ResumeBtTask();
    // The boot-loader operations, in the order a reflash uses them.
    bool PeripheralKvtp8_EnterBootLoaderMode(uint8_t mode);
    bool PeripheralKvtp8_BeginFirmwareReflash();
    // At most kKvtp8MaxPayload (250) bytes.
    bool PeripheralKvtp8_DownloadFirmwareFlashHex(const uint8_t* data, uint32_t DataLength);
    bool PeripheralKvtp8_EndFirmwareReflash();
    bool PeripheralKvtp8_ExitBootLoaderMode();

    // The output pointers may be null.
    bool Calibration_AnalogSignal_ReadData(uint32_t Channel, uint32_t Signal, uint32_t AnalogDataType,
                                           uint32_t* AnalogDataValue1, uint32_t* AnalogDataValue2);
    // The reading in signed millivolts; reading may be null.
    bool Calibration_AnalogSignal_GetReadingCalibratedHardwareAndSoftware(uint32_t Channel, uint32_t Signal,
                                                                          int32_t* reading);

protected:
    // The answer checks of the operations above, on the answer as received
    // (also the fuzz harness's entry points).  Each logs its failure line.
    bool DecodePeripheralCommandAnswer(const ByteProtocolPacket& answer, uint32_t& StatusCode,
                                       PByteArray& outputData);
    bool DecodeDirectReadOutput(const PByteArray& outputData, uint8_t* buffer, uint32_t DataSize,
                                uint32_t& BytesRead);
    bool DecodeCalibrationAnswer(const ByteProtocolPacket& answer, const uint8_t* request, uint32_t AnalogDataType,
                                 uint32_t* AnalogDataValue1, uint32_t* AnalogDataValue2);
    // ==== end of peripherals ================================================

public:
    // ==== MiniFlashDB: the on-device database (miniflashdb.cpp) ============
    // One MINIFLASHDB_API request per call; true on success.  Entry calls act
    // on the database initialised last.  GetMiniFlashDBOutcome() tells how
    // the last call ended (device_answered vs nothing usable).
    static constexpr uint32_t kMiniFlashDBResponseTimeoutMs = 500;
    bool MiniFlashDB_Initialize(uint32_t DatabaseId, uint32_t DatabaseSignature);
    bool MiniFlashDB_Format(uint32_t DatabaseId, uint32_t DatabaseSignature);
    bool MiniFlashDB_Vacuum(uint32_t DatabaseId, uint32_t DatabaseSignature);
    // Starts a walk; EntryCount is left as it was on failure.
    bool MiniFlashDB_EnumerateDataEntries(uint32_t& EntryCount);
    // The outputs are left as they were unless a whole entry arrived.
    bool MiniFlashDB_GetNextDataEntry(uint8_t& Flags, uint16_t& Checksum, uint32_t& EntryIdentifier,
                                      PByteArray& data);
    bool MiniFlashDB_GetDataEntry(uint32_t EntryIdentifier, uint8_t& Flags, uint16_t& Checksum, PByteArray& data);
    // A dataLength that does not fit 16 bits is refused before anything is
    // sent (it would otherwise wrap and store a cut entry as if written).
    bool MiniFlashDB_WriteDataEntry(uint32_t EntryIdentifier, uint8_t Flags, uint16_t Checksum, const uint8_t* data,
                                    size_t dataLength);
    const MiniFlashDBOutcome& GetMiniFlashDBOutcome() const { return m_MiniFlashDBOutcome; }

protected:
    // The answer checks of the seven calls, in order, after the send (an
    // absent answer is null).  They log the call's failure lines.
    bool MiniFlashDB_CheckAnswer(uint8_t function, const ByteProtocolPacket* answer);
    bool MiniFlashDB_ProcessPlainAnswer(uint8_t function, const ByteProtocolPacket* answer);
    bool MiniFlashDB_ProcessEnumerateAnswer(const ByteProtocolPacket* answer, uint32_t& EntryCount);
    bool MiniFlashDB_ProcessEntryAnswer(uint8_t function, const ByteProtocolPacket* answer, uint8_t& Flags,
                                        uint16_t& Checksum, uint32_t* EntryIdentifier, PByteArray& data);
    bool MiniFlashDB_DatabaseRequest(uint8_t function, uint32_t DatabaseId, uint32_t DatabaseSignature);
    ByteProtocolPacket* MiniFlashDB_Send(const uint8_t* request, size_t length);
    MiniFlashDBOutcome m_MiniFlashDBOutcome;
    // ==== end of MiniFlashDB ===============================================
    // ==== Vendor IOCTLs ======================================================
    //   vendor_ioctl_frame.cpp        the frame every vendor handler follows
    //   vendor_ioctl.cpp              device identity, user data, statistics,
    //                                 displays, J1850 break, waveform analysis
    //   vendor_ioctl_out_of_band.cpp  out-of-band command registration and query
    // Structures: device/vendor_ioctl_structs.h; answers:
    // device/vendor_ioctl_answers.h; field lines: device/vendor_ioctl_fields.h.
public:
    static constexpr uint32_t kReformatUserDataTimeoutMs = 15500;  // the device erases its whole store
    // What a vendor IOCTL's ChannelID must name: the DeviceID or a connected channel.
    enum class VendorIoctlTarget { Device, Channel };

protected:
    static constexpr size_t kVendorScratchBuffer = 2;
    // Pointers a handler needs, reported in this order when null.
    enum : uint32_t { kVendorNeedsInput = 1, kVendorNeedsOutput = 2 };
    struct VendorRequestPiece {
        const void* data;
        uint32_t length;
    };

    // Steps 1-4 of the frame: the argument line, device open, the target
    // (DeviceID or a connected channel), the required pointers.
    j2534::Status BeginVendorIoctl(const char* call, VendorIoctlTarget target, uint32_t requiredPointers,
                                   uint32_t channelID, uint32_t ioctlID, const void* pInput, const void* pOutput);
    // Steps 5-8: "Sending PASS_THRU_IOCTL command...", the request (target,
    // IOCTL, then the pieces) assembled in a scratch request buffer and sent,
    // then no answer, an answer without a status or a non-zero status
    // reported.  Null after logging the failure into *status; otherwise the
    // answer, status 0, with at least 4 bytes.
    ByteProtocolPacket* SendVendorIoctl(const char* call, uint32_t channelID, uint32_t ioctlID,
                                        std::initializer_list<VendorRequestPiece> request, j2534::Status* status,
                                        uint32_t responseTimeoutMs = kCommandTimeoutMs);
    // A failure of the frame: "<call>() <line>", "<call>() returning <status name>.",
    // the description (null: unchanged), the status.
    j2534::Status FailVendorIoctl(const char* call, const char* line, j2534::Status status, const char* description);
    // Step 9: the success line, then "<call>() <field line>" for each line
    // lines() makes (only made when the log is on).
    template <typename LinesFn>
    j2534::Status SucceedVendorIoctl(const char* call, uint32_t ioctlID, LinesFn&& lines) {
        LogMessage("%s() Successfully performed IOCTL for IoctlID = 0x%02X!", call, ioctlID);
        if (IsLogging())
            for (const PString& line : lines()) LogMessage("%s() %s", call, line);
        return j2534::STATUS_NOERROR;
    }
    // A decoder's verdict on an answer (vendor_ioctl_answers.h) as a status,
    // with its log lines and description; STATUS_NOERROR for Ok.
    j2534::Status CheckVendorAnswer(const char* call, VendorAnswerResult result);
    // Steps 5-9 for an IOCTL whose answer fills one structure: send, decode
    // the answer into `structure` (no decoder: only the status counts), and
    // log the success and the structure's field lines (none without `lines`).
    using VendorDecodeFn = VendorAnswerResult (*)(const uint8_t* data, size_t size, void* structure);
    using VendorLinesFn = std::vector<PString> (*)(const void* structure);
    j2534::Status ExchangeVendorIoctl(const char* call, uint32_t channelID, uint32_t ioctlID,
                                      std::initializer_list<VendorRequestPiece> request, void* structure,
                                      VendorDecodeFn decode, VendorLinesFn lines,
                                      uint32_t responseTimeoutMs = kCommandTimeoutMs);

    j2534::Status PassThruIoctl_QRX_GetDeviceInfo(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_QRX_GetUserDataStorageInfo(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                           void* pOutput);
    j2534::Status PassThruIoctl_QRX_UserDataItemXXX(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                    void* pOutput);
    j2534::Status PassThruIoctl_QRX_GetJ1850VpwStats(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                     void* pOutput);
    j2534::Status PassThruIoctl_QRX_GetCANStats(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_QRX_GetKorvaneInfo(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_QRX_GetKorvaneDisplayInfo(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                          void* pOutput);
    j2534::Status PassThruIoctl_QRX_GetKorvanePidInfo(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                      void* pOutput);
    j2534::Status PassThruIoctl_QRX_GetKorvaneDefaultPageDefinition(uint32_t channelID, uint32_t ioctlID,
                                                                    void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_QRX_ReformatUserDataStorageArea(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                                void* pOutput);
    j2534::Status PassThruIoctl_QRX_GenerateJ1850ActiveBreak(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                             void* pOutput);
    j2534::Status PassThruIoctl_QRX_GetJ1850PwmStats(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                     void* pOutput);
    j2534::Status PassThruIoctl_KV_EnableProtocolWaveformAnalysis(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                                  void* pOutput);
    j2534::Status PassThruIoctl_RegisterOutOfBandCommand(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                         void* pOutput);
    j2534::Status PassThruIoctl_UnregisterOutOfBandCommand(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                           void* pOutput);
    // Register and unregister: one range check, then the list changed.
    j2534::Status PassThruIoctl_OutOfBandRegistration_Common(const char* call, bool add, uint32_t channelID,
                                                             uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_UnregisterAllOutOfBandCommands(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                               void* pOutput);
    j2534::Status PassThruIoctl_QueryOutOfBandCommand(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                      void* pOutput);
    // ==== end of vendor IOCTLs ===============================================

    // ==== Fleet-logger IOCTLs (fleet_logger_ioctl.cpp) =========================
    // The PID list kept in the device and its data streaming; the samples
    // reach the application as out-of-band FLEET_LOGGER_PID_VALUE packets.
    // Answers and field lines: device/fleet_logger_answers.h.
public:
    // Longest PID definition text ADD_PID sends, its zero included: what one
    // packet carries after the IOCTL header and the fourteen words.
    static constexpr uint32_t kMaxFleetPidTextBytes =
        static_cast<uint32_t>(kvbp::kMaxDataLength) - 8 - kvvendor::kFleetPidTextOffset;

protected:
    j2534::Status PassThruIoctl_FleetLogger_GetPidCount(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                        void* pOutput);
    j2534::Status PassThruIoctl_FleetLogger_DeleteAllPids(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                          void* pOutput);
    j2534::Status PassThruIoctl_FleetLogger_DeleteSinglePid(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                            void* pOutput);
    j2534::Status PassThruIoctl_FleetLogger_GetPidKey(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                      void* pOutput);
    j2534::Status PassThruIoctl_FleetLogger_GetPidKeyList(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                          void* pOutput);
    j2534::Status PassThruIoctl_FleetLogger_AddPid(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput);
    j2534::Status PassThruIoctl_FleetLogger_StartDataStreaming(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                               void* pOutput);
    j2534::Status PassThruIoctl_FleetLogger_StopDataStreaming(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                              void* pOutput);
    // Start and stop: no pointers may be given, only the status is read.
    j2534::Status PassThruIoctl_FleetLogger_Streaming_Common(const char* call, uint32_t channelID, uint32_t ioctlID,
                                                             void* pInput, void* pOutput);
    // ==== end of fleet-logger IOCTLs ===========================================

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
    // The port reported its peer gone: one log line, then the port is given up.
    void NoteConnectionLost(const char* where);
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
    // GetMonotonicMs readings: they measure silences and waits, which a
    // change of the wall clock must not cut short or stretch.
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
    uint64_t m_DroppedOutOfBandPackets = 0;
    PWaitControl* m_WaitCallback = nullptr;
    PSharedMemoryInterface m_SharedDeviceInformation;

    // Not in the protocol: prefix checksums and escape walks of the queued
    // bytes, so resynchronising on garbage costs linear time.  Told of every
    // byte that leaves the queue (ConsumeReceiveQueue, ClearReceiveQueue).
    ReceiveQueueIndex m_ReceiveIndex;
    QRXDataPortFactory m_DataPortFactory;
    std::vector<uint8_t> m_ReadBuffer;
    // Set when the port reported its peer gone; survives the reset, so a
    // caller can still tell after PassThruClose why its work failed.
    bool m_ConnectionLost = false;
    DataPortOpenError m_LastOpenError;
    PString m_DiscoveryError;
    bool m_Cancelled = false;

    QRXDataPortFactory DefaultDataPortFactory();
    PString m_NamedDevice;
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
// A pointer argument as the call logs print it ("0x%08x"): its low 32 bits.
inline uint32_t PointerValue(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
// 8-bit text of a zero-padded field: up to the first zero byte or the field's end.
inline PNarrowString GetFieldText(const uint8_t* p, size_t size) {
    size_t n = 0;
    while (n < size && p[n] != 0) ++n;
    return PNarrowString(reinterpret_cast<const char*>(p), n);
}
}  // namespace qrx
