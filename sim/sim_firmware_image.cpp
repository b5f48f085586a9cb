// Firmware images of the simulated boot loaders and the files that carry them.
#include "sim/sim_firmware_image.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "sim/sim_faults.h"
#include "wire/firmware_constants.h"

namespace kvsim {

namespace {

void PutLe32(uint8_t* p, uint32_t v)
{
    // Low byte first, matching the image layout's little-endian fields.
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void PutField(uint8_t* p, const std::string& text, size_t size)
{
    // Zero-pads the whole field first; text as long as the field or longer fills it with no
    // terminating zero, and longer text is cut.
    std::memset(p, 0, size);
    std::memcpy(p, text.data(), std::min(text.size(), size));
}

std::string GetField(const uint8_t* p, size_t size)
{
    size_t n = 0;
    // Reads up to the first zero byte, or the whole field when it has none, so a full-width value
    // written by PutField reads back intact.
    while (n < size && p[n] != 0) {
        ++n;
    }
    return std::string(reinterpret_cast<const char*>(p), n);
}

}  // namespace

uint32_t SimCrc32(std::span<const uint8_t> bytes)
{
    // crc32 with a null buffer returns zlib's initial CRC value, which the loop then extends.
    uLong crc = crc32(0L, Z_NULL, 0);
    // zlib takes a uInt length; feed huge spans in pieces.
    while (!bytes.empty()) {
        // Pieces of at most 2^30 bytes always fit zlib's uInt length, and feeding them in order
        // gives the same CRC as one call.
        size_t n = std::min<size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, bytes.data(), static_cast<uInt>(n));
        bytes = bytes.subspan(n);
    }
    return static_cast<uint32_t>(crc);
}

SimImageCheck CheckSimFirmwareImage(std::span<const uint8_t> image, SimFirmwareImageInfo* info)
{
    // The minimum-size check comes first so the magic and the length field at offset 40 can be
    // read safely. The 0xFFFFFFFF cap exists because the length field is 32-bit and must equal the
    // whole size.
    if (image.size() < kSimImageMinSize || image.size() > 0xFFFFFFFFu ||
        std::memcmp(image.data(), kSimImageMagic, sizeof kSimImageMagic) != 0 ||
        GetLe32(image.data() + kSimImageOffsetLength) != image.size()) {
        return SimImageCheck::kBadLayout;
    }
    // The trailer is the last 4 bytes; the CRC covers every byte before it, header included.
    const size_t body = image.size() - kSimImageTrailerSize;
    const uint32_t crc = SimCrc32(image.first(body));
    if (crc != GetLe32(image.data() + body)) {
        return SimImageCheck::kBadCrc;
    }
    if (info) {
        info->firmwareType = GetLe32(image.data() + kSimImageOffsetType);
        info->version = GetField(image.data() + kSimImageOffsetVersion, kSimImageVersionSize);
        info->size = static_cast<uint32_t>(image.size());
        info->crc = crc;
    }
    return SimImageCheck::kOk;
}

std::vector<uint8_t> BuildSimFirmwareImage(uint32_t firmwareType, const std::string& version, uint32_t size,
                                           uint32_t seed)
{
    // Sizes below 48 bytes are raised to 48, which gives a header, an empty payload and the
    // trailer.
    size = std::max<uint32_t>(size, kSimImageMinSize);
    std::vector<uint8_t> image(size);
    std::memcpy(image.data(), kSimImageMagic, sizeof kSimImageMagic);
    PutLe32(image.data() + kSimImageOffsetType, firmwareType);
    PutField(image.data() + kSimImageOffsetVersion, version, kSimImageVersionSize);
    // The length is written before the CRC is computed, so the trailer covers it as
    // CheckSimFirmwareImage expects.
    PutLe32(image.data() + kSimImageOffsetLength, size);
    SimRandom random(seed);
    for (size_t i = kSimImageHeaderSize; i < size - kSimImageTrailerSize; ++i) {
        image[i] = static_cast<uint8_t>(random.Next());
    }
    const size_t body = size - kSimImageTrailerSize;
    PutLe32(image.data() + body, SimCrc32(std::span<const uint8_t>(image).first(body)));
    return image;
}

std::vector<uint8_t> BuildEhxFile(const std::string& modelNumber, uint32_t firmwareType, const std::string& version,
                                  std::span<const uint8_t> image)
{
    // Zero-initialised, so any header byte not set below stays zero.
    std::vector<uint8_t> file(kvfw::kHeaderSize + image.size(), 0);
    std::memcpy(file.data(), kvfw::kMagic, sizeof kvfw::kMagic);
    file[kvfw::kOffsetFormatVersion] = kvfw::kFormatVersion;
    PutField(file.data() + kvfw::kOffsetModelNumber, modelNumber, kvfw::kModelNumberSize);
    PutLe32(file.data() + kvfw::kOffsetFirmwareType, firmwareType);
    PutField(file.data() + kvfw::kOffsetVersionNumber, version, kvfw::kVersionNumberSize);
    std::copy(image.begin(), image.end(), file.begin() + kvfw::kHeaderSize);
    return file;
}

}  // namespace kvsim
