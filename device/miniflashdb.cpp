// The on-device database: seven MINIFLASHDB_API calls.  Each builds one
// request, sends it as an ordinary sequenced command and checks the answer
// step by step (present, result, status code, the call's own fields),
// logging the first check that fails in the call's own words.
#include <cstring>
#include <vector>

#include "device/qrxj2534.h"
#include "wire/miniflashdb_constants.h"

using namespace kvbp;
using namespace kvmfdb;
using Kind = MiniFlashDBOutcome::Kind;

namespace {

// The words a call logs.  The first four calls say "function call", the
// three entry calls "Function call"; the status message differs per call.
struct Call {
    // Compared with byte 1 of each answer to tell whether the answer echoes this call.
    uint8_t function;
    const char* name;
    const char* resultMessage;  // with the result value
    const char* statusMessage;  // with the status code
};

// "%02X " for every byte, built directly: an entry may hold 65 506 bytes.
PString FormatEntryData(const uint8_t* data, size_t length) {
    // Indexed by a nibble, 0 to 15.
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text;
    // Sized once at three characters a byte, so a 65 506-byte entry needs no regrowth; 0x3A
    // becomes "3A " and the text ends with a space.
    text.resize(length * 3);
    for (size_t i = 0; i < length; ++i) {
        text[3 * i] = kDigits[data[i] >> 4];
        text[3 * i + 1] = kDigits[data[i] & 0x0F];
        text[3 * i + 2] = u' ';
    }
    return PString(std::move(text));
}

const Call kCalls[] = {
    {FUNCTION_INITIALIZE, "MiniFlashDB_Initialize", "MiniFlashDB_Initialize() function call failed with result 0x%04X.",
     "MiniFlashDB_Initialize() Initialization failed with status code 0x%08X."},
    {FUNCTION_FORMAT, "MiniFlashDB_Format", "MiniFlashDB_Format() function call failed with result 0x%04X.",
     "MiniFlashDB_Format() Format failed with status code 0x%08X."},
    {FUNCTION_VACUUM, "MiniFlashDB_Vacuum", "MiniFlashDB_Vacuum() function call failed with result 0x%04X.",
     "MiniFlashDB_Vacuum() Vacuum failed with status code 0x%08X."},
    {FUNCTION_ENUMERATE_DATA_ENTRIES, "MiniFlashDB_EnumerateDataEntries",
     "MiniFlashDB_EnumerateDataEntries() function call failed with result 0x%04X.",
     "MiniFlashDB_EnumerateDataEntries() Function failed with status code 0x%08X."},
    {FUNCTION_GET_NEXT_DATA_ENTRY, "MiniFlashDB_GetNextDataEntry",
     "MiniFlashDB_GetNextDataEntry() Function call failed with result 0x%04X.",
     "MiniFlashDB_GetNextDataEntry() Function failed with status code 0x%08X."},
    {FUNCTION_GET_DATA_ENTRY, "MiniFlashDB_GetDataEntry",
     "MiniFlashDB_GetDataEntry() Function call failed with result 0x%04X.",
     "MiniFlashDB_GetDataEntry() Function failed with status code 0x%08X."},
    {FUNCTION_WRITE_DATA_ENTRY, "MiniFlashDB_WriteDataEntry",
     "MiniFlashDB_WriteDataEntry() Function call failed with result 0x%04X.",
     "MiniFlashDB_WriteDataEntry() Function failed with status code 0x%08X."},
};

// A linear search over the seven entries; an unlisted function gets the Initialize entry, though
// every caller in this file passes a listed one.
const Call& CallOf(uint8_t function) {
    for (const Call& c : kCalls)
        if (c.function == function) return c;
    return kCalls[0];
}

// Only the calls answered through MiniFlashDB_ProcessPlainAnswer get here: the three database
// calls and the write, which takes the default.
const char* SuccessMessage(uint8_t function) {
    switch (function) {
    case FUNCTION_INITIALIZE: return "MiniFlashDB_Initialize() Successfully initialized MiniFlashDB system!";
    case FUNCTION_FORMAT: return "MiniFlashDB_Format() Successfully formatted MiniFlashDB system!";
    case FUNCTION_VACUUM: return "MiniFlashDB_Vacuum() Successfully vacuumed MiniFlashDB system!";
    default: return "MiniFlashDB_WriteDataEntry() Function call successful!";
    }
}

}  // namespace

// MiniFlashDB_CheckAnswer treats a null packet from here as no response.
ByteProtocolPacket* QRXJ2534Class::MiniFlashDB_Send(const uint8_t* request, size_t length) {
    return SendByteProtocolCommand(MINIFLASHDB_API, request, static_cast<uint32_t>(length), kPacketTypeSequenced,
                                   kMiniFlashDBResponseTimeoutMs);
}

// The shared first stage of every answer. It clears the outcome, then checks presence, result
// size, echo and result, status size and status. It stops at the first failure, recording that
// failure's kind and log line. On a pass the outcome stays Success.
bool QRXJ2534Class::MiniFlashDB_CheckAnswer(uint8_t function, const ByteProtocolPacket* answer) {
    const Call& call = CallOf(function);
    MiniFlashDBOutcome& outcome = m_MiniFlashDBOutcome;
    outcome = MiniFlashDBOutcome{};
    if (!answer) {
        outcome.kind = Kind::NoResponse;
        LogMessage("%s() No response!", call.name);
        return false;
    }
    const uint8_t* d = answer->Data.Data();
    const uint32_t n = answer->DataLength();
    // Too short to hold the result, so nothing else about the answer can be checked.
    if (n < kAnswerResultSize) {
        outcome.kind = Kind::Malformed;
        LogMessage("%s() Invalid response!", call.name);
        return false;
    }
    // Read before the echo test so the log line carries it even when the answer names another
    // request.
    outcome.result = qrx::GetU16(d + kOffsetResult);
    // Byte 0 must be the API marker and byte 1 this call's function.
    const bool echoed = d[0] == kApiMarker && d[1] == call.function;
    if (!echoed || outcome.result != 0) {
        // An answer naming another request is not this call's answer, whatever
        // its result says.
        outcome.kind = echoed ? Kind::Result : Kind::Malformed;
        LogMessage(call.resultMessage, outcome.result);
        return false;
    }
    // Only a zero result reaches here; the status follows the result, so a shorter answer is
    // malformed rather than a status failure.
    if (n < kAnswerStatusSize) {
        outcome.kind = Kind::Malformed;
        LogMessage("%s() Status code not sent!", call.name);
        return false;
    }
    outcome.status = qrx::GetU32(d + kOffsetStatus);
    // A nonzero status means the device ran the call and the database operation failed.
    if (outcome.status != 0) {
        outcome.kind = Kind::Status;
        LogMessage(call.statusMessage, outcome.status);
        return false;
    }
    return true;
}

bool QRXJ2534Class::MiniFlashDB_ProcessPlainAnswer(uint8_t function, const ByteProtocolPacket* answer) {
    if (!MiniFlashDB_CheckAnswer(function, answer)) return false;
    // Reached only when result and status were both zero.
    LogMessage("%s", SuccessMessage(function));
    return true;
}

// EntryCount is written only after every check passes, so on false the caller's value is left as
// it was.
bool QRXJ2534Class::MiniFlashDB_ProcessEnumerateAnswer(const ByteProtocolPacket* answer, uint32_t& EntryCount) {
    if (!MiniFlashDB_CheckAnswer(FUNCTION_ENUMERATE_DATA_ENTRIES, answer)) return false;
    // The count comes after the status, so its absence is checked on its own.
    if (answer->DataLength() < kAnswerCountSize) {
        m_MiniFlashDBOutcome.kind = Kind::Malformed;
        LogMessage("MiniFlashDB_EnumerateDataEntries() Entry count not sent!");
        return false;
    }
    EntryCount = qrx::GetU32(answer->Data.Data() + kOffsetCount);
    // An empty database is still a success; the extra line only says so.
    if (EntryCount == 0) LogMessage("MiniFlashDB_EnumerateDataEntries() Enumeration found no data entries!");
    LogMessage("MiniFlashDB_EnumerateDataEntries() function call successful!");
    return true;
}

// A fixed header of flags, checksum and identifier, then the entry data to the end of the answer.
bool QRXJ2534Class::MiniFlashDB_ProcessEntryAnswer(uint8_t function, const ByteProtocolPacket* answer, uint8_t& Flags,
                                                   uint16_t& Checksum, uint32_t* EntryIdentifier, PByteArray& data) {
    const Call& call = CallOf(function);
    if (!MiniFlashDB_CheckAnswer(function, answer)) return false;
    const uint32_t n = answer->DataLength();
    if (n < kAnswerEntryHeaderSize) {
        m_MiniFlashDBOutcome.kind = Kind::Malformed;
        LogMessage("%s() Entry flags, checksum, and identifier not sent!", call.name);
        return false;
    }
    const uint8_t* d = answer->Data.Data();
    const uint32_t identifier = qrx::GetU32(d + kOffsetEntryIdentifier);
    // Everything past the header is data: an answer of kAnswerEntryHeaderSize + 10 bytes gives 10
    // bytes.
    const uint32_t length = n - static_cast<uint32_t>(kAnswerEntryHeaderSize);
    Flags = d[kOffsetEntryFlags];
    Checksum = qrx::GetU16(d + kOffsetEntryChecksum);
    // Null from MiniFlashDB_GetDataEntry, whose caller supplied the identifier.
    if (EntryIdentifier) *EntryIdentifier = identifier;
    // The outputs are written only after every check, so a failed call leaves them as they were.
    data.Clear();
    data.Append(d + kAnswerEntryHeaderSize, length);
    // The guard spares formatting the data when IsLogging is false.
    if (IsLogging()) {
        LogMessage("%s() Function call successful! DataLength = %u bytes", call.name, length);
        LogMessage("%s() \tEntryIdentifier: 0x%08X", call.name, identifier);
        LogMessage("%s() \tFlags:           0x%02X", call.name, Flags);
        LogMessage("%s() \tChecksum:        0x%04XX", call.name, Checksum);
        LogMessage("%s() \tData:            %s", call.name, FormatEntryData(data.Data(), length));
    }
    return true;
}

// Bytes 0-1 are marker and function, 2-5 the database id; the signature follows only when it is
// not kNoSignature, so the request has two lengths.
bool QRXJ2534Class::MiniFlashDB_DatabaseRequest(uint8_t function, uint32_t DatabaseId, uint32_t DatabaseSignature) {
    // Sized for the longer form; the bytes not listed start as zero.
    uint8_t request[kDatabaseRequestWithSignatureSize] = {kApiMarker, function};
    qrx::PutU32(request + 2, DatabaseId);
    size_t length = kDatabaseRequestSize;
    if (DatabaseSignature != kNoSignature) {
        qrx::PutU32(request + kDatabaseRequestSize, DatabaseSignature);
        length = kDatabaseRequestWithSignatureSize;
    }
    return MiniFlashDB_ProcessPlainAnswer(function, MiniFlashDB_Send(request, length));
}

bool QRXJ2534Class::MiniFlashDB_Initialize(uint32_t DatabaseId, uint32_t DatabaseSignature) {
    LogMessage("MiniFlashDB_Initialize() DatabaseId = 0x%08x DatabaseSignature = 0x%08X", DatabaseId,
               DatabaseSignature);
    return MiniFlashDB_DatabaseRequest(FUNCTION_INITIALIZE, DatabaseId, DatabaseSignature);
}

bool QRXJ2534Class::MiniFlashDB_Format(uint32_t DatabaseId, uint32_t DatabaseSignature) {
    LogMessage("MiniFlashDB_Format() DatabaseId = 0x%08x DatabaseSignature = 0x%08X", DatabaseId, DatabaseSignature);
    return MiniFlashDB_DatabaseRequest(FUNCTION_FORMAT, DatabaseId, DatabaseSignature);
}

bool QRXJ2534Class::MiniFlashDB_Vacuum(uint32_t DatabaseId, uint32_t DatabaseSignature) {
    LogMessage("MiniFlashDB_Vacuum() DatabaseId = 0x%08x DatabaseSignature = 0x%08X", DatabaseId, DatabaseSignature);
    return MiniFlashDB_DatabaseRequest(FUNCTION_VACUUM, DatabaseId, DatabaseSignature);
}

bool QRXJ2534Class::MiniFlashDB_EnumerateDataEntries(uint32_t& EntryCount) {
    LogMessage("MiniFlashDB_EnumerateDataEntries()");
    // Just marker and function: the enumeration takes no arguments and starts the walk that
    // MiniFlashDB_GetNextDataEntry continues.
    const uint8_t request[kRequestHeaderSize] = {kApiMarker, FUNCTION_ENUMERATE_DATA_ENTRIES};
    return MiniFlashDB_ProcessEnumerateAnswer(MiniFlashDB_Send(request, sizeof(request)), EntryCount);
}

bool QRXJ2534Class::MiniFlashDB_GetNextDataEntry(uint8_t& Flags, uint16_t& Checksum, uint32_t& EntryIdentifier,
                                                 PByteArray& data) {
    LogMessage("MiniFlashDB_GetNextDataEntry()");
    // No arguments: each call returns the next entry of the walk the enumeration started.
    const uint8_t request[kRequestHeaderSize] = {kApiMarker, FUNCTION_GET_NEXT_DATA_ENTRY};
    return MiniFlashDB_ProcessEntryAnswer(FUNCTION_GET_NEXT_DATA_ENTRY, MiniFlashDB_Send(request, sizeof(request)),
                                          Flags, Checksum, &EntryIdentifier, data);
}

bool QRXJ2534Class::MiniFlashDB_GetDataEntry(uint32_t EntryIdentifier, uint8_t& Flags, uint16_t& Checksum,
                                             PByteArray& data) {
    LogMessage("MiniFlashDB_GetDataEntry() EntryIdentifier = 0x%08X", EntryIdentifier);
    uint8_t request[kGetEntryRequestSize] = {kApiMarker, FUNCTION_GET_DATA_ENTRY};
    // The identifier fills bytes 2-5, after the marker and function.
    qrx::PutU32(request + 2, EntryIdentifier);
    return MiniFlashDB_ProcessEntryAnswer(FUNCTION_GET_DATA_ENTRY, MiniFlashDB_Send(request, sizeof(request)), Flags,
                                          Checksum, nullptr, data);
}

bool QRXJ2534Class::MiniFlashDB_WriteDataEntry(uint32_t EntryIdentifier, uint8_t Flags, uint16_t Checksum,
                                               const uint8_t* data, size_t dataLength) {
    LogMessage("MiniFlashDB_WriteDataEntry() EntryIdentifier = 0x%08X Flags = 0x%02X Checksum = 0x%04X",
               EntryIdentifier, Flags, Checksum);
    // Data past a 16-bit length are refused before sending and marked Refused, which
    // MiniFlashDBWriteEntryWithVacuum does not retry.
    if (dataLength > 0xFFFF) {
        m_MiniFlashDBOutcome = MiniFlashDBOutcome{Kind::Refused};
        LogMessage("MiniFlashDB_WriteDataEntry() Entry data too long! DataLength = %u bytes", dataLength);
        return false;
    }
    // Null data with length zero is allowed and writes an empty entry.
    if (dataLength != 0 && !data) {
        m_MiniFlashDBOutcome = MiniFlashDBOutcome{Kind::Refused};
        LogMessage("MiniFlashDB_WriteDataEntry() Entry data is NULL!");
        return false;
    }
    if (IsLogging()) LogMessage("MiniFlashDB_WriteDataEntry() EntryData = %s", FormatEntryData(data, dataLength));
    // The header holds the marker at 0, the function at 1, the identifier at 2-5, the flags at 6
    // and the checksum at 7-8; the data follow.
    std::vector<uint8_t> request(kWriteRequestHeaderSize + dataLength);
    request[0] = kApiMarker;
    request[1] = FUNCTION_WRITE_DATA_ENTRY;
    qrx::PutU32(request.data() + 2, EntryIdentifier);
    request[6] = Flags;
    qrx::PutU16(request.data() + 7, Checksum);
    // Skipped for zero length because data may then be null.
    if (dataLength != 0) std::memcpy(request.data() + kWriteRequestHeaderSize, data, dataLength);
    return MiniFlashDB_ProcessPlainAnswer(FUNCTION_WRITE_DATA_ENTRY, MiniFlashDB_Send(request.data(), request.size()));
}
