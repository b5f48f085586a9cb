// Decoding the device's answers to the vendor IOCTLs into the application
// structures.  Each decoder takes the answer's data from byte 0 (the device's
// J2534 status, already found to be 0, is bytes 0-3), reads nothing past
// `size`, writes nothing past its structure and allocates nothing.  They are
// pure so the fuzz harness can hand them exact-size buffers; the session's
// handlers wrap them with the log lines and statuses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "device/vendor_ioctl_structs.h"

enum class VendorAnswerResult {
    Ok,
    Invalid,              // too short, or a text without its zero
    UnsupportedRevision,  // a StructRevision the host does not know
    ItemTooLarge,         // a user data item larger than the structure's buffer
};

// Output structures are zeroed over their full size first (so a failure
// part-way leaves the fields before it filled and the rest zero).
VendorAnswerResult DecodeDeviceInfoAnswer(const uint8_t* data, size_t size, QRX_DEVICE_INFO* out);
VendorAnswerResult DecodeUserDataStorageInfoAnswer(const uint8_t* data, size_t size, QRX_USER_DATA_STORAGE_INFO* out);
// GET_SIZE stores the size whatever it is.  READ stores it only when the
// buffer can hold it, then the bytes: a refused size never reaches the
// caller's structure, where it would claim more than the buffer holds.
VendorAnswerResult DecodeUserDataSizeAnswer(const uint8_t* data, size_t size, QRX_USER_DATA_ITEM* item);
VendorAnswerResult DecodeUserDataReadAnswer(const uint8_t* data, size_t size, QRX_USER_DATA_ITEM* item);
VendorAnswerResult DecodeCanStatsAnswer(const uint8_t* data, size_t size, QRX_CAN_STATS* out);
VendorAnswerResult DecodeVpwStatsAnswer(const uint8_t* data, size_t size, QRX_J1850_VPW_STATS* out);
VendorAnswerResult DecodePwmStatsAnswer(const uint8_t* data, size_t size, QRX_J1850_PWM_STATS* out);
VendorAnswerResult DecodeKorvaneInfoAnswer(const uint8_t* data, size_t size, QRX_KORVANE_INFO* out);
VendorAnswerResult DecodeKorvaneDisplayInfoAnswer(const uint8_t* data, size_t size, QRX_KORVANE_DISPLAY_INFO* out);
VendorAnswerResult DecodeKorvanePidInfoAnswer(const uint8_t* data, size_t size, QRX_KORVANE_PID_INFO* out);
VendorAnswerResult DecodeKorvanePageDefinitionAnswer(const uint8_t* data, size_t size,
                                                     QRX_KORVANE_DEFAULT_PAGE_DEFINITION* out);
VendorAnswerResult DecodeWaveformAnalysisAnswer(const uint8_t* data, size_t size, KV_WAVEFORM_ANALYSIS_INFO* out);
