// The diagnostic reports a sensor module stores, decoded into fields and
// turned into the one line of text the user sees for each.
//
// A raw report is the entry identifier (four bytes, most significant first)
// followed by the entry data.  Decoding reads only the bytes a report has:
// a field the report is too short (or of the wrong form) for is left at its
// default and marked as not decoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/pstring.h"

struct DiagnosticReport {
    std::vector<uint8_t> raw;
    uint8_t type = 0;
    uint8_t byte1 = 0;
    uint16_t number = 0;
    uint32_t failureCode = 0;
    uint32_t timeTenths = 0;
    std::vector<uint8_t> snapshot;
    // Type 0xEE: byte 1, bytes 2-3 and, when byte 1 is 1, the fault data.
    uint8_t exceptionByte1 = 0;
    uint16_t exceptionWord = 0;
    std::vector<uint8_t> faultData;

    // Which fields the raw bytes gave.
    bool hasType = false;     // at least one byte
    bool hasNumber = false;   // the four bytes of the identifier
    bool hasFailure = false;  // failure code, time and snapshot: a short or long 0xD0 form
    bool hasFaultData = false;
};

// The decoded form of a raw report of any length.
DiagnosticReport DecodeDiagnosticReport(const uint8_t* raw, size_t size);
// The raw report of a database entry: identifier, then data.
std::vector<uint8_t> RawDiagnosticReport(uint32_t entryIdentifier, const uint8_t* data, size_t size);

// The report's line in the diagnostics list.
PString FormatReport(const DiagnosticReport& report);
// The failure text of a type-0xD0 failure code.
PString FailureText(uint32_t failureCode);

// Bytes as "%02X" each, no separator.
PString HexBytesText(const uint8_t* data, size_t size);

// What the list shows for a set of reports: one line each, or the single
// "No diagnostic reports found" when there are none.
std::vector<PString> DiagnosticReportLines(const std::vector<DiagnosticReport>& reports);
