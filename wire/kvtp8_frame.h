// Wire format of the KVTP8 link shared by both ends of it: frame layout, the
// command codes and error codes the link itself uses, and the CRC-8.
//
// A frame is: 0x55, total length (payload + 5), sequence number, command code,
// 0..250 payload bytes, CRC-8 over everything before it.  Requests carry
// sequence numbers 1..127; an answer carries its request's number with bit 7
// set and its request's command code; 0 (or 0x80) refers to no request.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr uint8_t kKvtp8StartByte = 0x55;
inline constexpr uint8_t kKvtp8HeaderLength = 4;      // start, length, sequence, command
inline constexpr uint8_t kKvtp8FrameOverhead = 5;     // header and CRC
inline constexpr uint8_t kKvtp8MaxPayload = 250;      // so that the length fits one byte
inline constexpr uint8_t kKvtp8MaxFrameLength = kKvtp8MaxPayload + kKvtp8FrameOverhead;
inline constexpr uint8_t kKvtp8AnswerBit = 0x80;
inline constexpr uint8_t kKvtp8SequenceMask = 0x7F;

namespace Kvtp8Command {
inline constexpr uint8_t LINK_CONTROL = 0x00;
inline constexpr uint8_t LINK_ERROR = 0xFE;
// The module's application commands: its boot loader, and text it sends
// unasked (payload byte 0 a message type, then the text).
inline constexpr uint8_t BOOTLOADER_BEGIN_FIRMWARE_REFLASH = 0xB0;
inline constexpr uint8_t BOOTLOADER_DOWNLOAD_FIRMWARE_FLASH_HEX = 0xB1;
inline constexpr uint8_t BOOTLOADER_END_FIRMWARE_REFLASH = 0xB2;
inline constexpr uint8_t HOST_TEXT_MESSAGE = 0xE0;
inline constexpr uint8_t ENTRE_BOOTLOADER_MODE = 0xE2;
inline constexpr uint8_t EXIT_BOOTLOADER_MODE = 0xE3;
}  // namespace Kvtp8Command

// Link-control functions (payload byte 0 of a LINK_CONTROL query).
inline constexpr uint8_t kKvtp8QueryParameter = 1;
inline constexpr uint8_t kKvtp8KeepAlive = 3;
inline constexpr uint8_t kKvtp8FirstParameter = 1;
inline constexpr uint8_t kKvtp8LastParameter = 7;

// Codes of LINK_ERROR reports (u16 big-endian, then up to 48 detail bytes).
inline constexpr uint16_t kKvtp8ErrorUnknownFunction = 2;
inline constexpr uint16_t kKvtp8ErrorBadCrc = 3;
inline constexpr uint16_t kKvtp8ErrorIncompleteFrame = 4;
inline constexpr uint16_t kKvtp8ErrorMalformedQuery = 5;
inline constexpr uint16_t kKvtp8ErrorUnknownParameter = 6;
inline constexpr uint16_t kKvtp8ErrorDetailTooLong = 14;
inline constexpr uint8_t kKvtp8MaxErrorDetail = 48;

// The peer may report these for a frame it could not take; the request is
// then worth sending again.
constexpr bool Kvtp8IsRetryableError(uint16_t code)
{
    return code == 3 || code == 4 || (code >= 9 && code <= 12);
}

// CRC-8/I-432-1: polynomial 0x07, initial value 0, no reflection, final XOR
// 0x55.  "123456789" gives 0xA1.
inline constexpr uint8_t kKvtp8CrcFinalXor = 0x55;

uint8_t Kvtp8Crc8(const uint8_t* data, size_t length);
// For a CRC over pieces: start with register 0, feed every piece, then XOR
// the register with kKvtp8CrcFinalXor.
uint8_t Kvtp8Crc8Update(uint8_t crcRegister, const uint8_t* data, size_t length);

// One frame as the engine keeps it.  A received frame is copied in byte for
// byte from its start, so for a short frame the CRC also stands right after
// the payload; crc and payloadLength are always set.
struct Kvtp8FrameRecord {
    uint8_t start = 0;
    uint8_t totalLength = 0;
    uint8_t sequence = 0;
    uint8_t command = 0;
    std::array<uint8_t, kKvtp8MaxPayload> payload{};
    uint8_t crc = 0;
    uint8_t payloadLength = 0;
};
static_assert(sizeof(Kvtp8FrameRecord) == kKvtp8MaxFrameLength + 1);

// CRC of the frame made of the four header bytes and the payload.
uint8_t Kvtp8FrameCrc(const uint8_t (&header)[kKvtp8HeaderLength], const uint8_t* payload,
                      uint8_t payloadLength);
