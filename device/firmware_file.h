// The header of an ".ehx" firmware file, read by the reflash and by Flash
// Firmware before it: checked, decoded, and its firmware type classified.
#pragma once

#include <cstddef>
#include <cstdint>

#include "foundation/pfile.h"
#include "foundation/pstring.h"

struct FirmwareFileHeader {
    uint8_t formatVersion = 0;
    PNarrowString modelNumber;    // up to 32 bytes of 8-bit text
    uint32_t firmwareType = 0;
    PNarrowString versionNumber;  // up to 32 bytes of 8-bit text
};

enum class FirmwareHeaderCheck {
    Ok,
    TooShort,     // fewer than the 128 header bytes, or a read error
    NotSupported  // not "EHXF" with format version 1
};

// Decodes the first `length` bytes of a firmware file.  Reads nothing past
// `length`; *header is filled only when the result is Ok.
FirmwareHeaderCheck ParseFirmwareFileHeader(const uint8_t* bytes, size_t length, FirmwareFileHeader* header);

enum class FirmwareKind {
    Invalid,
    Device,                   // any boot loader will do
    DeviceMainBootLoader,     // only the main boot loader takes it
    Peripheral                // for the peripheral behind the device
};
FirmwareKind ClassifyFirmwareType(uint32_t firmwareType);

// Reads the 128 header bytes at the file's current position and checks them;
// a read error counts as TooShort.  The position is left after what was read.
FirmwareHeaderCheck ReadFirmwareFileHeader(PFile& file, FirmwareFileHeader* header);
