// Stored diagnostic reports: one table of raw reports, every form and the
// lengths around each field, with the line and the fields each decodes to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensors/diagnostic_report.h"
#include "tests/sensors/sensors_test_support.h"

using sensortest::Bytes;
using sensortest::Hex;

TEST(DiagnosticReport, EveryFormAndLength) {
    // A null snapshot means the case does not check it.
    struct Case {
        const char* raw;
        const char* line;
        bool hasNumber;
        bool hasFailure;
        uint32_t failureCode;
        uint32_t timeTenths;
        const char* snapshot;
    };
    // Time is kept in tenths of a second. For example, the long-form record D000000A 01 00000005
    // 0000000C gives code 5 and 12 tenths, printed as "(1.2s)"; 0x1F4 gives 500 tenths, printed as
    // "(50.0s)".
    const Case cases[] = {
        // Short form: exactly 8 bytes, code 1 and 99.9 s whatever the bytes.
        {"D00000070A0B0C0D", "7 - DTC 0001 Analog circuit short to ground [0A0B0C0D] (99.9s)", true, true, 1, 999,
         "0A0B0C0D"},
        {"D05A00070A0B0C0D", "7 - DTC 0001 Analog circuit short to ground [0A0B0C0D] (99.9s)", true, true, 1, 999,
         "0A0B0C0D"},
        // Long form: version 1, at least 13 bytes, the snapshot possibly empty.
        {"D000000A01000000050000000C", "10 - DTC 0005 Failure 5 [] (1.2s)", true, true, 5, 12, ""},
        {"D000FFFF0100000002000001F4AABB", "65535 - DTC 0002 Analog circuit short to power [AABB] (50.0s)", true,
         true, 2, 500, "AABB"},
        {"D00000010100000003FFFFFFFF", "1 - DTC 0003 Analog circuit open circuit [] (429496729.5s)", true, true, 3,
         0xFFFFFFFF, ""},
        {"D000000101000ABCDE00000000", "1 - DTC ABCDE Failure ABCDE [] (0.0s)", true, true, 0xABCDE, 0, ""},
        // Neither form: the raw bytes, as for an unknown type.
        {"D0000001", "Unknown failure D0000001", true, false, 0, 0, nullptr},
        {"D000000101", "Unknown failure D000000101", true, false, 0, 0, nullptr},
        {"D00000010100000005000000", "Unknown failure D00000010100000005000000", true, false, 0, 0, nullptr},
        {"D0000001020000000500000001", "Unknown failure D0000001020000000500000001", true, false, 0, 0, nullptr},
        {"D0000001AABBCCDDEE", "Unknown failure D0000001AABBCCDDEE", true, false, 0, 0, nullptr},
        // Exceptions show every byte, identifier included, with fault data or not.
        {"EE010009DEADBEEF", "Exception/fault failure EE010009DEADBEEF", true, false, 0, 0, nullptr},
        {"EE020009", "Exception/fault failure EE020009", true, false, 0, 0, nullptr},
        {"EE01", "Exception/fault failure EE01", false, false, 0, 0, nullptr},
        {"4200000101", "Unknown failure 4200000101", true, false, 0, 0, nullptr},
        {"D0", "Unknown failure D0", false, false, 0, 0, nullptr},
        {"", "Unknown failure ", false, false, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        const Bytes raw = Hex(c.raw);
        // Decoded from a pointer and length, so the empty case passes a null data() with size 0.
        const DiagnosticReport r = DecodeDiagnosticReport(raw.data(), raw.size());
        EXPECT_EQ(FormatReport(r).ToStdString(), c.line);
        // Whatever the form, the raw bytes are kept whole.
        EXPECT_EQ(r.raw, raw);
        // Any byte at all gives a type.
        EXPECT_EQ(r.hasType, !raw.empty());
        // From the cases, the number needs four bytes: "EE01" and "D0" have none, while "D0000001"
        // has one.
        EXPECT_EQ(r.hasNumber, c.hasNumber);
        EXPECT_EQ(r.hasFailure, c.hasFailure);
        EXPECT_EQ(r.failureCode, c.failureCode);
        EXPECT_EQ(r.timeTenths, c.timeTenths);
        if (c.snapshot) {
            EXPECT_EQ(r.snapshot, Hex(c.snapshot));
        }
    }
    // Exception layout: bytes 2 to 3 are the exception word (0xABCD) and the rest (0102) is the
    // fault data.
    const Bytes exception = Hex("EE01ABCD0102");
    const DiagnosticReport e = DecodeDiagnosticReport(exception.data(), exception.size());
    EXPECT_TRUE(e.hasFaultData);
    EXPECT_EQ(e.exceptionWord, 0xABCD);
    EXPECT_EQ(e.faultData, Hex("0102"));
}

TEST(DiagnosticReport, RawReportAndListLines) {
    const Bytes data = Hex("0A0B0C0D");
    // The report id is written first, most significant byte first, followed by the data.
    EXPECT_EQ(RawDiagnosticReport(0xD0000007, data.data(), data.size()), Hex("D00000070A0B0C0D"));
    // Null data with length 0 gives the id alone.
    EXPECT_EQ(RawDiagnosticReport(0xEE010009, nullptr, 0), Hex("EE010009"));

    // An empty list still gives one placeholder line.
    EXPECT_EQ(DiagnosticReportLines({}), std::vector<PString>{PString("No diagnostic reports found")});
    const Bytes a = Hex("D00000070A0B0C0D"), b = Hex("EE010009");
    // One line per report, in the order given.
    const std::vector<PString> lines =
        DiagnosticReportLines({DecodeDiagnosticReport(a.data(), a.size()), DecodeDiagnosticReport(b.data(), b.size())});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].ToStdString(), "Exception/fault failure EE010009");
}
