// Decoding stored diagnostic reports and their lines.
#include "sensors/diagnostic_report.h"

#include <cstring>

#include "app/operations/translate.h"
#include "wire/sensor_module_constants.h"

using namespace kvsensor;

namespace {

// A short-form report carries no failure code or time: the module stored
// only the circuit's snapshot of a short to ground.
constexpr uint32_t kShortFormFailureCode = kFailureShortToGround;
// FormatReport multiplies this by kSecondsPerTenth, so a short-form report shows 99.9s.
constexpr uint32_t kShortFormTimeTenths = 999;
constexpr double kSecondsPerTenth = 0.1;

// Big-endian: bytes 0x12, 0x34 give 0x1234; callers must ensure two readable bytes, as U32 needs
// four.
uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t U32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Accepts only two layouts: a report of exactly kShortReportSize bytes, or one whose version byte
// is kLongReportVersion and which holds a full long header; any other leaves hasFailure false, and
// FormatReport then prints it as unknown.
void DecodeAnalogFailure(DiagnosticReport& r) {
    const std::vector<uint8_t>& raw = r.raw;
    if (raw.size() == kShortReportSize) {
        r.failureCode = kShortFormFailureCode;
        r.timeTenths = kShortFormTimeTenths;
        r.snapshot.assign(raw.begin() + kReportHeaderSize, raw.end());
        r.hasFailure = true;
        return;
    }
    // The size is checked before the version byte is read, and the long-header size before the two
    // U32 fields are read, so a truncated report is never read past its end.
    if (raw.size() <= kOffsetReportVersion || raw[kOffsetReportVersion] != kLongReportVersion) return;
    if (raw.size() < kLongReportHeaderSize) return;
    r.failureCode = U32(&raw[kOffsetFailureCode]);
    r.timeTenths = U32(&raw[kOffsetFailureTime]);
    r.snapshot.assign(raw.begin() + kLongReportHeaderSize, raw.end());
    r.hasFailure = true;
}

// Fills as much as the length allows: byte 1 from two bytes, the word from a full header, and
// fault data only when byte 1 is kExceptionDataVersion and the header is complete.
void DecodeException(DiagnosticReport& r) {
    const std::vector<uint8_t>& raw = r.raw;
    if (raw.size() < 2) return;
    r.exceptionByte1 = raw[1];
    if (raw.size() >= kReportHeaderSize) r.exceptionWord = U16(&raw[2]);
    if (raw[1] != kExceptionDataVersion || raw.size() < kReportHeaderSize) return;
    r.faultData.assign(raw.begin() + kReportHeaderSize, raw.end());
    r.hasFaultData = true;
}

}  // namespace

// Fields are filled in step with the length, so an empty input gives a report with hasType false
// and nothing else set; raw is not read when size is 0.
DiagnosticReport DecodeDiagnosticReport(const uint8_t* raw, size_t size) {
    DiagnosticReport r;
    if (size != 0) r.raw.assign(raw, raw + size);
    if (size >= 1) {
        r.type = raw[0];
        r.hasType = true;
    }
    if (size >= 2) r.byte1 = raw[1];
    if (size >= kReportHeaderSize) {
        r.number = U16(raw + 2);
        r.hasNumber = true;
    }
    if (!r.hasType) return r;
    // Types other than analog failure and exception keep only the generic header fields.
    if (r.type == kReportAnalogFailure)
        DecodeAnalogFailure(r);
    else if (r.type == kReportException)
        DecodeException(r);
    return r;
}

std::vector<uint8_t> RawDiagnosticReport(uint32_t entryIdentifier, const uint8_t* data, size_t size) {
    std::vector<uint8_t> raw(kReportHeaderSize + size);
    // Byte i takes the identifier shifted right by 24 - 8*i, so with a four-byte header 0x11223344
    // is laid out as 11 22 33 44, and decoding the result reads the type from the identifier's top
    // byte.
    for (size_t i = 0; i < kReportHeaderSize; ++i) raw[i] = static_cast<uint8_t>(entryIdentifier >> (24 - 8 * i));
    if (size != 0) std::memcpy(raw.data() + kReportHeaderSize, data, size);
    return raw;
}

// Two uppercase digits per byte, with no separators: {0x0A, 0xFF} gives "0AFF", and size 0 gives
// an empty string.
PString HexBytesText(const uint8_t* data, size_t size) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    std::u16string text(2 * size, u'0');
    for (size_t i = 0; i < size; ++i) {
        text[2 * i] = kDigits[data[i] >> 4];
        text[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return PString(std::move(text));
}

PString FailureText(uint32_t failureCode) {
    switch (failureCode) {
        case kFailureShortToGround: return Tr("Analog circuit short to ground");
        case kFailureShortToPower: return Tr("Analog circuit short to power");
        case kFailureOpenCircuit: return Tr("Analog circuit open circuit");
        // An unlisted code is shown in hex, for example 0x2A as "Failure 2A".
        default: return PString::Printf(Tr("Failure %X"), failureCode);
    }
}

PString FormatReport(const DiagnosticReport& report) {
    const PString raw = HexBytesText(report.raw.data(), report.raw.size());
    // The time is tenths times 0.1, so a stored 153 prints as 15.3s; the snapshot is shown in hex
    // inside the brackets.
    if (report.type == kReportAnalogFailure && report.hasFailure)
        return PString::Printf(Tr("%u - DTC %04X %s [%s] (%02.1fs)"), report.number, report.failureCode,
                               FailureText(report.failureCode),
                               HexBytesText(report.snapshot.data(), report.snapshot.size()),
                               report.timeTenths * kSecondsPerTenth);
    if (report.hasType && report.type == kReportException)
        return PString::Printf(Tr("Exception/fault failure %s"), raw);
    // Other types, and a 0xD0 report of neither form, whose fields the bytes
    // do not give: the whole report, for the maker to read.
    return PString::Printf(Tr("Unknown failure %s"), raw);
}

// One line per report in input order; an empty list gives the single "No diagnostic reports found"
// line instead of none.
std::vector<PString> DiagnosticReportLines(const std::vector<DiagnosticReport>& reports) {
    std::vector<PString> lines;
    if (reports.empty()) {
        lines.push_back(Tr("No diagnostic reports found"));
        return lines;
    }
    lines.reserve(reports.size());
    for (const DiagnosticReport& r : reports) lines.push_back(FormatReport(r));
    return lines;
}
