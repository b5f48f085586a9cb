// The on-device database requests (MiniFlashDB) carried as the data of the
// MINIFLASHDB_API command: function codes and the layout of requests and
// answers, shared by the host session (device/) and the simulated device
// (sim/).  Every multi-byte field is big-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/byte_protocol_constants.h"

namespace kvmfdb {

// Byte 0 of every request; the device echoes it in byte 0 of the answer.
inline constexpr uint8_t kApiMarker = 0x01;

enum Function : uint8_t {
    FUNCTION_INITIALIZE = 0x01,
    FUNCTION_FORMAT = 0x02,
    FUNCTION_VACUUM = 0x03,
    FUNCTION_ENUMERATE_DATA_ENTRIES = 0x10,
    FUNCTION_GET_NEXT_DATA_ENTRY = 0x11,
    FUNCTION_GET_DATA_ENTRY = 0x12,
    FUNCTION_WRITE_DATA_ENTRY = 0x14,
};

// A DatabaseSignature of this value is not sent: the request is 4 bytes shorter.
inline constexpr uint32_t kNoSignature = 0xFFFFFFFFu;

// ---- Requests --------------------------------------------------------------
// 0 marker, 1 function; Initialize / Format / Vacuum: 2-5 DatabaseId,
// 6-9 DatabaseSignature (only when one is given); GetDataEntry: 2-5
// EntryIdentifier; WriteDataEntry: 2-5 EntryIdentifier, 6 Flags,
// 7-8 Checksum, 9.. the entry data.
inline constexpr size_t kRequestHeaderSize = 2;
inline constexpr size_t kDatabaseRequestSize = 6;
inline constexpr size_t kDatabaseRequestWithSignatureSize = 10;
inline constexpr size_t kGetEntryRequestSize = 6;
inline constexpr size_t kWriteRequestHeaderSize = 9;

// ---- Answers ---------------------------------------------------------------
// 0 marker, 1 function, 2-3 result; 4-7 status code once the call was
// accepted; EnumerateDataEntries: 8-11 entry count; the two gets: 8 Flags,
// 9-10 Checksum, 11-14 EntryIdentifier, 15.. the entry data.
inline constexpr size_t kAnswerResultSize = 4;
inline constexpr size_t kAnswerStatusSize = 8;
inline constexpr size_t kAnswerCountSize = 12;
inline constexpr size_t kAnswerEntryHeaderSize = 15;
inline constexpr size_t kOffsetResult = 2;
inline constexpr size_t kOffsetStatus = 4;
inline constexpr size_t kOffsetCount = 8;
inline constexpr size_t kOffsetEntryFlags = 8;
inline constexpr size_t kOffsetEntryChecksum = 9;
inline constexpr size_t kOffsetEntryIdentifier = 11;

// The most entry data one packet carries each way: a write request holds
// 65 512 bytes, a get answer 65 506.
inline constexpr size_t kMaxWriteDataLength = kvbp::kMaxDataLength - kWriteRequestHeaderSize;
inline constexpr size_t kMaxEntryDataLength = kvbp::kMaxDataLength - kAnswerEntryHeaderSize;
static_assert(kMaxWriteDataLength == 65512 && kMaxEntryDataLength == 65506);

}  // namespace kvmfdb
