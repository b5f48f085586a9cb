// PassThruIoctl: the identifier table, the dispatcher, and the standard
// IOCTLs, each carried to the device as one or more PASS_THRU_IOCTL
// requests (target identifier, IOCTL identifier, then per-IOCTL data).
#include <cstring>

#include "device/qrxj2534.h"

using namespace kvbp;
using qrx::PointerValue;
using namespace j2534;
using namespace j2534flat;

namespace {

// Each GET_CONFIG or SET_CONFIG request carries one parameter, and the count the device returns at
// answer offset 4 must equal it.
constexpr uint32_t kOneParameter = 1;
// FIVE_BAUD_INIT answers hold the two key words at bytes 4 and 5.
constexpr uint32_t kFiveBaudKeyWordsOffset = 4;
// Callers may ask for 0, 1 or 2 key words, no more.
constexpr uint32_t kFiveBaudMaxOutputBytes = 2;
// In a FAST_INIT answer the count sits at offset 4 and the flattened response message starts at
// offset 8.
constexpr uint32_t kFastInitResponseOffset = 8;

}  // namespace

// Expands to the IOCTL's value and its spelled name as a UTF-16 literal, so each table entry's
// name matches its constant.
#define KV_IOCTL(id) id, u"" #id

// Linear search of a function-local static table built once; returns the first entry with that
// value, or nullptr when none matches.
const QRXJ2534Class::IoctlTableEntry* QRXJ2534Class::FindIoctl(uint32_t ioctlID) {
    // The four user-data-item IOCTLs share one handler, which receives the ioctlID as its second
    // argument.
    static const IoctlTableEntry kTable[] = {
        {KV_IOCTL(GET_CONFIG), &QRXJ2534Class::PassThruIoctl_GetConfig},
        {KV_IOCTL(SET_CONFIG), &QRXJ2534Class::PassThruIoctl_SetConfig},
        {KV_IOCTL(READ_VBATT), &QRXJ2534Class::PassThruIoctl_ReadVBatt},
        {KV_IOCTL(FIVE_BAUD_INIT), &QRXJ2534Class::PassThruIoctl_FiveBaudInit},
        {KV_IOCTL(FAST_INIT), &QRXJ2534Class::PassThruIoctl_FastInit},
        {KV_IOCTL(CLEAR_TX_BUFFER), &QRXJ2534Class::PassThruIoctl_ClearTxBuffer},
        {KV_IOCTL(CLEAR_RX_BUFFER), &QRXJ2534Class::PassThruIoctl_ClearRxBuffer},
        {KV_IOCTL(CLEAR_PERIODIC_MSGS), &QRXJ2534Class::PassThruIoctl_ClearPeriodicMsgs},
        {KV_IOCTL(CLEAR_MSG_FILTERS), &QRXJ2534Class::PassThruIoctl_ClearMsgFilters},
        {KV_IOCTL(CLEAR_FUNCT_MSG_LOOKUP_TABLE), &QRXJ2534Class::PassThruIoctl_ClearFunctMsgLookupTable},
        {KV_IOCTL(ADD_TO_FUNCT_MSG_LOOKUP_TABLE), &QRXJ2534Class::PassThruIoctl_AddToFunctMsgLookupTable},
        {KV_IOCTL(DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE), &QRXJ2534Class::PassThruIoctl_DeleteFromFunctMsgLookupTable},
        {KV_IOCTL(READ_PROG_VOLTAGE), &QRXJ2534Class::PassThruIoctl_ReadProgVoltage},
        {KV_IOCTL(QRX_IOCTL_GET_DEVICE_INFO), &QRXJ2534Class::PassThruIoctl_QRX_GetDeviceInfo},
        {KV_IOCTL(QRX_IOCTL_GET_USER_DATA_STORAGE_INFO), &QRXJ2534Class::PassThruIoctl_QRX_GetUserDataStorageInfo},
        {KV_IOCTL(QRX_IOCTL_GET_USER_DATA_ITEM_SIZE), &QRXJ2534Class::PassThruIoctl_QRX_UserDataItemXXX},
        {KV_IOCTL(QRX_IOCTL_READ_USER_DATA_ITEM), &QRXJ2534Class::PassThruIoctl_QRX_UserDataItemXXX},
        {KV_IOCTL(QRX_IOCTL_WRITE_USER_DATA_ITEM), &QRXJ2534Class::PassThruIoctl_QRX_UserDataItemXXX},
        {KV_IOCTL(QRX_IOCTL_ERASE_USER_DATA_ITEM), &QRXJ2534Class::PassThruIoctl_QRX_UserDataItemXXX},
        {KV_IOCTL(QRX_IOCTL_GET_J1850_VPW_STATS), &QRXJ2534Class::PassThruIoctl_QRX_GetJ1850VpwStats},
        {KV_IOCTL(QRX_IOCTL_GET_CAN_STATS), &QRXJ2534Class::PassThruIoctl_QRX_GetCANStats},
        {KV_IOCTL(QRX_IOCTL_GET_KORVANE_INFO), &QRXJ2534Class::PassThruIoctl_QRX_GetKorvaneInfo},
        {KV_IOCTL(QRX_IOCTL_GET_KORVANE_DISPLAY_INFO), &QRXJ2534Class::PassThruIoctl_QRX_GetKorvaneDisplayInfo},
        {KV_IOCTL(QRX_IOCTL_GET_KORVANE_PID_INFO), &QRXJ2534Class::PassThruIoctl_QRX_GetKorvanePidInfo},
        {KV_IOCTL(QRX_IOCTL_GET_KORVANE_DEFAULT_PAGE_DEFINITION), &QRXJ2534Class::PassThruIoctl_QRX_GetKorvaneDefaultPageDefinition},
        {KV_IOCTL(QRX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA), &QRXJ2534Class::PassThruIoctl_QRX_ReformatUserDataStorageArea},
        {KV_IOCTL(QRX_IOCTL_GENERATE_J1850_ACTIVE_BREAK), &QRXJ2534Class::PassThruIoctl_QRX_GenerateJ1850ActiveBreak},
        {KV_IOCTL(QRX_IOCTL_GET_J1850_PWM_STATS), &QRXJ2534Class::PassThruIoctl_QRX_GetJ1850PwmStats},
        {KV_IOCTL(KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS), &QRXJ2534Class::PassThruIoctl_KV_EnableProtocolWaveformAnalysis},
        {KV_IOCTL(KV_IOCTL_FLEETLOGGER_GET_PID_COUNT), &QRXJ2534Class::PassThruIoctl_FleetLogger_GetPidCount},
        {KV_IOCTL(KV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS), &QRXJ2534Class::PassThruIoctl_FleetLogger_DeleteAllPids},
        {KV_IOCTL(KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID), &QRXJ2534Class::PassThruIoctl_FleetLogger_DeleteSinglePid},
        {KV_IOCTL(KV_IOCTL_FLEETLOGGER_GET_PID_KEY), &QRXJ2534Class::PassThruIoctl_FleetLogger_GetPidKey},
        {KV_IOCTL(KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST), &QRXJ2534Class::PassThruIoctl_FleetLogger_GetPidKeyList},
        {KV_IOCTL(KV_IOCTL_FLEETLOGGER_ADD_PID), &QRXJ2534Class::PassThruIoctl_FleetLogger_AddPid},
        {KV_IOCTL(KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING), &QRXJ2534Class::PassThruIoctl_FleetLogger_StartDataStreaming},
        {KV_IOCTL(KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING), &QRXJ2534Class::PassThruIoctl_FleetLogger_StopDataStreaming},
        {KV_IOCTL(KV_IOCTL_REGISTER_OUT_OF_BAND_COMMAND), &QRXJ2534Class::PassThruIoctl_RegisterOutOfBandCommand},
        {KV_IOCTL(KV_IOCTL_UNREGISTER_OUT_OF_BAND_COMMAND), &QRXJ2534Class::PassThruIoctl_UnregisterOutOfBandCommand},
        {KV_IOCTL(KV_IOCTL_UNREGISTER_ALL_OUT_OF_BAND_COMMANDS), &QRXJ2534Class::PassThruIoctl_UnregisterAllOutOfBandCommands},
        {KV_IOCTL(KV_IOCTL_QUERY_OUT_OF_BAND_COMMAND), &QRXJ2534Class::PassThruIoctl_QueryOutOfBandCommand},
    };
    for (const IoctlTableEntry& entry : kTable)
        if (entry.id == ioctlID) return &entry;
    return nullptr;
}

#undef KV_IOCTL

// Null for an IOCTL not in the table.
const PChar* QRXJ2534Class::GetIoctlName(uint32_t ioctlID) {
    const IoctlTableEntry* entry = FindIoctl(ioctlID);
    return entry ? entry->name : nullptr;
}

// Dispatches through the entry's pointer to member function with every argument unchanged; the
// first argument is a channel for most handlers but a device for READ_VBATT and READ_PROG_VOLTAGE.
// An unknown ID or an entry without a handler fails with ERR_INVALID_IOCTL_ID.
Status QRXJ2534Class::PassThruIoctl(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput) {
    LogMessage("PassThruIoctl() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x", channelID,
               ioctlID, PointerValue(pInput), PointerValue(pOutput));
    const IoctlTableEntry* entry = FindIoctl(ioctlID);
    if (entry && entry->handler) {
        LogMessage("PassThruIoctl() IoctlID = %s", entry->name);
        return (this->*entry->handler)(channelID, ioctlID, pInput, pOutput);
    }
    return FailJ2534Call("PassThruIoctl", PString("Unknown IoctlID!"), ERR_INVALID_IOCTL_ID, "Unknown IOCTL.");
}

// ---- Configuration parameters -------------------------------------------

// The checks GET_CONFIG and SET_CONFIG share: an open channel and a list whose
// array is there whenever it claims entries.
Status QRXJ2534Class::CheckConfigList(const char* call, uint32_t channelID, void* pInput, SCONFIG_LIST** list) {
    // A closed channel is reported before a null input. A list with NumOfParams 0 may have a null
    // ConfigPtr and passes, so GET_CONFIG and SET_CONFIG then send nothing and succeed; *list is
    // set only once pInput is known non-null.
    if (Status s = CheckOpenChannel(call, channelID); s != STATUS_NOERROR) return s;
    if (!pInput) return FailNullParameter(call, "pInput is NULL!");
    *list = static_cast<SCONFIG_LIST*>(pInput);
    if ((*list)->NumOfParams != 0 && !(*list)->ConfigPtr) return FailNullParameter(call, "pInput->ConfigPtr is NULL!");
    return STATUS_NOERROR;
}

// Sends one 16-byte request per parameter: channel, GET_CONFIG, count 1, parameter ID. The answer
// must repeat count 1 at offset 4 and holds the parameter at 8 and the value at 12, both written
// back into the caller's entry. A failure stops the loop with earlier entries already filled.
Status QRXJ2534Class::PassThruIoctl_GetConfig(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput) {
    const char* call = "PassThruIoctl_GetConfig";
    LogMessage("PassThruIoctl_GetConfig() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x",
               channelID, ioctlID, PointerValue(pInput), PointerValue(pOutput));
    SCONFIG_LIST* list = nullptr;
    if (Status s = CheckConfigList(call, channelID, pInput, &list); s != STATUS_NOERROR) return s;

    LogMessage("PassThruIoctl_GetConfig() SCONFIG_LIST.NumOfParams = %u", list->NumOfParams);
    for (uint32_t i = 0; i < list->NumOfParams; ++i)
        LogMessage("PassThruIoctl_GetConfig() SCONFIG[%u].Parameter = %u", i, list->ConfigPtr[i].Parameter);

    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        LogMessage("PassThruIoctl_GetConfig() Sending PASS_THRU_IOCTL GET_CONFIG command for parameter index %u...", i);
        uint8_t request[16];
        qrx::PutU32(request, channelID);
        qrx::PutU32(request + 4, GET_CONFIG);
        qrx::PutU32(request + 8, kOneParameter);
        qrx::PutU32(request + 12, list->ConfigPtr[i].Parameter);
        Status status = STATUS_NOERROR;
        ByteProtocolPacket* answer =
            SendJ2534Command(call, PASS_THRU_IOCTL, request, sizeof(request), kCommandTimeoutMs, 8, &status);
        if (!answer) return status;
        const uint8_t* d = answer->Data.Data();
        // The count is checked before the length, so it reads only answer bytes 4 to 7.
        if (qrx::GetU32(d + 4) != kOneParameter)
            return FailJ2534Call(call, PString::Printf("%s() Invalid parameter count!", call), ERR_FAILED,
                                 "Invalid response from device.");
        if (answer->DataLength() < 16) return FailInvalidResponse(call);
        list->ConfigPtr[i].Parameter = qrx::GetU32(d + 8);
        list->ConfigPtr[i].Value = qrx::GetU32(d + 12);
    }

    LogMessage("PassThruIoctl_GetConfig() Successfully retrieved %u configuration parameters!", list->NumOfParams);
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        LogMessage("PassThruIoctl_GetConfig() SCONFIG[%u].Parameter = %u", i, list->ConfigPtr[i].Parameter);
        LogMessage("PassThruIoctl_GetConfig() SCONFIG[%u].Value = %u", i, list->ConfigPtr[i].Value);
    }
    return STATUS_NOERROR;
}

// Same request shape as GET_CONFIG plus the value at offset 16, 20 bytes each, and only the echoed
// count is checked. Parameters go one at a time, so a failure on entry 2 leaves entries 0 and 1
// already sent to the device.
Status QRXJ2534Class::PassThruIoctl_SetConfig(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput) {
    const char* call = "PassThruIoctl_SetConfig";
    LogMessage("PassThruIoctl_SetConfig() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x",
               channelID, ioctlID, PointerValue(pInput), PointerValue(pOutput));
    SCONFIG_LIST* list = nullptr;
    if (Status s = CheckConfigList(call, channelID, pInput, &list); s != STATUS_NOERROR) return s;

    LogMessage("PassThruIoctl_SetConfig() SCONFIG_LIST.NumOfParams = %u", list->NumOfParams);
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        LogMessage("PassThruIoctl_SetConfig() SCONFIG[%u].Parameter = %u", i, list->ConfigPtr[i].Parameter);
        LogMessage("PassThruIoctl_SetConfig() SCONFIG[%u].Value = %u", i, list->ConfigPtr[i].Value);
    }
    for (uint32_t i = 0; i < list->NumOfParams; ++i) {
        LogMessage("PassThruIoctl_SetConfig() Sending PASS_THRU_IOCTL SET_CONFIG command for parameter index %u...", i);
        uint8_t request[20];
        qrx::PutU32(request, channelID);
        qrx::PutU32(request + 4, SET_CONFIG);
        qrx::PutU32(request + 8, kOneParameter);
        qrx::PutU32(request + 12, list->ConfigPtr[i].Parameter);
        qrx::PutU32(request + 16, list->ConfigPtr[i].Value);
        Status status = STATUS_NOERROR;
        ByteProtocolPacket* answer =
            SendJ2534Command(call, PASS_THRU_IOCTL, request, sizeof(request), kCommandTimeoutMs, 8, &status);
        if (!answer) return status;
        if (qrx::GetU32(answer->Data.Data() + 4) != kOneParameter)
            return FailJ2534Call(call, PString::Printf("%s() Invalid parameter count!", call), ERR_FAILED,
                                 "Invalid response from device.");
    }
    LogMessage("PassThruIoctl_SetConfig() Successfully set %u configuration parameters!", list->NumOfParams);
    return STATUS_NOERROR;
}

// ---- Voltages ------------------------------------------------------------

Status QRXJ2534Class::PassThruIoctl_ReadVoltage_Common(const char* call, uint32_t deviceID, uint32_t ioctlID,
                                                       void* pOutput) {
    // Checks that the device is open and the ID matches m_DeviceID before looking at pOutput, then
    // sends 8 bytes: device ID and IOCTL ID. The reading at answer offset 4 is stored unchanged
    // and logged divided by 1000, so 12600 is logged as 12.6 V.
    if (!m_DeviceOpen) return FailDeviceNotOpen(call);
    if (deviceID != m_DeviceID)
        return FailJ2534Call(call, PString("Device ID mismatch!"), ERR_INVALID_DEVICE_ID, "Device ID mismatch.");
    if (!pOutput) return FailNullParameter(call, "pOutput is NULL!");
    // ioctlID only chooses the log wording; any value other than READ_VBATT is worded as
    // programming voltage.
    const bool battery = ioctlID == READ_VBATT;
    LogMessage(battery ? "PassThruIoctl_ReadVBatt() Sending PASS_THRU_IOCTL READ_VBATT command..."
                       : "PassThruIoctl_ReadProgVoltage() Sending PASS_THRU_IOCTL READ_PROG_VOLTAGE command...");
    uint8_t request[8];
    qrx::PutU32(request, deviceID);
    qrx::PutU32(request + 4, ioctlID);
    Status status = STATUS_NOERROR;
    ByteProtocolPacket* answer =
        SendJ2534Command(call, PASS_THRU_IOCTL, request, sizeof(request), kCommandTimeoutMs, 8, &status);
    if (!answer) return status;
    uint32_t millivolts = qrx::GetU32(answer->Data.Data() + 4);
    *static_cast<uint32_t*>(pOutput) = millivolts;
    LogMessage(battery ? "PassThruIoctl_ReadVBatt() Successfully read vehicle battery voltage! Voltage = %.1f V"
                       : "PassThruIoctl_ReadProgVoltage() Successfully read programming voltage! Voltage = %.1f V",
               millivolts / 1000.0);
    return STATUS_NOERROR;
}

// pInput is logged but not used.
Status QRXJ2534Class::PassThruIoctl_ReadVBatt(uint32_t deviceID, uint32_t ioctlID, void* pInput, void* pOutput) {
    LogMessage("PassThruIoctl_ReadVBatt() DeviceID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x", deviceID,
               ioctlID, PointerValue(pInput), PointerValue(pOutput));
    return PassThruIoctl_ReadVoltage_Common("PassThruIoctl_ReadVBatt", deviceID, ioctlID, pOutput);
}

Status QRXJ2534Class::PassThruIoctl_ReadProgVoltage(uint32_t deviceID, uint32_t ioctlID, void* pInput,
                                                    void* pOutput) {
    LogMessage("PassThruIoctl_ReadProgVoltage() DeviceID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x",
               deviceID, ioctlID, PointerValue(pInput), PointerValue(pOutput));
    return PassThruIoctl_ReadVoltage_Common("PassThruIoctl_ReadProgVoltage", deviceID, ioctlID, pOutput);
}

// ---- Initialisations -----------------------------------------------------

Status QRXJ2534Class::PassThruIoctl_FiveBaudInit(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput) {
    // Input must be exactly one byte, the target ECU address, sent as the ninth request byte after
    // channel and FIVE_BAUD_INIT. Output may ask for 0 to 2 key words and needs a buffer only when
    // it asks for any; NumOfBytes is left as given and only that many key words are written.
    const char* call = "PassThruIoctl_FiveBaudInit";
    LogMessage("PassThruIoctl_FiveBaudInit() ChannelID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x",
               channelID, ioctlID, PointerValue(pInput), PointerValue(pOutput));
    if (Status s = CheckOpenChannel(call, channelID); s != STATUS_NOERROR) return s;
    if (!pInput || !pOutput) return FailNullParameter(call, "pInput or pOutput is NULL!");
    const SBYTE_ARRAY* input = static_cast<const SBYTE_ARRAY*>(pInput);
    SBYTE_ARRAY* output = static_cast<SBYTE_ARRAY*>(pOutput);
    if (input->NumOfBytes != 1)
        return FailJ2534Call(call, PString("pInputByteArray->NumOfBytes is not 1!"), ERR_INVALID_IOCTL_VALUE,
                             "Invalid IOCTL input value.");
    if (!input->BytePtr) return FailNullParameter(call, "pInputByteArray->BytePtr is NULL!");
    if (output->NumOfBytes > kFiveBaudMaxOutputBytes)
        return FailJ2534Call(call, PString("pOutputByteArray->NumOfBytes is greater than 2!"), ERR_INVALID_IOCTL_VALUE,
                             "Invalid IOCTL output value.");
    if (output->NumOfBytes != 0 && !output->BytePtr)
        return FailNullParameter(call, "pOutputByteArray->BytePtr is NULL (and NumOfBytes is non-zero)!");

    uint8_t address = input->BytePtr[0];
    LogMessage("PassThruIoctl_FiveBaudInit() Target ECU address = 0x%02X!", address);
    LogMessage("PassThruIoctl_FiveBaudInit() Sending PASS_THRU_IOCTL FIVE_BAUD_INIT command...");
    uint8_t request[9];
    qrx::PutU32(request, channelID);
    qrx::PutU32(request + 4, FIVE_BAUD_INIT);
    request[8] = address;
    Status status = STATUS_NOERROR;
    // The 6 passed (kFiveBaudKeyWordsOffset + 2) reaches just past the second key word read below;
    // this IOCTL uses its own timeout.
    ByteProtocolPacket* answer = SendJ2534Command(call, PASS_THRU_IOCTL, request, sizeof(request),
                                                  kFiveBaudInitTimeoutMs, kFiveBaudKeyWordsOffset + 2, &status);
    if (!answer) return status;
    uint8_t keyWord1 = answer->Data[kFiveBaudKeyWordsOffset];
    uint8_t keyWord2 = answer->Data[kFiveBaudKeyWordsOffset + 1];
    if (output->NumOfBytes >= 1) output->BytePtr[0] = keyWord1;
    if (output->NumOfBytes >= 2) output->BytePtr[1] = keyWord2;
    LogMessage("PassThruIoctl_FiveBaudInit() Successfully performed slow initialization! KeyWord1 = 0x%02X KeyWord2 = 0x%02X",
               keyWord1, keyWord2);
    return STATUS_NOERROR;
}

// Both pointers are optional: the 16-byte header tells the device, as 1 or 0, whether a message
// follows and whether a response is wanted, and an input message follows in FLATTEN_FULL form.
// With output, the answer's count must be 1 and the message at offset 8 is decoded with the full
// data capacity as limit.
Status QRXJ2534Class::PassThruIoctl_FastInit(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput) {
    const char* call = "PassThruIoctl_FastInit";
    LogMessage("PassThruIoctl_FastInit() ChannelID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x", channelID,
               ioctlID, PointerValue(pInput), PointerValue(pOutput));
    if (Status s = CheckOpenChannel(call, channelID); s != STATUS_NOERROR) return s;
    const PASSTHRU_MSG* input = static_cast<const PASSTHRU_MSG*>(pInput);
    PASSTHRU_MSG* output = static_cast<PASSTHRU_MSG*>(pOutput);
    if (input) {
        LogMessage("Dumping initialization message:");
        DumpPassThruMsg(input);
    }

    LogMessage("PassThruIoctl_FastInit() Sending PASS_THRU_IOCTL FAST_INIT command...");
    // A FIFO memory buffer, so the header and the flattened message sit together for GetBuffer and
    // GetQueuedSize.
    PFileMemoryBuffer request;
    if (request.OpenFifo() != PFILE_OK)
        return FailJ2534Call(call, PString::Printf("%s() Failed to open request data buffer!", call), ERR_FAILED,
                             "Failed to open request data buffer.");
    uint8_t header[16];
    qrx::PutU32(header, channelID);
    qrx::PutU32(header + 4, FAST_INIT);
    qrx::PutU32(header + 8, input ? 1 : 0);
    qrx::PutU32(header + 12, output ? 1 : 0);
    uint32_t appended = 0;
    if (request.Write(header, sizeof(header), &appended) != PFILE_OK || appended != sizeof(header) ||
        (input && !FlattenPassThruMsgStructureToEndOfMemoryBuffer(request, *input, FLATTEN_FULL)))
        return FailJ2534Call(call, PString::Printf("%s() Failed writing to memory buffer!", call), ERR_FAILED,
                             "Failed writing to memory buffer.");

    Status status = STATUS_NOERROR;
    // The value after the timeout is 8 when a response message is wanted and 4 otherwise.
    ByteProtocolPacket* answer = SendJ2534Command(call, PASS_THRU_IOCTL, request.GetBuffer(), request.GetQueuedSize(),
                                                  kFastInitTimeoutMs, output ? kFastInitResponseOffset : 4, &status);
    if (!answer) return status;
    if (output) {
        if (qrx::GetU32(answer->Data.Data() + 4) != 1)
            return FailJ2534Call(call, PString("PassThruIoctl_FastInit() Invalid response count!"), ERR_FAILED,
                                 "Invalid init response count.");
        if (!UnflattenPassThruMsgStructureFromProtocolCommand(*answer, output, PASSTHRU_MSG_DATA_SIZE,
                                                              kFastInitResponseOffset, nullptr))
            return FailJ2534Call(call, PString("PassThruIoctl_FastInit() Invalid message response!"), ERR_FAILED,
                                 "Invalid message response from device.");
        // The response is dumped only when tracing asks for it, while the input is dumped whenever
        // given.
        if (m_TraceFlags & QRX_TRACE_DUMP_FAST_INIT_MSGS) {
            LogMessage("Got FAST_INIT response message:");
            DumpPassThruMsg(output);
        }
    }
    LogMessage("PassThruIoctl_FastInit() Successfully performed fast initialization!");
    return STATUS_NOERROR;
}

// ---- Clears --------------------------------------------------------------

#define KV_CLEAR_HANDLER(Name)                                                                                    \
    Status QRXJ2534Class::PassThruIoctl_##Name(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput) { \
        LogMessage("PassThruIoctl_" #Name "() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x", \
                   channelID, ioctlID, PointerValue(pInput), PointerValue(pOutput));                              \
        return PassThruIoctl_Clear_Common(channelID, ioctlID, pInput, pOutput);                                   \
    }
// Each generated handler logs under its own name and forwards to PassThruIoctl_Clear_Common with
// its ioctlID, which the request then carries.
KV_CLEAR_HANDLER(ClearTxBuffer)
KV_CLEAR_HANDLER(ClearRxBuffer)
KV_CLEAR_HANDLER(ClearPeriodicMsgs)
KV_CLEAR_HANDLER(ClearMsgFilters)
KV_CLEAR_HANDLER(ClearFunctMsgLookupTable)
#undef KV_CLEAR_HANDLER

Status QRXJ2534Class::PassThruIoctl_Clear_Common(uint32_t channelID, uint32_t ioctlID, void* pInput, void* pOutput) {
    // Sends 8 bytes, channel and the IOCTL ID passed in; the answer is not inspected beyond
    // arriving, and pInput and pOutput are only logged.
    const char* call = "PassThruIoctl_Clear_Common";
    LogMessage("PassThruIoctl_Clear_Common() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x",
               channelID, ioctlID, PointerValue(pInput), PointerValue(pOutput));
    if (Status s = CheckOpenChannel(call, channelID); s != STATUS_NOERROR) return s;
    LogMessage("PassThruIoctl_Clear_Common() Sending PASS_THRU_IOCTL command...");
    uint8_t request[8];
    qrx::PutU32(request, channelID);
    qrx::PutU32(request + 4, ioctlID);
    Status status = STATUS_NOERROR;
    if (!SendJ2534Command(call, PASS_THRU_IOCTL, request, sizeof(request), kCommandTimeoutMs, 4, &status))
        return status;
    LogMessage("PassThruIoctl_Clear_Common() Successfully performed IOCTL for IoctlID = 0x%02X!", ioctlID);
    return STATUS_NOERROR;
}

// ---- Functional message lookup table ------------------------------------

Status QRXJ2534Class::PassThruIoctl_FunctMsgLookupTable_Common(const char* call, uint32_t channelID, uint32_t ioctlID,
                                                              void* pInput) {
    // A zero count is refused before the byte pointer is checked, so NumOfBytes 0 with a null
    // pointer reports an invalid value, not a null parameter.
    if (Status s = CheckOpenChannel(call, channelID); s != STATUS_NOERROR) return s;
    if (!pInput) return FailNullParameter(call, "pInput is NULL!");
    const SBYTE_ARRAY* input = static_cast<const SBYTE_ARRAY*>(pInput);
    if (input->NumOfBytes == 0)
        return FailJ2534Call(call, PString("pInputByteArray->NumOfBytes is zero!"), ERR_INVALID_IOCTL_VALUE,
                             "Invalid IOCTL input value.");
    if (!input->BytePtr) return FailNullParameter(call, "pInputByteArray->BytePtr is NULL!");

    // Any ioctlID other than ADD_TO_FUNCT_MSG_LOOKUP_TABLE is logged as a delete; the ID itself
    // goes to the device unchanged.
    const bool add = ioctlID == ADD_TO_FUNCT_MSG_LOOKUP_TABLE;
    LogMessage(add ? "Adding %u functional addresses:" : "Deleting %u functional addresses:", input->NumOfBytes);
    for (uint32_t i = 0; i < input->NumOfBytes; ++i) LogMessage("Address %u: 0x%02X", i, input->BytePtr[i]);
    LogMessage(add ? "PassThruIoctl_AddToFunctMsgLookupTable() Sending PASS_THRU_IOCTL ADD_TO_FUNCT_MSG_LOOKUP_TABLE command..."
                   : "PassThruIoctl_DeleteFromFunctMsgLookupTable() Sending PASS_THRU_IOCTL DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE command...");

    PFileMemoryBuffer request;
    if (request.OpenFifo() != PFILE_OK)
        return FailJ2534Call(call, PString::Printf("%s() Failed to open request data buffer!", call), ERR_FAILED,
                             "Failed to open request data buffer.");
    // Header of channel, IOCTL ID and count, then the address bytes: two addresses make a 14-byte
    // request.
    uint8_t header[12];
    qrx::PutU32(header, channelID);
    qrx::PutU32(header + 4, ioctlID);
    qrx::PutU32(header + 8, input->NumOfBytes);
    uint32_t headerWritten = 0;
    uint32_t addressesWritten = 0;
    if (request.Write(header, sizeof(header), &headerWritten) != PFILE_OK || headerWritten != sizeof(header) ||
        request.Write(input->BytePtr, input->NumOfBytes, &addressesWritten) != PFILE_OK ||
        addressesWritten != input->NumOfBytes)
        return FailJ2534Call(call, PString::Printf("%s() Failed writing to memory buffer!", call), ERR_FAILED,
                             "Failed writing to memory buffer.");

    Status status = STATUS_NOERROR;
    // Only the answer's arrival is checked.
    if (!SendJ2534Command(call, PASS_THRU_IOCTL, request.GetBuffer(), request.GetQueuedSize(), kCommandTimeoutMs, 4,
                          &status))
        return status;
    LogMessage(add ? "PassThruIoctl_AddToFunctMsgLookupTable() Successfully added %u addresses to the functional message lookup table!"
                   : "PassThruIoctl_DeleteFromFunctMsgLookupTable() Successfully deleted %u addresses from the functional message lookup table!",
               input->NumOfBytes);
    return STATUS_NOERROR;
}

// pOutput is logged but unused; the handler passes its own name so failures are reported under it.
Status QRXJ2534Class::PassThruIoctl_AddToFunctMsgLookupTable(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                             void* pOutput) {
    LogMessage("PassThruIoctl_AddToFunctMsgLookupTable() ChannelID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x",
               channelID, ioctlID, PointerValue(pInput), PointerValue(pOutput));
    return PassThruIoctl_FunctMsgLookupTable_Common("PassThruIoctl_AddToFunctMsgLookupTable", channelID, ioctlID,
                                                    pInput);
}

// Same shape as the add handler; the forwarded ioctlID is what the request carries.
Status QRXJ2534Class::PassThruIoctl_DeleteFromFunctMsgLookupTable(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                                  void* pOutput) {
    LogMessage("PassThruIoctl_DeleteFromFunctMsgLookupTable() ChannelID = 0x%08x IoctlID = %u pInput = 0x%08x pOutput = 0x%08x",
               channelID, ioctlID, PointerValue(pInput), PointerValue(pOutput));
    return PassThruIoctl_FunctMsgLookupTable_Common("PassThruIoctl_DeleteFromFunctMsgLookupTable", channelID, ioctlID,
                                                    pInput);
}
