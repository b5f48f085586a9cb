// Field lines and counter tables of the vendor IOCTL structures.
#include "device/vendor_ioctl_fields.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "wire/j2534_constants.h"

namespace {

// Stringizes the field token with #field, so each logged name is spelled exactly as the
// structure's field, and takes its byte offset with offsetof; it is undefined again once the three
// tables are built.
#define KV_COUNTER(type, field) VendorCounterField{#field, offsetof(type, field)}

// Nine CAN counters in structure order; the static_assert after the PWM table ties this count to
// kCanStatsCounterCount.
constexpr VendorCounterField kCanCounters[] = {
    KV_COUNTER(QRX_CAN_STATS, RXCount),
    KV_COUNTER(QRX_CAN_STATS, TXCount),
    KV_COUNTER(QRX_CAN_STATS, rxBufferOverflowCount),
    KV_COUNTER(QRX_CAN_STATS, txBufferOverflowCount),
    KV_COUNTER(QRX_CAN_STATS, numCANMessagesReceivedTotal),
    KV_COUNTER(QRX_CAN_STATS, numCANMessagesTransmittedTotal),
    KV_COUNTER(QRX_CAN_STATS, rxBufferHighWaterMark),
    KV_COUNTER(QRX_CAN_STATS, txBufferHighWaterMark),
    KV_COUNTER(QRX_CAN_STATS, numFiltersUsed),
};

// Twenty-seven VPW counters; only the last, numHardwareVoltageFaults, depends on the revision, so
// a new counter must be appended after it, never inserted before it.
constexpr VendorCounterField kVpwCounters[] = {
    KV_COUNTER(QRX_J1850_VPW_STATS, PendingRxCount),
    KV_COUNTER(QRX_J1850_VPW_STATS, PendingTxCount),
    KV_COUNTER(QRX_J1850_VPW_STATS, RxBufferOverflowCount),
    KV_COUNTER(QRX_J1850_VPW_STATS, TxBufferOverflowCount),
    KV_COUNTER(QRX_J1850_VPW_STATS, numJ1850MessagesReceivedTotal),
    KV_COUNTER(QRX_J1850_VPW_STATS, numJ1850MessagesTransmittedTotal),
    KV_COUNTER(QRX_J1850_VPW_STATS, numJ1850MessagesBadCRC),
    KV_COUNTER(QRX_J1850_VPW_STATS, rxBufferHighWaterMark),
    KV_COUNTER(QRX_J1850_VPW_STATS, txBufferHighWaterMark),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesBreakDetected),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesLostArbitration),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesLostArbitrationDuringEOD),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesTooManyBytesReceived),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesShortSOFReceived),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesLongSOFReceived),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesPulseTooShort),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesPulseTooLong),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesShortDataReceived),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesEmptyDataReceived),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesBusActiveEODReceived),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesShortEODReceived),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesIFRReceived),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesShortNBReceived),
    KV_COUNTER(QRX_J1850_VPW_STATS, numTimesLongNBReceived),
    KV_COUNTER(QRX_J1850_VPW_STATS, numFiltersUsed),
    KV_COUNTER(QRX_J1850_VPW_STATS, numMessagesRejectedByFilter),
    KV_COUNTER(QRX_J1850_VPW_STATS, numHardwareVoltageFaults),
};
// The table must be exactly the revision-1 counters plus the voltage-fault one, because
// VpwStatsCounterCount cuts a revision-1 structure off by dropping only the final entry; a counter
// added without updating the constant stops the build here.
static_assert(std::size(kVpwCounters) == kvvendor::kVpwStatsRevision1CounterCount + 1);

// Thirty PWM counters with no revision split: PwmStatsFieldLines prints all of them whatever
// StructRevision the structure carries.
constexpr VendorCounterField kPwmCounters[] = {
    KV_COUNTER(QRX_J1850_PWM_STATS, PendingRxCount),
    KV_COUNTER(QRX_J1850_PWM_STATS, PendingTxCount),
    KV_COUNTER(QRX_J1850_PWM_STATS, RxBufferOverflowCount),
    KV_COUNTER(QRX_J1850_PWM_STATS, TxBufferOverflowCount),
    KV_COUNTER(QRX_J1850_PWM_STATS, numJ1850MessagesReceivedTotal),
    KV_COUNTER(QRX_J1850_PWM_STATS, numJ1850MessagesTransmittedTotal),
    KV_COUNTER(QRX_J1850_PWM_STATS, numJ1850SuccessfulTransmitsWithoutIFR),
    KV_COUNTER(QRX_J1850_PWM_STATS, numJ1850MessagesBadCRC),
    KV_COUNTER(QRX_J1850_PWM_STATS, rxBufferHighWaterMark),
    KV_COUNTER(QRX_J1850_PWM_STATS, txBufferHighWaterMark),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesRxInputCaptureBufferOverflowOccurred),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesBreakDetected),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesLostArbitration),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesLostArbitrationDuringEOD),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesTooManyBytesReceived),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesShortSOFReceived),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesLongActiveSOFReceived),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesLongPassiveSOFReceived),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesPulseTooShort),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesPulseTooLong),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesBitTimeExceeded),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesShortDataReceived),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesEmptyDataReceived),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesEODTooShort),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesEOFTooShort),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesSOFTooSoon),
    KV_COUNTER(QRX_J1850_PWM_STATS, numTimesIFRReceived),
    KV_COUNTER(QRX_J1850_PWM_STATS, numFiltersUsed),
    KV_COUNTER(QRX_J1850_PWM_STATS, numMessagesRejectedByFilter),
    KV_COUNTER(QRX_J1850_PWM_STATS, numHardwareVoltageFaults),
};
static_assert(std::size(kPwmCounters) == kvvendor::kPwmStatsCounterCount);
static_assert(std::size(kCanCounters) == kvvendor::kCanStatsCounterCount);

#undef KV_COUNTER

// Writes one "name = value" line per field, in table order, reading each value at its raw offset;
// taking the structure as void* lets one helper serve the CAN, VPW and PWM structures.
void AppendCounterLines(std::vector<PString>& lines, const void* structure,
                        std::span<const VendorCounterField> fields) {
    for (const VendorCounterField& f : fields)
        lines.push_back(PString::Printf("%s = %u", f.name, ReadVendorCounter(structure, f)));
}

}  // namespace

// The spans view static constexpr arrays, so callers may keep them for the life of the program.
std::span<const VendorCounterField> CanStatsCounterFields() { return kCanCounters; }
std::span<const VendorCounterField> VpwStatsCounterFields() { return kVpwCounters; }
std::span<const VendorCounterField> PwmStatsCounterFields() { return kPwmCounters; }

// Copying the four bytes with memcpy reads a counter at any offset without alignment or aliasing
// trouble. The value is taken in host byte order as it sits in the structure. The offset must
// leave four bytes inside the structure, which holds for every table entry because each offset
// comes from offsetof on a u32 field.
uint32_t ReadVendorCounter(const void* structure, const VendorCounterField& field) {
    uint32_t value = 0;
    std::memcpy(&value, static_cast<const uint8_t*>(structure) + field.offset, sizeof value);
    return value;
}

// Worked values: revision 1 gives 26 counters and revisions 2 and above give all 27; revision 0,
// or any value below kVpwStatsRevision2, is also treated as revision 1. The result never exceeds
// the table's size, so span::first on it stays in range.
size_t VpwStatsCounterCount(uint32_t structRevision) {
    return structRevision >= kvvendor::kVpwStatsRevision2 ? std::size(kVpwCounters)
                                                          : kvvendor::kVpwStatsRevision1CounterCount;
}

// memchr looks at no more than size bytes, so a field filled to its end without a zero is never
// read past. For an 8-byte field holding "ABC" and a zero, length is 3; for "ABCDEFGH" with no
// zero, length is 8.
PString VendorFieldText(const char* field, size_t size) {
    const void* zero = std::memchr(field, 0, size);
    size_t length = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : size;
    return Latin1ToWide(std::string_view(field, length));
}

// Signature and DeviceType are shown as eight hex digits. Each text field passes sizeof of its own
// array, so an unterminated name stops at that array's end.
std::vector<PString> DeviceInfoFieldLines(const QRX_DEVICE_INFO& info) {
    return {
        PString::Printf("Signature = 0x%08X", info.Signature),
        PString::Printf("ApiRevision = %u", info.ApiRevision),
        PString::Printf("ManufacturerName = %s", VendorFieldText(info.ManufacturerName, sizeof info.ManufacturerName)),
        PString::Printf("ProductName = %s", VendorFieldText(info.ProductName, sizeof info.ProductName)),
        PString::Printf("ModelNumber = %s", VendorFieldText(info.ModelNumber, sizeof info.ModelNumber)),
        PString::Printf("SerialNumber = %s", VendorFieldText(info.SerialNumber, sizeof info.SerialNumber)),
        PString::Printf("HardwareId = %s", VendorFieldText(info.HardwareId, sizeof info.HardwareId)),
        PString::Printf("DeviceType = 0x%08X", info.DeviceType),
    };
}

std::vector<PString> UserDataStorageInfoFieldLines(const QRX_USER_DATA_STORAGE_INFO& info) {
    return {
        PString::Printf("TotalBlockCount = %u", info.TotalBlockCount),
        PString::Printf("FreeBlockCount = %u", info.FreeBlockCount),
        PString::Printf("UsedBlockCount = %u", info.UsedBlockCount),
        PString::Printf("ReservedBlockCount = %u", info.ReservedBlockCount),
        PString::Printf("BadBlockCount = %u", info.BadBlockCount),
        PString::Printf("StoredDataItemCount = %u", info.StoredDataItemCount),
    };
}

// Each byte becomes two upper-case hex digits, indexed by its high nibble (data[i] >> 4) and low
// nibble (& 0x0F), then a blank. For example, bytes 0x0A 0xFF give "DataItemBuffer = 0A FF " with
// the trailing blank, and size 0 gives the prefix alone. The reserve makes room for three
// characters per byte up front.
PString UserDataBufferLine(const uint8_t* data, size_t size) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::u16string text = u"DataItemBuffer = ";
    text.reserve(text.size() + 3 * size);
    for (size_t i = 0; i < size; ++i) {
        text += static_cast<char16_t>(kHex[data[i] >> 4]);
        text += static_cast<char16_t>(kHex[data[i] & 0x0F]);
        text += u' ';
    }
    return PString(text);
}

std::vector<PString> UserDataItemFieldLines(uint32_t ioctlID, const QRX_USER_DATA_ITEM& item) {
    // The identifier line comes first for every IOCTL, so an ERASE logs this line alone.
    std::vector<PString> lines = {PString::Printf("DataItemIdentifier = 0x%04X", item.DataItemIdentifier)};
    if (ioctlID != j2534::QRX_IOCTL_ERASE_USER_DATA_ITEM)
        lines.push_back(PString::Printf("DataItemSize = %u", item.DataItemSize));
    // The clamp bounds the dump by the buffer array itself, so a DataItemSize larger than the
    // buffer shows only the buffer's bytes rather than reading past it.
    if (ioctlID == j2534::QRX_IOCTL_READ_USER_DATA_ITEM || ioctlID == j2534::QRX_IOCTL_WRITE_USER_DATA_ITEM) {
        // A size the buffer cannot hold never gets this far; clamp anyway.
        size_t size = std::min<size_t>(item.DataItemSize, sizeof item.DataItemBuffer);
        lines.push_back(UserDataBufferLine(item.DataItemBuffer, size));
    }
    return lines;
}

std::vector<PString> CanStatsFieldLines(const QRX_CAN_STATS& stats) {
    std::vector<PString> lines;
    AppendCounterLines(lines, &stats, kCanCounters);
    return lines;
}

// The revision line is printed first, then only the counters that revision carries, so a
// revision-1 structure shows 26 counters and no voltage-fault line.
std::vector<PString> VpwStatsFieldLines(const QRX_J1850_VPW_STATS& stats) {
    std::vector<PString> lines = {PString::Printf("StructRevision = %u", stats.StructRevision)};
    AppendCounterLines(lines, &stats, VpwStatsCounterFields().first(VpwStatsCounterCount(stats.StructRevision)));
    return lines;
}

// Unlike VPW, every PWM counter is printed; StructRevision is only shown here, not used to pick
// counters.
std::vector<PString> PwmStatsFieldLines(const QRX_J1850_PWM_STATS& stats) {
    std::vector<PString> lines = {PString::Printf("StructRevision = %u", stats.StructRevision)};
    AppendCounterLines(lines, &stats, kPwmCounters);
    return lines;
}

std::vector<PString> KorvaneInfoFieldLines(const QRX_KORVANE_INFO& info) {
    return {
        PString::Printf("SupportedVehicleDisplays = 0x%08X", info.SupportedVehicleDisplays),
        PString::Printf("VehiclePidCount = %u", info.VehiclePidCount),
    };
}

std::vector<PString> KorvaneDisplayInfoFieldLines(const QRX_KORVANE_DISPLAY_INFO& info) {
    return {
        PString::Printf("VehicleDisplay = 0x%08X", info.VehicleDisplay),
        PString::Printf("DefaultPageCount = %u", info.DefaultPageCount),
        PString::Printf("NumberOfLines = %u", info.NumberOfLines),
        PString::Printf("LineCharacterCount = %u", info.LineCharacterCount),
    };
}

std::vector<PString> KorvanePidInfoFieldLines(const QRX_KORVANE_PID_INFO& info) {
    return {
        PString::Printf("PidIndex = %u", info.PidIndex),
        PString::Printf("PidNumber = %u", info.PidNumber),
        PString::Printf("DefaultPrecision = %u", info.DefaultPrecision),
        PString::Printf("Acronym = %s", VendorFieldText(info.Acronym, sizeof info.Acronym)),
        PString::Printf("Units = %s", VendorFieldText(info.Units, sizeof info.Units)),
        PString::Printf("Name = %s", VendorFieldText(info.Name, sizeof info.Name)),
    };
}

// VehicleDisplay is printed as a decimal here, whereas the two display-info structures print it in
// hex.
std::vector<PString> KorvanePageDefinitionFieldLines(const QRX_KORVANE_DEFAULT_PAGE_DEFINITION& page) {
    return {
        PString::Printf("VehicleDisplay = %u", page.VehicleDisplay),
        PString::Printf("PageNumber = %u", page.PageNumber),
        PString::Printf("PageDefinition = %s", VendorFieldText(page.PageDefinition, sizeof page.PageDefinition)),
    };
}

std::vector<PString> WaveformAnalysisFieldLines(const KV_WAVEFORM_ANALYSIS_INFO& info) {
    return {
        PString::Printf("StructRevision = %u", info.StructRevision),
        PString::Printf("NanoSecondAccuracy = %u", info.NanoSecondAccuracy),
    };
}
