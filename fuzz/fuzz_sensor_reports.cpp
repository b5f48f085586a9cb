// Diagnostic reports as a sensor module stores them: any raw report decodes
// and formats without reading past its bytes, and the fields it claims to
// have decoded lie inside it.  The report is also built the way the walk
// builds it, from an entry identifier and the entry data.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sensors/diagnostic_report.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy: one byte too far trips AddressSanitizer.
    std::unique_ptr<uint8_t[]> raw(new uint8_t[size ? size : 1]);
    for (size_t i = 0; i < size; ++i) raw[i] = data[i];

    const DiagnosticReport report = DecodeDiagnosticReport(raw.get(), size);
    if (report.raw.size() != size) std::abort();
    if (report.hasNumber && size < 4) std::abort();
    if (report.hasFailure && report.snapshot.size() >= size) std::abort();
    if (report.hasFaultData && report.faultData.size() + 4 != size) std::abort();
    const PString line = FormatReport(report);
    if (line.IsEmpty()) std::abort();

    if (size >= 4) {
        const uint32_t id = (static_cast<uint32_t>(raw[0]) << 24) | (static_cast<uint32_t>(raw[1]) << 16) |
                            (static_cast<uint32_t>(raw[2]) << 8) | raw[3];
        const std::vector<uint8_t> joined = RawDiagnosticReport(id, raw.get() + 4, size - 4);
        if (joined != report.raw) std::abort();
    }
    DiagnosticReportLines({report});
    return 0;
}
