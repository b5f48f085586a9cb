// The layout of a firmware image as the simulated boot loaders expect it, and
// the ".ehx" files that carry one (`kvsim --make-ehx`).  The host sends the
// image unchanged; only the device looks inside, so the layout is the
// simulator's own:
//
//   offset  size  content (multi-byte fields little-endian, like the file header)
//   0       4     "KVIM"
//   4       4     firmware type (the file header's, so a boot loader can refuse
//                 an image meant for another class of device)
//   8       32    version text, zero-padded: what READ_DEVICE_INFO reports once
//                 the image runs
//   40      4     image length, trailer included
//   44      n     payload
//   44+n    4     CRC-32 (IEEE 802.3) of every byte before it
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kvsim {

inline constexpr char kSimImageMagic[4] = {'K', 'V', 'I', 'M'};
inline constexpr size_t kSimImageOffsetType = 4;
inline constexpr size_t kSimImageOffsetVersion = 8;
inline constexpr size_t kSimImageVersionSize = 32;
inline constexpr size_t kSimImageOffsetLength = 40;
inline constexpr size_t kSimImageHeaderSize = 44;
inline constexpr size_t kSimImageTrailerSize = 4;
inline constexpr size_t kSimImageMinSize = kSimImageHeaderSize + kSimImageTrailerSize;

uint32_t SimCrc32(std::span<const uint8_t> bytes);

struct SimFirmwareImageInfo {
    uint32_t firmwareType = 0;
    std::string version;
    uint32_t size = 0;
    uint32_t crc = 0;  // the trailer
};

// What a boot loader makes of a received image; the error code is the one
// END_FIRMWARE_REFLASH answers.
enum class SimImageCheck {
    kOk,
    kBadLayout,  // too short, wrong magic or a length that disagrees: ERROR_FIRMWARE_UPGRADE_INVALID_DATA
    kBadCrc,     // ERROR_FIRMWARE_UPGRADE_BAD_CRC
};
SimImageCheck CheckSimFirmwareImage(std::span<const uint8_t> image, SimFirmwareImageInfo* info);

// An image of exactly `size` bytes (at least kSimImageMinSize) with a
// pseudo-random payload drawn from `seed`.
std::vector<uint8_t> BuildSimFirmwareImage(uint32_t firmwareType, const std::string& version, uint32_t size,
                                           uint32_t seed = 1);

// The whole ".ehx" file: the 128-byte header (magic, format 1, model number,
// type, version) followed by the image.
std::vector<uint8_t> BuildEhxFile(const std::string& modelNumber, uint32_t firmwareType, const std::string& version,
                                  std::span<const uint8_t> image);

}  // namespace kvsim
