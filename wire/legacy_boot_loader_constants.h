// What host and simulated device share about the serial boot loader of the
// older KV301/KV302 devices: the frame's marker bytes, the command codes and
// the limits of an upload.  A frame is 0x55 0x55, the escaped body (command,
// length u16, data, CRC-16/XMODEM u16, all big-endian) and 0x04; a body byte
// 0x04, 0x05 or 0x55 goes preceded by the escape byte 0x05.  Each side builds
// and reads the frames itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kvlegacy {

inline constexpr uint8_t kSync = 0x55;  // twice at the start of a frame
inline constexpr uint8_t kEnd = 0x04;
inline constexpr uint8_t kEscape = 0x05;
inline constexpr size_t kSyncSize = 2;
inline constexpr size_t kBodyHeaderSize = 3;  // command, length
inline constexpr size_t kCrcSize = 2;
// Sync, command, length, CRC and end byte: a frame without data or escapes.
inline constexpr size_t kFrameOverhead = kSyncSize + kBodyHeaderSize + kCrcSize + 1;

constexpr bool NeedsEscape(uint8_t byte) { return byte == kSync || byte == kEnd || byte == kEscape; }

enum Command : uint8_t {
    kFinish = 0x02,       // no data; the device checks and keeps the image
    kProbe = 0x03,        // no data; answered only by a listening boot loader
    kStartUpload = 0x30,  // total bytes bits 0-7, 8-15, 16-23, then kStartMarker
    kChunk = 0x31,        // chunk number u16 from 0, then 1 to kMaxChunkData bytes
};
inline constexpr uint8_t kReplyBit = 0x40;    // set in every reply's command byte
inline constexpr uint8_t kFailureBit = 0x80;  // the device refused the request
inline constexpr uint8_t kCommandMask = 0x3F;

inline constexpr size_t kStartDataSize = 4;
inline constexpr uint8_t kStartMarker = 0x01;
inline constexpr size_t kChunkNumberSize = 2;
inline constexpr size_t kMaxChunkData = 64;
// 65536 chunk numbers of 64 bytes: past this the numbers wrap and the start
// command's 24-bit count no longer holds the size.
inline constexpr uint64_t kMaxUploadSize = 65536u * kMaxChunkData;

// Plain-text commands to the running application firmware, outside frames.
inline constexpr std::string_view kIdentify = "KVI\r";
inline constexpr std::string_view kEnterBootLoader = "KVBL\r";
inline constexpr std::string_view kModelKv301 = "KV301";
inline constexpr std::string_view kModelKv302 = "KV302";

}  // namespace kvlegacy
