// The vendor IOCTLs' results as text: the "Name = value" field lines the
// handlers log after their name (and `kvhw` prints without it), and the
// counter tables of the statistics structures, whose names are the
// structures' field names.  Pure functions over the structures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "device/vendor_ioctl_structs.h"
#include "foundation/pstring.h"

struct VendorCounterField {
    const char* name;  // the structure's field name
    size_t offset;     // of its u32 in the structure
};

// Counters in structure order.  The VPW table ends with
// numHardwareVoltageFaults (revision 2 and later); the PWM table with its
// thirtieth counter.
std::span<const VendorCounterField> CanStatsCounterFields();
std::span<const VendorCounterField> VpwStatsCounterFields();
std::span<const VendorCounterField> PwmStatsCounterFields();
uint32_t ReadVendorCounter(const void* structure, const VendorCounterField& field);
// The VPW counters a structure of this revision carries (the voltage-fault
// counter from revision 2 on).
size_t VpwStatsCounterCount(uint32_t structRevision);

// Text of a zero-terminated field that may lack its zero: up to the first
// zero or the field's end, 8-bit characters taken as Latin-1.
PString VendorFieldText(const char* field, size_t size);

std::vector<PString> DeviceInfoFieldLines(const QRX_DEVICE_INFO& info);
std::vector<PString> UserDataStorageInfoFieldLines(const QRX_USER_DATA_STORAGE_INFO& info);
// The lines of the four user data item IOCTLs differ: the size for all but
// ERASE, the bytes for READ and WRITE.
std::vector<PString> UserDataItemFieldLines(uint32_t ioctlID, const QRX_USER_DATA_ITEM& item);
// "DataItemBuffer = " followed by each byte as "%02X " (a blank after each).
PString UserDataBufferLine(const uint8_t* data, size_t size);
std::vector<PString> CanStatsFieldLines(const QRX_CAN_STATS& stats);
std::vector<PString> VpwStatsFieldLines(const QRX_J1850_VPW_STATS& stats);
std::vector<PString> PwmStatsFieldLines(const QRX_J1850_PWM_STATS& stats);
std::vector<PString> KorvaneInfoFieldLines(const QRX_KORVANE_INFO& info);
std::vector<PString> KorvaneDisplayInfoFieldLines(const QRX_KORVANE_DISPLAY_INFO& info);
std::vector<PString> KorvanePidInfoFieldLines(const QRX_KORVANE_PID_INFO& info);
std::vector<PString> KorvanePageDefinitionFieldLines(const QRX_KORVANE_DEFAULT_PAGE_DEFINITION& page);
std::vector<PString> WaveformAnalysisFieldLines(const KV_WAVEFORM_ANALYSIS_INFO& info);
