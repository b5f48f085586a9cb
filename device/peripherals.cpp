// Peripherals behind the device: the generic SEND_PERIPHERAL_COMMAND, the
// four commands of the Bluetooth peripheral, and the analog calibration
// reads of READ_CALIBRATION_DATA.
#include <algorithm>
#include <cstring>
#include <limits>

#include "device/qrxj2534.h"
#include "wire/peripheral_constants.h"

using namespace kvbp;
using namespace kvperiph;

namespace {

// Time-outs are the caller's; a sum must not wrap round to a short one.
uint32_t SaturatingAdd(uint32_t a, uint32_t b) {
    // Example: a Timeout of 0xFFFFFF00 plus a margin of 0x200 exceeds the limit minus the margin
    // (0xFFFFFDFF), so the result is 0xFFFFFFFF instead of wrapping to 0x100. The test is written
    // as a subtraction so it cannot overflow itself.
    return a > std::numeric_limits<uint32_t>::max() - b ? std::numeric_limits<uint32_t>::max() : a + b;
}

// Two upper-case hex digits and a blank per byte: {0x0A, 0xFF} gives "0A FF " with a trailing
// blank.
PString HexDump(const PByteArray& bytes) {
    PString text;
    for (uint8_t b : bytes) text += PString::Printf("%02X ", b);
    return text;
}

// Printable ASCII (32 to 126) is kept and every other byte becomes a dot, one character per byte:
// {0x41, 0x00} gives "A.".
PString AsciiDump(const PByteArray& bytes) {
    PString text;
    for (uint8_t b : bytes) text += static_cast<PChar>(b >= 32 && b <= 126 ? b : '.');
    return text;
}

}  // namespace

// The answer's data is a status code of kStatusCodeSize bytes followed by the command's output. A
// shorter answer leaves both outputs untouched and returns false, and one of exactly
// kStatusCodeSize bytes gives empty output.
bool QRXJ2534Class::DecodePeripheralCommandAnswer(const ByteProtocolPacket& answer, uint32_t& StatusCode,
                                                  PByteArray& outputData) {
    const uint32_t length = answer.DataLength();
    if (length < kStatusCodeSize) {
        LogMessage("\tPeripheral_SendCommand() Invalid response data length!");
        return false;
    }
    StatusCode = qrx::GetU32(answer.Data.Data());
    outputData = PByteArray(answer.Data.Data() + kStatusCodeSize, length - kStatusCodeSize);
    return true;
}

// Sends a peripheral command and returns true once an answer came and decoded. The status code is
// passed back unjudged, and each caller decides which codes and output sizes mean success.
// outputData is cleared first, so every false return leaves it empty.
bool QRXJ2534Class::Peripheral_SendCommand(uint32_t PeripheralID, uint32_t CommandID, const void* commandData,
                                           uint32_t commandDataLength, uint32_t& StatusCode,
                                           PByteArray& outputData, uint32_t CommandTimeout) {
    LogMessage("Peripheral_SendCommand() PeripheralID: 0x%08X CommandID: 0x%08X CommandTimeout: %u", PeripheralID,
               CommandID, CommandTimeout);
    outputData.Clear();
    LogMessage("\tPeripheral_SendCommand() Sending SEND_PERIPHERAL_COMMAND command...");
    // The limit is written as kMaxDataLength minus the header, so a length near 0xFFFFFFFF cannot
    // overflow a sum and slip through. A null pointer is refused only when bytes are expected, so
    // (nullptr, 0) sends a bare header.
    if (commandDataLength > kMaxDataLength - kRequestHeaderSize || (commandDataLength > 0 && !commandData)) {
        LogMessage("\tPeripheral_SendCommand() No response!");
        return false;
    }
    // Request layout: peripheral ID at offset 0, command ID at offset 4, then the command data
    // from kRequestHeaderSize on.
    std::vector<uint8_t> request(kRequestHeaderSize + commandDataLength);
    qrx::PutU32(request.data(), PeripheralID);
    qrx::PutU32(request.data() + 4, CommandID);
    if (commandDataLength > 0) std::memcpy(request.data() + kRequestHeaderSize, commandData, commandDataLength);
    ByteProtocolPacket* answer = SendByteProtocolCommand(SEND_PERIPHERAL_COMMAND, request.data(),
                                                         static_cast<uint32_t>(request.size()),
                                                         kPacketTypeSequenced, CommandTimeout);
    if (!answer) {
        LogMessage("\tPeripheral_SendCommand() No response!");
        return false;
    }
    if (!DecodePeripheralCommandAnswer(*answer, StatusCode, outputData)) return false;
    LogMessage("\tPeripheral_SendCommand() Resulted in StatusCode: 0x%08X ResponseDataCount: %u", StatusCode,
               outputData.Count());
    // The dumps are built only when logging is on, which spares formatting every output byte
    // otherwise.
    if (IsLogging()) {
        LogMessage("\tPeripheral_SendCommand() Output data hex:   %s", HexDump(outputData));
        LogMessage("\tPeripheral_SendCommand() Output data ASCII: %s", AsciiDump(outputData));
    }
    LogMessage("\tPeripheral_SendCommand() Successfully sent peripheral command!");
    return true;
}

// Sends the state as four bytes. Success needs both a zero status and an empty output, so any
// returned data counts as a failure.
bool QRXJ2534Class::Peripheral_Bluetooth_SetBtTaskState(uint32_t PeripheralID, uint32_t BtTaskState) {
    LogMessage("Peripheral_Bluetooth_SetBtTaskState() PeripheralID: 0x%08X BtTaskState: 0x%08X", PeripheralID,
               BtTaskState);
    LogMessage("\tPeripheral_Bluetooth_SetBtTaskState() Setting Bluetooth task state to: 0x%08X", BtTaskState);
    uint8_t data[4];
    qrx::PutU32(data, BtTaskState);
    uint32_t status = 0;
    PByteArray output;
    if (!Peripheral_SendCommand(PeripheralID, kSetBtTaskState, data, sizeof data, status, output,
                                kSetBtTaskStateTimeoutMs)) {
        LogMessage("\tPeripheral_Bluetooth_SetBtTaskState() Failed to send command!");
        return false;
    }
    if (!output.IsEmpty() || status != 0) {
        LogMessage("\tPeripheral_Bluetooth_SetBtTaskState() Invalid response or command failed!");
        return false;
    }
    LogMessage("\tPeripheral_Bluetooth_SetBtTaskState() Success!");
    return true;
}

bool QRXJ2534Class::Peripheral_Bluetooth_DirectWriteTxData(uint32_t PeripheralID, const uint8_t* data,
                                                           uint32_t DataSize, uint32_t Timeout) {
    LogMessage("Peripheral_Bluetooth_DirectWriteTxData() PeripheralID: 0x%08X DataSize: %u Timeout: %u",
               PeripheralID, DataSize, Timeout);
    PStopwatch stopwatch;
    stopwatch.Start();
    // Zero bytes succeed without any command, and the data pointer is checked only after that, so
    // (nullptr, 0) is accepted.
    if (DataSize == 0) {
        LogMessage("\tPeripheral_Bluetooth_DirectWriteTxData() Success!");
        return true;
    }
    if (!data) {
        LogMessage("\tPeripheral_Bluetooth_DirectWriteTxData() Failed to send command!");
        return false;
    }
    // Each answer may take Timeout plus one margin. The whole write, timed by the stopwatch
    // started on entry, may take Timeout plus another. Both sums saturate.
    const uint32_t answerTimeout = SaturatingAdd(Timeout, kDirectWriteAnswerMarginMs);
    const uint32_t overallTimeout = SaturatingAdd(Timeout, kDirectWriteOverallMarginMs);
    uint32_t offset = 0;
    std::vector<uint8_t> request;
    // Each pass resends everything not yet written, and the reply's first four bytes say how many
    // the peripheral took. Example: with 10 bytes, a reply of 6 moves the offset to 6, the next
    // pass sends the last 4, and a reply of 4 ends in success. A reply of 0 leaves the offset
    // where it was, so only the overall time-out ends such a loop.
    for (;;) {
        const uint32_t remainder = DataSize - offset;
        LogMessage("\tPeripheral_Bluetooth_DirectWriteTxData() Attempting to write %u bytes...", remainder);
        // The request is the peripheral time-out as four bytes followed by the remaining data.
        request.resize(4 + static_cast<size_t>(remainder));
        qrx::PutU32(request.data(), Timeout);
        std::memcpy(request.data() + 4, data + offset, remainder);
        uint32_t status = 0;
        PByteArray output;
        if (!Peripheral_SendCommand(PeripheralID, kDirectWriteTxData, request.data(),
                                    static_cast<uint32_t>(request.size()), status, output, answerTimeout)) {
            LogMessage("\tPeripheral_Bluetooth_DirectWriteTxData() Failed to send command!");
            return false;
        }
        // The status code is the peripheral's business here; only the count
        // tells how far the write got.
        if (output.Count() < 4 || qrx::GetU32(output.Data()) > remainder) {
            LogMessage("\tPeripheral_Bluetooth_DirectWriteTxData() Invalid response or command failed!");
            return false;
        }
        const uint32_t written = qrx::GetU32(output.Data());
        // The overall time-out is checked before the success test, so even an answer that
        // completes the write counts as failure once the time is past.
        if (stopwatch.ElapsedMs() > overallTimeout) {
            LogMessage("\tPeripheral_Bluetooth_DirectWriteTxData() Timeout!");
            return false;
        }
        if (written == remainder) {
            LogMessage("\tPeripheral_Bluetooth_DirectWriteTxData() Success!");
            return true;
        }
        offset += written;
    }
}

// Output must be a four-byte count followed by exactly that many bytes, at least one and no more
// than DataSize. Output under four bytes yields a count of 0 and fails at the first test, before
// length - 4 is computed. Example: 7 bytes with a count of 3 copy 3 bytes to buffer. BytesRead
// changes only on success.
bool QRXJ2534Class::DecodeDirectReadOutput(const PByteArray& outputData, uint8_t* buffer, uint32_t DataSize,
                                           uint32_t& BytesRead) {
    const uint32_t length = outputData.Count();
    const uint32_t count = length >= 4 ? qrx::GetU32(outputData.Data()) : 0;
    if (count == 0 || count > DataSize || count != length - 4 || !buffer) {
        LogMessage("\tPeripheral_Bluetooth_DirectReadRxDataBuffer() Invalid output data or no data available!");
        return false;
    }
    std::memcpy(buffer, outputData.Data() + 4, count);
    BytesRead = count;
    return true;
}

// The request carries the wanted size and the peripheral's own wait, while ProtocolTimeout only
// limits how long the answer may take. The status code is not looked at, and having no data
// available returns false.
bool QRXJ2534Class::Peripheral_Bluetooth_DirectReadRxDataBuffer(uint32_t PeripheralID, uint8_t* buffer,
                                                                uint32_t DataSize, uint32_t& BytesRead,
                                                                uint32_t PeripheralTimeout,
                                                                uint32_t ProtocolTimeout) {
    LogMessage(
        "Peripheral_Bluetooth_DirectReadRxDataBuffer() PeripheralID: 0x%08X DataSize: %u PeripheralTimeout: %u "
        "ProtocolTimeout: %u",
        PeripheralID, DataSize, PeripheralTimeout, ProtocolTimeout);
    LogMessage("\tPeripheral_Bluetooth_DirectReadRxDataBuffer() Attempting to read up to %u bytes...", DataSize);
    uint8_t data[8];
    qrx::PutU32(data, DataSize);
    qrx::PutU32(data + 4, PeripheralTimeout);
    uint32_t status = 0;
    PByteArray output;
    if (!Peripheral_SendCommand(PeripheralID, kDirectReadRxDataBuffer, data, sizeof data, status, output,
                                ProtocolTimeout)) {
        LogMessage("\tPeripheral_Bluetooth_DirectReadRxDataBuffer() Failed to send command!");
        return false;
    }
    if (!DecodeDirectReadOutput(output, buffer, DataSize, BytesRead)) return false;
    LogMessage("\tPeripheral_Bluetooth_DirectReadRxDataBuffer() Success! BytesRead: %u", BytesRead);
    return true;
}

bool QRXJ2534Class::Peripheral_Bluetooth_FlushRxDataBuffers(uint32_t PeripheralID) {
    // A direct peripheral port has no device-side buffers to flush.
    if (m_DirectPeripheralPort) return true;
    LogMessage("Peripheral_Bluetooth_FlushRxDataBuffers() PeripheralID: 0x%08X", PeripheralID);
    uint32_t status = 0;
    PByteArray output;
    if (!Peripheral_SendCommand(PeripheralID, kFlushRxDataBuffers, nullptr, 0, status, output,
                                kFlushRxDataBuffersTimeoutMs)) {
        LogMessage("Peripheral_Bluetooth_FlushRxDataBuffers() Failed to send command!");
        return false;
    }
    // Success needs exactly four bytes of output and a zero status; the contents of those bytes
    // are not read.
    if (output.Count() != 4 || status != 0) {
        LogMessage("Peripheral_Bluetooth_FlushRxDataBuffers() Invalid response or command failed!");
        return false;
    }
    LogMessage("Peripheral_Bluetooth_FlushRxDataBuffers() Success!");
    return true;
}

// The answer must be long enough for the type (CalibrationAnswerSize) and must begin with an exact
// echo of the request, so an answer for another channel, signal or type is refused. A second value
// is read only for types from kFirstTwoValueAnalogDataType on; otherwise 0 is reported. Either
// output pointer may be null.
bool QRXJ2534Class::DecodeCalibrationAnswer(const ByteProtocolPacket& answer, const uint8_t* request,
                                            uint32_t AnalogDataType, uint32_t* AnalogDataValue1,
                                            uint32_t* AnalogDataValue2) {
    const uint32_t length = answer.DataLength();
    const uint8_t* d = answer.Data.Data();
    if (length < CalibrationAnswerSize(AnalogDataType)) {
        LogMessage("Calibration_AnalogSignal_ReadData() Invalid response data length!");
        return false;
    }
    if (std::memcmp(d, request, kCalibrationRequestSize) != 0) {
        LogMessage("Calibration_AnalogSignal_ReadData() Invalid response data type!");
        return false;
    }
    const uint32_t value1 = qrx::GetU32(d + kCalibrationRequestSize);
    LogMessage("Calibration_AnalogSignal_ReadData() AnalogDataValue1 = %u (0x%08X)", value1, value1);
    if (AnalogDataValue1) *AnalogDataValue1 = value1;
    uint32_t value2 = 0;
    if (AnalogDataType >= kFirstTwoValueAnalogDataType) {
        value2 = qrx::GetU32(d + kCalibrationRequestSize + 4);
        LogMessage("Calibration_AnalogSignal_ReadData() AnalogDataValue2 = %u (0x%08X)", value2, value2);
    } else {
        LogMessage("Calibration_AnalogSignal_ReadData() No AnalogDataValue2 reported.");
    }
    if (AnalogDataValue2) *AnalogDataValue2 = value2;
    return true;
}

bool QRXJ2534Class::Calibration_AnalogSignal_ReadData(uint32_t Channel, uint32_t Signal, uint32_t AnalogDataType,
                                                      uint32_t* AnalogDataValue1, uint32_t* AnalogDataValue2) {
    LogMessage("Calibration_AnalogSignal_ReadData() Channel = %u Signal = %u AnalogDataType = 0x%08X", Channel,
               Signal, AnalogDataType);
    LogMessage("Calibration_AnalogSignal_ReadData() Sending READ_CALIBRATION_DATA command...");
    // Unknown types are refused before anything is sent, since the answer size to expect depends
    // on the type.
    if (!IsKnownAnalogDataType(AnalogDataType)) {
        LogMessage("Calibration_AnalogSignal_ReadData() Unknown analog data type!");
        return false;
    }
    // Request: marker, channel, signal and type, each four bytes; the answer must echo it.
    uint8_t request[kCalibrationRequestSize];
    qrx::PutU32(request, kCalibrationRequestMarker);
    qrx::PutU32(request + 4, Channel);
    qrx::PutU32(request + 8, Signal);
    qrx::PutU32(request + 12, AnalogDataType);
    ByteProtocolPacket* answer = SendByteProtocolCommand(READ_CALIBRATION_DATA, request, sizeof request,
                                                         kPacketTypeSequenced, kCalibrationTimeoutMs);
    if (!answer) {
        LogMessage("Calibration_AnalogSignal_ReadData() No response!");
        return false;
    }
    if (!DecodeCalibrationAnswer(*answer, request, AnalogDataType, AnalogDataValue1, AnalogDataValue2)) return false;
    LogMessage("Calibration_AnalogSignal_ReadData() Successfully read calibration data!");
    return true;
}

bool QRXJ2534Class::Calibration_AnalogSignal_GetReadingCalibratedHardwareAndSoftware(uint32_t Channel,
                                                                                     uint32_t Signal,
                                                                                     int32_t* reading) {
    LogMessage("Calibration_AnalogSignal_GetReadingCalibratedHardwareAndSoftware() Channel = %u Signal = %u",
               Channel, Signal);
    uint32_t value = 0;
    if (!Calibration_AnalogSignal_ReadData(Channel, Signal, kAnalogDataCalibratedHardwareAndSoftware, &value,
                                           nullptr)) {
        LogMessage(
            "Calibration_AnalogSignal_GetReadingCalibratedHardwareAndSoftware() Failed to read analog calibration "
            "data!");
        return false;
    }
    // The 32-bit value is taken as two's complement, so 0xFFFFFFFE reads as -2. Only the first
    // value is requested.
    const auto value32 = static_cast<int32_t>(value);
    LogMessage(
        "Calibration_AnalogSignal_GetReadingCalibratedHardwareAndSoftware() Reading (calibrated hardware & "
        "software) = %d (0x%08X)",
        value32, value);
    if (reading) *reading = value32;
    return true;
}
