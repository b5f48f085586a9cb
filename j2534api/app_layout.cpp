// Converting the application's structures at the library's boundary.
#include "j2534api/app_layout.h"

#include <cstring>

namespace kvj2534 {

// Every header field and DataSize are checked before anything is written, so a refused message
// leaves *out exactly as it was.
bool ToSessionMsg(const AppMsg& in, PASSTHRU_MSG* out, const char** why) {
    if (!FitsU32(in.ProtocolID) || !FitsU32(in.RxStatus) || !FitsU32(in.TxFlags) || !FitsU32(in.Timestamp) ||
        !FitsU32(in.ExtraDataIndex)) {
        *why = "Message field does not fit in 32 bits.";
        return false;
    }
    // A DataSize within 4128 also fits 32 bits, so it needs no FitsU32 check; the bound also keeps
    // the memcpy below inside out->Data.
    if (in.DataSize > PASSTHRU_MSG_DATA_SIZE) {
        *why = "Message DataSize exceeds 4128 bytes.";
        return false;
    }
    out->ProtocolID = static_cast<uint32_t>(in.ProtocolID);
    out->RxStatus = static_cast<uint32_t>(in.RxStatus);
    out->TxFlags = static_cast<uint32_t>(in.TxFlags);
    out->Timestamp = static_cast<uint32_t>(in.Timestamp);
    out->DataSize = static_cast<uint32_t>(in.DataSize);
    out->ExtraDataIndex = static_cast<uint32_t>(in.ExtraDataIndex);
    // Only DataSize bytes are copied; the rest of out->Data keeps whatever it held before.
    std::memcpy(out->Data, in.Data, in.DataSize);
    return true;
}

void ToAppMsg(const PASSTHRU_MSG& in, AppMsg* out) {
    out->ProtocolID = in.ProtocolID;
    out->RxStatus = in.RxStatus;
    out->TxFlags = in.TxFlags;
    out->Timestamp = in.Timestamp;
    // DataSize is clamped to 4128 so the copy never runs past either Data array; ExtraDataIndex is
    // passed on unclamped.
    const uint32_t size = in.DataSize <= PASSTHRU_MSG_DATA_SIZE ? in.DataSize : PASSTHRU_MSG_DATA_SIZE;
    out->DataSize = size;
    out->ExtraDataIndex = in.ExtraDataIndex;
    std::memcpy(out->Data, in.Data, size);
}

bool ToSessionConfigList(const AppConfigList& in, bool checkValues, SessionConfigList* out, const char** why) {
    // A refusal here leaves *out untouched, but a refusal inside the loop leaves entries half
    // filled and list.ConfigPtr null.
    if (in.NumOfParams > kMaxConfigParams) {
        *why = "SCONFIG_LIST.NumOfParams is too large.";
        return false;
    }
    out->entries.clear();
    out->list.NumOfParams = static_cast<uint32_t>(in.NumOfParams);
    out->list.ConfigPtr = nullptr;
    // NumOfParams is kept even when ConfigPtr is null, so a list of 3 with a null pointer reaches
    // the session as 3 entries at null.
    if (!in.ConfigPtr || in.NumOfParams == 0) return true;
    out->entries.resize(in.NumOfParams);
    for (unsigned long i = 0; i < in.NumOfParams; ++i) {
        const AppConfig& c = in.ConfigPtr[i];
        // Parameter is always checked; Value only with checkValues, and without it 0 is stored.
        if (!FitsU32(c.Parameter) || (checkValues && !FitsU32(c.Value))) {
            *why = "SCONFIG value does not fit in 32 bits.";
            return false;
        }
        // GET_CONFIG does not read Value; the device fills it.
        out->entries[i] = {static_cast<uint32_t>(c.Parameter), static_cast<uint32_t>(checkValues ? c.Value : 0)};
    }
    // The list points into the owned vector, so a copy of this SessionConfigList would still point
    // at the original's entries.
    out->list.ConfigPtr = out->entries.data();
    return true;
}

// Copies the smaller of the two counts: 3 session entries into an application list of 2 writes 2.
void CopyConfigListBack(const SessionConfigList& from, AppConfigList* to) {
    if (!to->ConfigPtr) return;
    for (size_t i = 0; i < from.entries.size() && i < to->NumOfParams; ++i) {
        to->ConfigPtr[i].Parameter = from.entries[i].Parameter;
        to->ConfigPtr[i].Value = from.entries[i].Value;
    }
}

// Only the count is checked; the session reads and writes the application's own bytes through
// BytePtr, with no bound on their length.
bool ToSessionByteArray(const AppByteArray& in, SBYTE_ARRAY* out, const char** why) {
    if (!FitsU32(in.NumOfBytes)) {
        *why = "SBYTE_ARRAY.NumOfBytes does not fit in 32 bits.";
        return false;
    }
    out->NumOfBytes = static_cast<uint32_t>(in.NumOfBytes);
    out->BytePtr = in.BytePtr;
    return true;
}

}  // namespace kvj2534
