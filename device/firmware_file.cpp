/*
 * Checks and decodes the fixed-size header at the start of a firmware file, and sorts a firmware
 * type into the kinds the reflash distinguishes. ReadFirmwareFileHeader reads exactly
 * kvfw::kHeaderSize bytes and hands them to ParseFirmwareFileHeader. That function rejects short
 * input first, then a wrong magic or format version, and only then decodes the model, firmware
 * type and version fields into the caller's header.
 */
#include "device/firmware_file.h"

#include <cstring>

#include "device/qrxj2534.h"
#include "wire/firmware_constants.h"

namespace {

// The header stores its firmware type least significant byte first, unlike the big-endian wire
// values. E.g. bytes 01 02 00 00 give 0x00000201.
uint32_t GetU32LittleEndian(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

FirmwareHeaderCheck ParseFirmwareFileHeader(const uint8_t* bytes, size_t length, FirmwareFileHeader* header) {
    // A null buffer is reported as TooShort.
    if (!bytes || length < kvfw::kHeaderSize) return FirmwareHeaderCheck::TooShort;
    if (std::memcmp(bytes, kvfw::kMagic, sizeof(kvfw::kMagic)) != 0 ||
        bytes[kvfw::kOffsetFormatVersion] != kvfw::kFormatVersion)
        return FirmwareHeaderCheck::NotSupported;
    if (header) {
        header->formatVersion = bytes[kvfw::kOffsetFormatVersion];
        header->modelNumber = qrx::GetFieldText(bytes + kvfw::kOffsetModelNumber, kvfw::kModelNumberSize);
        header->firmwareType = GetU32LittleEndian(bytes + kvfw::kOffsetFirmwareType);
        header->versionNumber = qrx::GetFieldText(bytes + kvfw::kOffsetVersionNumber, kvfw::kVersionNumberSize);
    }
    return FirmwareHeaderCheck::Ok;
}

FirmwareKind ClassifyFirmwareType(uint32_t firmwareType) {
    switch (kvfw::FirmwareClassOf(firmwareType)) {
        case kvfw::kClassDevice: return FirmwareKind::Device;
        case kvfw::kClassDeviceMainBootLoader: return FirmwareKind::DeviceMainBootLoader;
        case kvfw::kClassPeripheral: return FirmwareKind::Peripheral;
        default: return FirmwareKind::Invalid;
    }
}

FirmwareHeaderCheck ReadFirmwareFileHeader(PFile& file, FirmwareFileHeader* header) {
    uint8_t bytes[kvfw::kHeaderSize];
    uint32_t got = 0;
    const PFileStatus status = file.Read(bytes, sizeof(bytes), &got);
    // A read that succeeds but returns fewer than kHeaderSize bytes also counts as TooShort.
    if (status != PFILE_OK || got != sizeof(bytes)) return FirmwareHeaderCheck::TooShort;
    return ParseFirmwareFileHeader(bytes, got, header);
}
