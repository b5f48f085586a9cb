// What host and simulated device share about firmware updates: the header of
// an ".ehx" firmware file, the firmware classes its type names, the boot-loader
// modes and the chunk sizes of a download.  The image after the header is the
// device's business: the host sends it unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kvfw {

// ---- Firmware file header ("EHXF") -----------------------------------------
// 128 bytes: magic, format version, model number (8-bit text, zero-padded),
// firmware type (u32 little-endian, unlike the byte protocol), version number
// (8-bit text, zero-padded), then bytes nobody reads.  The image follows.
inline constexpr size_t kHeaderSize = 128;
inline constexpr char kMagic[4] = {'E', 'H', 'X', 'F'};
inline constexpr size_t kOffsetFormatVersion = 4;
inline constexpr uint8_t kFormatVersion = 0x01;
inline constexpr size_t kOffsetModelNumber = 5;
inline constexpr size_t kModelNumberSize = 32;
inline constexpr size_t kOffsetFirmwareType = 37;
inline constexpr size_t kOffsetVersionNumber = 41;
inline constexpr size_t kVersionNumberSize = 32;

// ---- Firmware classes: the type with its low 16 bits cleared ---------------
inline constexpr uint32_t kFirmwareClassMask = 0xFFFF0000;
inline constexpr uint32_t kClassDevice = 0x00010000;                 // any boot loader will do
inline constexpr uint32_t kClassDeviceMainBootLoader = 0x00020000;   // needs the main boot loader
inline constexpr uint32_t kClassPeripheral = 0x00040000;             // for the peripheral behind the device

constexpr uint32_t FirmwareClassOf(uint32_t firmwareType) { return firmwareType & kFirmwareClassMask; }

// ---- Boot-loader modes (GET_BOOTLOADER_MODE answer byte 0) -----------------
inline constexpr uint8_t kModeApplication = 0x00;      // what an application answers
inline constexpr uint8_t kModeMainBootLoader = 0x01;
inline constexpr uint8_t kModeOtherBootLoader = 0x81;
// Any other mode means the device is not running a boot loader.
constexpr bool IsBootLoaderMode(uint8_t mode) { return mode == kModeMainBootLoader || mode == kModeOtherBootLoader; }

// ENTER_BOOTLOADER_MODE request: one byte.
inline constexpr uint8_t kRequestAnyBootLoader = 0;
inline constexpr uint8_t kRequestMainBootLoader = 1;

// GET_BOOTLOADER_MODE answer: mode, then major and minor version (required
// in a boot loader).
inline constexpr size_t kBootLoaderModeAnswerSize = 3;

// ---- Download chunks ----------------------------------------------------------
// DOWNLOAD_FIRMWARE_FLASH_HEX carries at most this many bytes; every chunk of
// a download but the last is full.
inline constexpr uint32_t kDeviceChunkSize = 512;
// Peripheral firmware travels in KVTP8 frames.
inline constexpr uint32_t kPeripheralChunkSize = 64;

}  // namespace kvfw
