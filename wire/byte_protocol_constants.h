// Constant tables of the device byte protocol, shared by the host session
// (device/) and the simulated device (sim/).  Numbers and names only: packet
// building and parsing live separately on each side, so that each side is a
// real check of the other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvbp {

// ---- Framing -------------------------------------------------------------
inline constexpr uint8_t kStartOfFrameByte0 = 0xA5;
inline constexpr uint8_t kStartOfFrameByte1 = 0x5A;
inline constexpr uint16_t kStartOfFrame = 0xA55A;

// Header: StartOfFrame u16, PacketLength u16, SequenceNumber u16, Flags u16,
// SourceAddress u8, DestinationAddress u8, Command u16 (all big-endian).
inline constexpr size_t kOffsetStartOfFrame = 0;
inline constexpr size_t kOffsetPacketLength = 2;
inline constexpr size_t kOffsetSequenceNumber = 4;
inline constexpr size_t kOffsetFlags = 6;
inline constexpr size_t kOffsetSourceAddress = 8;
inline constexpr size_t kOffsetDestinationAddress = 9;
inline constexpr size_t kOffsetCommand = 10;
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kChecksumSize = 2;
// Header plus checksum: PacketLength = DataLength + kPacketOverhead.
inline constexpr size_t kPacketOverhead = kHeaderSize + kChecksumSize;
inline constexpr size_t kMinPacketLength = kPacketOverhead;  // 14
// PacketLength must fit in 16 bits.
inline constexpr size_t kMaxPacketLength = 0xFFFF;
inline constexpr size_t kMaxDataLength = 0xFFF1;  // 65521
inline constexpr size_t kSendBufferSize = 65536;

// PacketLength 0: the data follow escaped and end with an unescaped 0xEE;
// the checksum covers the bytes as transmitted, terminator included.
inline constexpr uint16_t kUnknownPacketLength = 0x0000;
inline constexpr uint8_t kEscapedDataTerminator = 0xEE;
inline constexpr uint8_t kEscapePrefix = 0xEF;

// ---- Addresses -----------------------------------------------------------
inline constexpr uint8_t kHostAddress = 0x01;
inline constexpr uint8_t kDeviceAddress = 0x02;
inline constexpr uint8_t kBroadcastAddress = 0xFF;
inline constexpr uint16_t kHostFlags = 0x0000;

// ---- Sequence numbers ----------------------------------------------------
// 0 marks an out-of-band packet; sequenced commands use 1..0x7FFF and wrap
// back to 1.  Bit 15 is ignored on receipt.
inline constexpr uint16_t kOutOfBandSequenceNumber = 0x0000;
inline constexpr uint16_t kFirstSequenceNumber = 0x0001;
inline constexpr uint16_t kLastSequenceNumber = 0x7FFF;
inline constexpr uint16_t kSequenceNumberMask = 0x7FFF;

// Packet type argument of the host's send call.
inline constexpr uint32_t kPacketTypeSequenced = 0;
inline constexpr uint32_t kPacketTypeOutOfBand = 1;

// ---- Protocol revisions --------------------------------------------------
inline constexpr uint32_t kMinProtocolRevision = 1;
inline constexpr uint32_t kMaxProtocolRevision = 4;
// What the host announces in DISCOVER and SYNCHRONIZE.
inline constexpr uint32_t kHostProtocolRevision = 4;
// Response-pending answers are honoured from this revision on.
inline constexpr uint32_t kResponsePendingMinRevision = 4;

// ---- Command codes -------------------------------------------------------
enum Command : uint16_t {
    DISCOVER = 0x0001,
    SYNCHRONIZE = 0x0002,
    PING = 0x0003,
    HOST_MESSAGE = 0x000A,
    READ_DEVICE_INFO = 0x0010,
    WRITE_DEVICE_INFO = 0x0011,
    READ_CALIBRATION_DATA = 0x0012,
    WRITE_CALIBRATION_DATA = 0x0013,
    MINIFLASHDB_API = 0x0014,
    ENTER_BOOTLOADER_MODE = 0x0020,
    EXIT_BOOTLOADER_MODE = 0x0021,
    GET_BOOTLOADER_MODE = 0x0022,
    BEGIN_FIRMWARE_REFLASH = 0x0023,
    DOWNLOAD_FIRMWARE_FLASH_HEX = 0x0024,
    END_FIRMWARE_REFLASH = 0x0025,
    DEVICE_REBOOT = 0x0026,
    DEVICE_TEST = 0x0027,
    GET_PERIPHERAL_LIST = 0x0030,
    SEND_PERIPHERAL_COMMAND = 0x0031,
    FLEET_LOGGER_PID_VALUE = 0x0040,
    PASS_THRU_OPEN = 0x0050,
    PASS_THRU_CLOSE = 0x0051,
    PASS_THRU_CONNECT = 0x0052,
    PASS_THRU_DISCONNECT = 0x0053,
    PASS_THRU_READ_MSGS = 0x0054,
    PASS_THRU_WRITE_MSGS = 0x0055,
    PASS_THRU_START_PERIODIC_MSG = 0x0056,
    PASS_THRU_STOP_PERIODIC_MSG = 0x0057,
    PASS_THRU_START_MSG_FILTER = 0x0058,
    PASS_THRU_STOP_MSG_FILTER = 0x0059,
    PASS_THRU_SET_PROGRAMMING_VOLTAGE = 0x005A,
    PASS_THRU_READ_VERSION = 0x005B,
    PASS_THRU_GET_LAST_ERROR = 0x005C,
    PASS_THRU_IOCTL = 0x005D,
};

// ---- Error codes (Command of an answer, bit 15 set) ----------------------
inline constexpr uint16_t kErrorBit = 0x8000;

enum ErrorCode : uint16_t {
    ERROR_BAD_CRC = 0x8001,
    ERROR_RECEIVE_TIMEOUT = 0x8002,
    ERROR_RECEIVE_BUFFER_OVERFLOW = 0x8003,
    ERROR_SEND_BUFFER_OVERFLOW = 0x8004,
    ERROR_INVALID_COMMAND = 0x8005,
    ERROR_INVALID_COMMAND_DATA = 0x8006,
    ERROR_COMMAND_DATA_TOO_LARGE = 0x8007,
    ERROR_UNSUPPORTED_FLATTEN_TYPE = 0x8008,
    ERROR_PASSTHRU_MSG_TOO_LARGE = 0x8009,
    ERROR_INVALID_DATA_IO = 0x800A,
    ERROR_DEVICE_INFO_INVALID = 0x800B,
    ERROR_FIRMWARE_UPGRADE_MISMATCH = 0x800C,
    ERROR_FIRMWARE_UPGRADE_INVALID_ADDRESS = 0x800D,
    ERROR_FIRMWARE_UPGRADE_INVALID_DATA = 0x800E,
    ERROR_FIRMWARE_UPGRADE_BAD_CRC = 0x800F,
    ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT = 0x8010,
    ERROR_INVALID_SEQUENCE_NUMBER = 0x8011,
    STATUS_STILL_WORKING_RESPONSE_PENDING = 0x8888,
    ERROR_INTERNAL_FAULT = 0x8FEE,
    ERROR_HARDWARE_FAULT = 0x8FEF,
};

// What the host does with an error answer.
enum class ErrorClass : uint8_t {
    Unknown,       // ends the command
    Transmission,  // pause, discard input, send again
    Command,       // ends the command when it names our sequence number
    Sequence,      // host and device disagree: the link is dropped
    Pending,       // the device is still working: wait longer
};

// The names are the ones the host prints and the simulator logs.
struct CommandInfo {
    uint16_t code;
    const char* name;
    const char16_t* wideName;
};

struct ErrorInfo {
    uint16_t code;
    const char* name;
    const char16_t* wideName;
    ErrorClass errorClass;
};

#define KVBP_ENTRY(name) name, #name, u"" #name
inline constexpr CommandInfo kCommandTable[] = {
    {KVBP_ENTRY(DISCOVER)},
    {KVBP_ENTRY(SYNCHRONIZE)},
    {KVBP_ENTRY(PING)},
    {KVBP_ENTRY(HOST_MESSAGE)},
    {KVBP_ENTRY(READ_DEVICE_INFO)},
    {KVBP_ENTRY(WRITE_DEVICE_INFO)},
    {KVBP_ENTRY(READ_CALIBRATION_DATA)},
    {KVBP_ENTRY(WRITE_CALIBRATION_DATA)},
    {KVBP_ENTRY(MINIFLASHDB_API)},
    {KVBP_ENTRY(ENTER_BOOTLOADER_MODE)},
    {KVBP_ENTRY(EXIT_BOOTLOADER_MODE)},
    {KVBP_ENTRY(GET_BOOTLOADER_MODE)},
    {KVBP_ENTRY(BEGIN_FIRMWARE_REFLASH)},
    {KVBP_ENTRY(DOWNLOAD_FIRMWARE_FLASH_HEX)},
    {KVBP_ENTRY(END_FIRMWARE_REFLASH)},
    {KVBP_ENTRY(DEVICE_REBOOT)},
    {KVBP_ENTRY(DEVICE_TEST)},
    {KVBP_ENTRY(GET_PERIPHERAL_LIST)},
    {KVBP_ENTRY(SEND_PERIPHERAL_COMMAND)},
    {KVBP_ENTRY(FLEET_LOGGER_PID_VALUE)},
    {KVBP_ENTRY(PASS_THRU_OPEN)},
    {KVBP_ENTRY(PASS_THRU_CLOSE)},
    {KVBP_ENTRY(PASS_THRU_CONNECT)},
    {KVBP_ENTRY(PASS_THRU_DISCONNECT)},
    {KVBP_ENTRY(PASS_THRU_READ_MSGS)},
    {KVBP_ENTRY(PASS_THRU_WRITE_MSGS)},
    {KVBP_ENTRY(PASS_THRU_START_PERIODIC_MSG)},
    {KVBP_ENTRY(PASS_THRU_STOP_PERIODIC_MSG)},
    {KVBP_ENTRY(PASS_THRU_START_MSG_FILTER)},
    {KVBP_ENTRY(PASS_THRU_STOP_MSG_FILTER)},
    {KVBP_ENTRY(PASS_THRU_SET_PROGRAMMING_VOLTAGE)},
    {KVBP_ENTRY(PASS_THRU_READ_VERSION)},
    {KVBP_ENTRY(PASS_THRU_GET_LAST_ERROR)},
    {KVBP_ENTRY(PASS_THRU_IOCTL)},
};

inline constexpr ErrorInfo kErrorTable[] = {
    {KVBP_ENTRY(ERROR_BAD_CRC), ErrorClass::Transmission},
    {KVBP_ENTRY(ERROR_RECEIVE_TIMEOUT), ErrorClass::Transmission},
    {KVBP_ENTRY(ERROR_RECEIVE_BUFFER_OVERFLOW), ErrorClass::Transmission},
    {KVBP_ENTRY(ERROR_SEND_BUFFER_OVERFLOW), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_INVALID_COMMAND), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_INVALID_COMMAND_DATA), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_COMMAND_DATA_TOO_LARGE), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_UNSUPPORTED_FLATTEN_TYPE), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_PASSTHRU_MSG_TOO_LARGE), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_INVALID_DATA_IO), ErrorClass::Transmission},
    {KVBP_ENTRY(ERROR_DEVICE_INFO_INVALID), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_FIRMWARE_UPGRADE_MISMATCH), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_FIRMWARE_UPGRADE_INVALID_ADDRESS), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_FIRMWARE_UPGRADE_INVALID_DATA), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_FIRMWARE_UPGRADE_BAD_CRC), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_INVALID_SEQUENCE_NUMBER), ErrorClass::Sequence},
    {KVBP_ENTRY(STATUS_STILL_WORKING_RESPONSE_PENDING), ErrorClass::Pending},
    {KVBP_ENTRY(ERROR_INTERNAL_FAULT), ErrorClass::Command},
    {KVBP_ENTRY(ERROR_HARDWARE_FAULT), ErrorClass::Command},
};
#undef KVBP_ENTRY

// Table look-ups; null when the code is not in the table.
constexpr const CommandInfo* FindCommand(uint16_t code) {
    for (const CommandInfo& c : kCommandTable)
        if (c.code == code) return &c;
    return nullptr;
}
constexpr const ErrorInfo* FindError(uint16_t code) {
    for (const ErrorInfo& e : kErrorTable)
        if (e.code == code) return &e;
    return nullptr;
}
constexpr ErrorClass GetErrorClass(uint16_t code) {
    const ErrorInfo* e = FindError(code);
    return e ? e->errorClass : ErrorClass::Unknown;
}

// ---- Response-pending answer (STATUS_STILL_WORKING_RESPONSE_PENDING) ------
// Data: format u32; format 1: + sequence u16, command u16, status u32 (12
// bytes); format 2: + progress u16 (low 12 bits: 0..4095 = 0..100 %) and
// time remaining u32 in ms, 0 = unknown (18 bytes).
inline constexpr uint32_t kResponsePendingFormat1 = 1;
inline constexpr uint32_t kResponsePendingFormat2 = 2;
inline constexpr size_t kResponsePendingFormat1Size = 12;
inline constexpr size_t kResponsePendingFormat2Size = 18;
inline constexpr uint16_t kResponsePendingProgressMask = 0x0FFF;
inline constexpr uint32_t kResponsePendingProgressFull = 4095;
// A valid pending answer keeps the host waiting at least this long after it.
inline constexpr uint32_t kResponsePendingExtensionMs = 500;

// ---- Out-of-band host messages (HOST_MESSAGE data) -----------------------
// MessageType u32, then for type 1 the 8-bit text.
inline constexpr size_t kHostMessageHeaderSize = 4;
inline constexpr uint32_t kHostMessageTypeText = 1;

// ---- DISCOVER ------------------------------------------------------------
// Request: protocol revision u32, target device type u32.
inline constexpr size_t kDiscoverRequestSize = 8;
// Answer: revision u32, comm types u32, device type u32, then optional
// 32-byte zero-padded texts: model, serial, product.
inline constexpr size_t kDiscoverMinAnswerSize = 12;
inline constexpr size_t kDiscoverTextSize = 32;
inline constexpr size_t kDiscoverOffsetModel = 12;
inline constexpr size_t kDiscoverOffsetSerial = 44;
inline constexpr size_t kDiscoverOffsetProduct = 76;
inline constexpr size_t kDiscoverFullAnswerSize = 108;

// ---- SYNCHRONIZE ---------------------------------------------------------
// Request and answer: protocol revision u32.
inline constexpr size_t kSynchronizeSize = 4;

// ---- PING ----------------------------------------------------------------
// The device echoes the data.
inline constexpr uint8_t kPingPattern[12] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                                             0x07, 0x08, 0xAA, 0xBB, 0xCC, 0xDD};

// ---- READ_DEVICE_INFO ----------------------------------------------------
// Request: selector u32; the answer repeats the selector first.
inline constexpr uint32_t kDeviceInfoFirmwareVersion = 0x00000001;
inline constexpr uint32_t kDeviceInfoProductInfo = 0x00000002;
// Product information answer (offsets into the data, texts zero-padded).
inline constexpr size_t kProductInfoOffsetManufacturer = 4;
inline constexpr size_t kProductInfoManufacturerSize = 64;
inline constexpr size_t kProductInfoOffsetProduct = 68;
inline constexpr size_t kProductInfoOffsetModel = 100;
inline constexpr size_t kProductInfoOffsetSerial = 132;
inline constexpr size_t kProductInfoOffsetHardwareId = 164;
inline constexpr size_t kProductInfoTextSize = 32;
inline constexpr size_t kProductInfoOffsetDeviceType = 196;
inline constexpr size_t kProductInfoSize = 200;

// ---- PASS_THRU_OPEN / PASS_THRU_CLOSE ------------------------------------
// PASS_THRU_OPEN: no request data; answer status u32, then DeviceID u32.
// PASS_THRU_CLOSE: request DeviceID u32; answer status u32.
// PASS_THRU_GET_LAST_ERROR answers status u32 then text.

// ---- Device types --------------------------------------------------------
enum DeviceType : uint32_t {
    DEVICE_TYPE_KORVANE_TESSALY = 0x0101,
    DEVICE_TYPE_KORVANE_0102 = 0x0102,
    DEVICE_TYPE_VARNOCK_VEXA = 0x1001,
    DEVICE_TYPE_VARNOCK_RENNIC = 0x1002,
    DEVICE_TYPE_VARNOCK_HESK_CAN = 0x1201,
    DEVICE_TYPE_VARNOCK_HESK_OBD = 0x1202,
    DEVICE_TYPE_PINDRAL_DRUMLET = 0x3001,
    DEVICE_TYPE_PINDRAL_OSTREL = 0x3002,
    DEVICE_TYPE_HALBRECHT_FENLOW = 0x02000001,
    DEVICE_TYPE_MARROWBY_LURRA_QST40 = 0x03000001,
    DEVICE_TYPE_VELBROOK_JENTRA_RX220 = 0x04000001,
};

// ---- Transport -----------------------------------------------------------
// Port of the tcp:// and udp:// J2534 identifiers.
inline constexpr uint16_t kJ2534NetworkPort = 1302;

}  // namespace kvbp
