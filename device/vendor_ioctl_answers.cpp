// Answer decoders of the vendor IOCTLs.  Offsets count from byte 0 of the
// answer data; every multi-byte value there is big-endian.
#include "device/vendor_ioctl_answers.h"

#include <algorithm>
#include <cstring>
#include <span>

#include "device/vendor_ioctl_fields.h"

using namespace kvvendor;

namespace {

// The status occupies bytes 0-3; every answer's own fields start here.
constexpr size_t kFirstField = 4;

// Big-endian: bytes 12 34 56 78 give 0x12345678.
uint32_t GetU32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Walks an answer front to back; every step checks the bytes are there.
class AnswerReader {
public:
    // The offset starts at kFirstField, skipping the status; size must be at least that, or the
    // unsigned remaining counts would wrap.
    AnswerReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}

    bool U32(uint32_t* value) {
        // The offset never passes m_Size, because each step advances only over bytes it has
        // checked, so this subtraction cannot wrap.
        if (m_Size - m_Offset < 4) return false;
        *value = GetU32(m_Data + m_Offset);
        m_Offset += 4;
        return true;
    }
    // A zero-terminated text that must end within the answer, kept up to
    // `maxChars` characters and zero-terminated in `field`.
    bool Text(char* field, size_t maxChars) {
        // The search covers only the remaining bytes; a text with no terminator fails and leaves
        // the offset where it was.
        const void* zero = std::memchr(m_Data + m_Offset, 0, m_Size - m_Offset);
        if (!zero) return false;
        size_t length = static_cast<size_t>(static_cast<const uint8_t*>(zero) - (m_Data + m_Offset));
        // A longer text is cut to maxChars but the offset moves past all of it, so the next field
        // stays aligned: "ABCDEFGH" with maxChars 5 stores "ABCDE" and advances 9. The field must
        // hold maxChars + 1 bytes, which is why callers pass sizeof - 1.
        size_t kept = std::min(length, maxChars);
        std::memcpy(field, m_Data + m_Offset, kept);
        field[kept] = 0;
        m_Offset += length + 1;
        return true;
    }
    // Counters in structure order into a structure at the table's offsets.
    bool Counters(void* structure, std::span<const VendorCounterField> fields) {
        // All or nothing: 3 fields need 12 bytes, and with 11 left none is written; after this
        // check U32 cannot fail, so its result is ignored.
        if ((m_Size - m_Offset) / 4 < fields.size()) return false;
        for (const VendorCounterField& f : fields) {
            uint32_t value = 0;
            U32(&value);
            // Each value goes to the table's byte offset, which lets one reader fill any counter
            // structure whatever its layout.
            std::memcpy(static_cast<uint8_t*>(structure) + f.offset, &value, sizeof value);
        }
        return true;
    }
    size_t Remaining() const { return m_Size - m_Offset; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Offset = kFirstField;
};

// Every decoder starts past the status; an answer without one is refused
// before the reader is made.
template <typename T>
bool Start(size_t size, T* out) {
    // The output is zeroed first, so a field the answer lacks reads as 0 rather than as stale
    // data.
    std::memset(out, 0, sizeof *out);
    return size >= kFirstField;
}

VendorAnswerResult Result(bool ok) { return ok ? VendorAnswerResult::Ok : VendorAnswerResult::Invalid; }

}  // namespace

VendorAnswerResult DecodeDeviceInfoAnswer(const uint8_t* data, size_t size, QRX_DEVICE_INFO* out) {
    if (!Start(size, out)) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    // Each field stays once read, so a failure part-way keeps the ones before it.
    if (!r.U32(&out->Signature) || !r.U32(&out->ApiRevision)) return VendorAnswerResult::Invalid;
    bool ok = r.Text(out->ManufacturerName, sizeof out->ManufacturerName - 1) &&
              r.Text(out->ProductName, sizeof out->ProductName - 1) &&
              r.Text(out->ModelNumber, sizeof out->ModelNumber - 1) &&
              r.Text(out->SerialNumber, sizeof out->SerialNumber - 1) &&
              r.Text(out->HardwareId, sizeof out->HardwareId - 1) && r.U32(&out->DeviceType);
    return Result(ok);
}

VendorAnswerResult DecodeUserDataStorageInfoAnswer(const uint8_t* data, size_t size,
                                                   QRX_USER_DATA_STORAGE_INFO* out) {
    if (!Start(size, out)) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    // Six counters need 24 bytes after the status; once that is checked, the reads below cannot
    // fail.
    if (r.Remaining() < 6 * 4) return VendorAnswerResult::Invalid;
    r.U32(&out->TotalBlockCount);
    r.U32(&out->FreeBlockCount);
    r.U32(&out->UsedBlockCount);
    r.U32(&out->ReservedBlockCount);
    r.U32(&out->BadBlockCount);
    r.U32(&out->StoredDataItemCount);
    return VendorAnswerResult::Ok;
}

VendorAnswerResult DecodeUserDataSizeAnswer(const uint8_t* data, size_t size, QRX_USER_DATA_ITEM* item) {
    // Unlike the other decoders, the item is not zeroed: only DataItemSize is written, so the
    // caller's identifier and buffer stay as they were.
    if (size < kFirstField) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    return Result(r.U32(&item->DataItemSize));
}

VendorAnswerResult DecodeUserDataReadAnswer(const uint8_t* data, size_t size, QRX_USER_DATA_ITEM* item) {
    if (size < kFirstField) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    uint32_t itemSize = 0;
    if (!r.U32(&itemSize)) return VendorAnswerResult::Invalid;
    // Size is checked against the buffer limit before the data's presence, so a size of
    // kMaxUserDataItemSize + 1 gives ItemTooLarge even in a short answer; on any failure
    // DataItemSize is left unchanged.
    if (itemSize > kMaxUserDataItemSize) return VendorAnswerResult::ItemTooLarge;
    if (r.Remaining() < itemSize) return VendorAnswerResult::Invalid;
    item->DataItemSize = itemSize;
    // The data starts at offset 8, right after the status and the size just read.
    std::memcpy(item->DataItemBuffer, data + kFirstField + 4, itemSize);
    return VendorAnswerResult::Ok;
}

VendorAnswerResult DecodeCanStatsAnswer(const uint8_t* data, size_t size, QRX_CAN_STATS* out) {
    if (!Start(size, out)) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    return Result(r.Counters(out, CanStatsCounterFields()));
}

VendorAnswerResult DecodeVpwStatsAnswer(const uint8_t* data, size_t size, QRX_J1850_VPW_STATS* out) {
    if (!Start(size, out)) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    if (!r.U32(&out->StructRevision)) return VendorAnswerResult::Invalid;
    // Only two revisions are known; the revision also decides how many counters follow, and an
    // unknown one is reported with StructRevision kept and every counter 0.
    if (out->StructRevision != kVpwStatsRevision1 && out->StructRevision != kVpwStatsRevision2)
        return VendorAnswerResult::UnsupportedRevision;
    return Result(r.Counters(out, VpwStatsCounterFields().first(VpwStatsCounterCount(out->StructRevision))));
}

VendorAnswerResult DecodePwmStatsAnswer(const uint8_t* data, size_t size, QRX_J1850_PWM_STATS* out) {
    if (!Start(size, out)) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    if (!r.U32(&out->StructRevision)) return VendorAnswerResult::Invalid;
    if (out->StructRevision != kPwmStatsRevision) return VendorAnswerResult::UnsupportedRevision;
    // Thirty counters need 8 + 120 bytes, yet an answer of 124 is accepted:
    // the last counter is read only when its four bytes are there.
    std::span<const VendorCounterField> fields = PwmStatsCounterFields();
    if (!r.Counters(out, fields.first(fields.size() - 1))) return VendorAnswerResult::Invalid;
    // The result is ignored, so a missing last counter stays 0 from Start.
    r.Counters(out, fields.last(1));
    return VendorAnswerResult::Ok;
}

VendorAnswerResult DecodeKorvaneInfoAnswer(const uint8_t* data, size_t size, QRX_KORVANE_INFO* out) {
    if (!Start(size, out)) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    // Two values need at least 12 bytes in all, status included.
    return Result(r.Remaining() >= 8 && r.U32(&out->SupportedVehicleDisplays) && r.U32(&out->VehiclePidCount));
}

VendorAnswerResult DecodeKorvaneDisplayInfoAnswer(const uint8_t* data, size_t size, QRX_KORVANE_DISPLAY_INFO* out) {
    if (!Start(size, out)) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    // Four values of 4 bytes each, so the answer must be at least 20 bytes.
    if (r.Remaining() < 16) return VendorAnswerResult::Invalid;
    r.U32(&out->VehicleDisplay);
    r.U32(&out->DefaultPageCount);
    r.U32(&out->NumberOfLines);
    r.U32(&out->LineCharacterCount);
    return VendorAnswerResult::Ok;
}

VendorAnswerResult DecodeKorvanePidInfoAnswer(const uint8_t* data, size_t size, QRX_KORVANE_PID_INFO* out) {
    if (!Start(size, out)) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    // The three numbers are checked together; the three texts that follow each need their own
    // terminator inside the answer.
    if (r.Remaining() < 12) return VendorAnswerResult::Invalid;
    r.U32(&out->PidIndex);
    r.U32(&out->PidNumber);
    r.U32(&out->DefaultPrecision);
    return Result(r.Text(out->Acronym, sizeof out->Acronym - 1) && r.Text(out->Units, sizeof out->Units - 1) &&
                  r.Text(out->Name, sizeof out->Name - 1));
}

VendorAnswerResult DecodeKorvanePageDefinitionAnswer(const uint8_t* data, size_t size,
                                                     QRX_KORVANE_DEFAULT_PAGE_DEFINITION* out) {
    if (!Start(size, out)) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    if (r.Remaining() < 8) return VendorAnswerResult::Invalid;
    r.U32(&out->VehicleDisplay);
    r.U32(&out->PageNumber);
    // The page definition is the one text and must be terminated within the answer.
    return Result(r.Text(out->PageDefinition, sizeof out->PageDefinition - 1));
}

VendorAnswerResult DecodeWaveformAnalysisAnswer(const uint8_t* data, size_t size, KV_WAVEFORM_ANALYSIS_INFO* out) {
    if (!Start(size, out)) return VendorAnswerResult::Invalid;
    AnswerReader r(data, size);
    if (!r.U32(&out->StructRevision)) return VendorAnswerResult::Invalid;
    if (out->StructRevision != kWaveformInfoRevision) return VendorAnswerResult::UnsupportedRevision;
    // A matching revision still needs 4 more bytes for the accuracy, so the answer must be at
    // least 12 bytes.
    return Result(r.U32(&out->NanoSecondAccuracy));
}
