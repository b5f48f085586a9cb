// What host and simulated device share about peripherals: the layouts of
// SEND_PERIPHERAL_COMMAND, the commands of the Bluetooth peripheral, the
// KVPIO texts of a directly attached KV301/KV302 adapter, and the layout of
// READ_CALIBRATION_DATA.  Numbers and texts only; each side builds and reads
// the messages itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvperiph {

// ---- SEND_PERIPHERAL_COMMAND ---------------------------------------------
// Request: PeripheralID u32, CommandID u32, command data.  Answer: the
// peripheral's StatusCode u32, then its output data.  All big-endian.
inline constexpr size_t kRequestHeaderSize = 8;
inline constexpr size_t kStatusCodeSize = 4;

// The Bluetooth peripheral of the KV301/KV302 adapters: a KVTP8 module on
// its serial line.
inline constexpr uint32_t kBluetoothPeripheralId = 0x00011001;

enum BluetoothCommand : uint32_t {
    kSetBtTaskState = 3,          // BtTaskState u32; no output
    kDirectWriteTxData = 4,       // Timeout u32 (ms), bytes; output: count written u32
    kDirectReadRxDataBuffer = 5,  // DataSize u32, PeripheralTimeout u32 (ms); output: count u32, bytes
    kFlushRxDataBuffers = 6,      // no data; output: 4 bytes
};

// BtTaskState: while the task is suspended the serial line is free for the
// KVTP8 link.
inline constexpr uint32_t kBtTaskRun = 1;
inline constexpr uint32_t kBtTaskSuspend = 2;

// ---- KVPIO texts of a directly attached adapter (8-bit ASCII) -------------
namespace kvpio {
inline constexpr std::string_view kIdentify = "KVI\r";
inline constexpr std::string_view kReceive = "KVPIORX[p:1]\r";
// Followed by each byte as two upper-case hexadecimal digits, then "\r".
inline constexpr std::string_view kTransmitPrefix = "KVPIOTX[p:1]";
inline constexpr std::string_view kSuspendBtTask = "KVPIOCFG[p:1]10=1\r";
inline constexpr std::string_view kResumeBtTask = "KVPIOCFG[p:1]10=0\r";
inline constexpr char kCommandEnd = '\r';
inline constexpr char kPrompt = '>';
inline constexpr std::string_view kBufferEmpty = "BUFFER EMPTY";
inline constexpr std::string_view kOk = "OK";
// What an adapter's identification reply contains.
inline constexpr std::string_view kModelKv301 = "KV301";
inline constexpr std::string_view kModelKv302 = "KV302";
inline constexpr size_t kMaxTransmitBytes = 8;  // per KVPIOTX
inline constexpr size_t kMaxReceiveBytes = 32;  // per KVPIORX reply
}  // namespace kvpio

// ---- READ_CALIBRATION_DATA -----------------------------------------------
// Request (16 bytes): the value 2, Channel u32, Signal u32, AnalogDataType
// u32.  Answer: the 16 request bytes, AnalogDataValue1 u32 and, for types 4
// to 7, AnalogDataValue2 u32.
inline constexpr uint32_t kCalibrationRequestMarker = 2;
inline constexpr size_t kCalibrationRequestSize = 16;
inline constexpr uint32_t kFirstAnalogDataType = 1;
inline constexpr uint32_t kLastAnalogDataType = 7;
inline constexpr uint32_t kFirstTwoValueAnalogDataType = 4;
// The reading calibrated in hardware and software: signed millivolts.
inline constexpr uint32_t kAnalogDataCalibratedHardwareAndSoftware = 3;
inline constexpr size_t kCalibrationOneValueAnswerSize = 20;
inline constexpr size_t kCalibrationTwoValueAnswerSize = 24;
// The port voltages: signals 0 to 4 of channel 0.
inline constexpr uint32_t kPortVoltageChannel = 0;
inline constexpr uint32_t kPortVoltageSignals = 5;

constexpr bool IsKnownAnalogDataType(uint32_t type)
{
    return type >= kFirstAnalogDataType && type <= kLastAnalogDataType;
}
constexpr size_t CalibrationAnswerSize(uint32_t type)
{
    return type >= kFirstTwoValueAnalogDataType ? kCalibrationTwoValueAnswerSize : kCalibrationOneValueAnswerSize;
}

}  // namespace kvperiph
