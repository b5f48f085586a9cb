/*
 * Pins down the edge-case rules of the foundation string, array and text-conversion helpers with
 * gtest. Table-driven loops cover cases that share one rule, and single assertions cover the rest.
 * Each test builds its own PString or PByteArray values, so no state passes between tests. The
 * cases sit at the boundaries: absent separators, empty needles, positions past the end, printf
 * arguments of the wrong kind or count, and UTF-8 that is overlong, cut short or out of range.
 */
#include <gtest/gtest.h>

#include "foundation/parray.h"
#include "foundation/pstring.h"

#include <cstring>
#include <memory>

namespace {

// One row of the splitting table: the input, the separator, and what each of the four char-split
// methods must return. Every result column is compared as a PString built from it.
struct SplitCase {
    const char* text;
    char sep;
    const char* afterLast;
    const char* beforeLast;
    const char* afterFirst;
    const char* beforeFirst;
};

// The rows show the rule for a missing separator: BeforeFirstChar and AfterLastChar return the
// whole text, while the other two return empty, so "COM3" gives "COM3", "", "" and "COM3". A
// separator at either end leaves an empty piece on that side, and empty input gives empty from all
// four.
TEST(PStringParsing, AbsentTextResultsFollowTheTable) {
    const SplitCase cases[] = {
        {"COM3", ':', "COM3", "", "", "COM3"},
        {":abc", ':', "abc", "", "abc", ""},
        {"a:b:c", ':', "c", "a:b", "b:c", "a"},
        {"", ':', "", "", "", ""},
        {"abc:", ':', "", "abc", "", "abc"},
    };
    for (const auto& c : cases) {
        // Puts the row's input into any failure message, because all rows share the four
        // assertions below.
        SCOPED_TRACE(c.text);
        PString s(c.text);
        EXPECT_EQ(s.AfterLastChar(c.sep), PString(c.afterLast));
        EXPECT_EQ(s.BeforeLastChar(c.sep), PString(c.beforeLast));
        EXPECT_EQ(s.AfterFirstChar(c.sep), PString(c.afterFirst));
        EXPECT_EQ(s.BeforeFirstChar(c.sep), PString(c.beforeFirst));
    }
}

// Unlike the char splitters, the text searches return empty when the needle is absent, as
// AfterFirst("udp") and BeforeLast("#") show. An empty prefix or suffix never matches, even on an
// empty string, and matching is case-sensitive.
TEST(PStringParsing, TextSearches) {
    PString s("tcp://host:1302");
    EXPECT_FALSE(s.StartsWith(""));
    EXPECT_FALSE(PString().StartsWith(""));
    EXPECT_FALSE(s.EndsWith(""));
    EXPECT_TRUE(s.StartsWith("tcp://"));
    EXPECT_FALSE(s.StartsWith("TCP://"));
    EXPECT_TRUE(s.EndsWith("1302"));
    EXPECT_EQ(s.AfterFirst("://"), PString("host:1302"));
    EXPECT_EQ(s.AfterFirst("udp"), PString());
    EXPECT_EQ(s.BeforeLast(":"), PString("tcp://host"));
    // The only ':' is at index 0, so nothing lies before it and the result is empty, the same as
    // the not-found case below.
    EXPECT_EQ(PString(":x").BeforeLast(":"), PString());
    EXPECT_EQ(s.BeforeLast("#"), PString());
    EXPECT_EQ(s.Find("://"), 3);
    EXPECT_EQ(s.Find("zz"), -1);
    EXPECT_EQ(s.ReverseFind(":"), 10);
    // FindAnyOf reports the earliest position of any listed character: the ':' at 3 comes before
    // the first '/' at 4.
    EXPECT_EQ(s.FindAnyOf("/:"), 3);
    EXPECT_EQ(s.FindAnyOf("#"), -1);
    EXPECT_EQ(PString("abab").EndsWith("ab"), true);
}

// Counts and positions past the end are clipped, not rejected: Left(100) returns all six
// characters, Mid(4, 100) returns the last two, and Mid(10, 2) returns empty. RemoveRight changes
// t in place, as the following Truncate(99) of "abcd" shows, so t is reset from s before each
// edit.
TEST(PStringEditing, ClipsCountsAndReplacesLeftToRight) {
    PString s("abcdef");
    EXPECT_EQ(s.Left(100), PString("abcdef"));
    EXPECT_EQ(s.Mid(4, 100), PString("ef"));
    EXPECT_EQ(s.Mid(10, 2), PString());
    PString t = s;
    EXPECT_EQ(t.RemoveLeft(100), PString());
    t = s;
    EXPECT_EQ(t.RemoveRight(2), PString("abcd"));
    EXPECT_EQ(t.Truncate(99), PString("abcd"));
    PString r("aaaa");
    // Replacement scans left to right over non-overlapping matches: "aaaa" holds two "aa" and
    // becomes "bb", and the result is not rescanned.
    EXPECT_EQ(r.Replace("aa", "b"), PString("bb"));
    PString trimmed("  \tx y\r\n");
    // Blanks, tabs and the line ending go from both ends, but the inner space stays.
    EXPECT_EQ(trimmed.Trim(), PString("x y"));
    PString lineEnd("text\r\n\r");
    // The argument is a set of characters, not a suffix, so the stray "\r" after "\r\n" is removed
    // as well.
    EXPECT_EQ(lineEnd.TrimRight("\r\n"), PString("text"));
}

// Compare is case-sensitive and returns exactly -1, 0 or 1, so "B" comes before "a". CompareNoCase
// folds case, which puts "B" after "a" and makes "Hello" equal to "hELLO".
TEST(PStringCompare, CaseRulesAndSort) {
    EXPECT_EQ(PString("a").Compare("b"), -1);
    EXPECT_EQ(PString("b").Compare("a"), 1);
    EXPECT_EQ(PString("B").Compare("a"), -1);
    EXPECT_EQ(PString("B").CompareNoCase("a"), 1);
    EXPECT_EQ(PString("Hello").CompareNoCase("hELLO"), 0);
    PStringArray a{"beta", "Alpha", "gamma"};
    // With these arguments "Alpha" comes first. After Sort(false, true) the array runs gamma,
    // beta, Alpha, and Find("ALPHA") then returning 2 shows that Find ignores case.
    a.Sort(true, false);
    EXPECT_EQ(a[0], PString("Alpha"));
    a.Sort(false, true);
    EXPECT_EQ(a[0], PString("gamma"));
    EXPECT_EQ(a.Find("ALPHA"), 2);
    EXPECT_EQ(a.Find("delta"), -1);
}

// ToInt skips leading blanks and stops at the first non-digit, so " 42abc" gives 42 without
// failure, while text with no digits sets the flag. The flag is an optional out-parameter, as
// ToLong() without one shows.
TEST(PStringNumbers, LeadingNumberAndFailureFlag) {
    bool failed = false;
    EXPECT_EQ(PString(" 42abc").ToInt(&failed), 42);
    EXPECT_FALSE(failed);
    PString("abc").ToInt(&failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(PString("1F").ToULong(16, &failed), 0x1Ful);
    // In base 16 a leading "0x" is accepted and gives the same value as the bare digits.
    EXPECT_EQ(PString("0x1F").ToULong(16, &failed), 0x1Ful);
    // A value too large for the result type is reported through the flag.
    PString("99999999999999999999999").ToULong(10, &failed);
    EXPECT_TRUE(failed);
    EXPECT_EQ(PString("-5").ToLong(), -5);
}

// Each row pairs a formatted result with its expected text. %s takes a PString as well as a
// literal, and %ls, %hs and %S all yield text. %I64u and %llu read 64-bit values, and %X of -1
// prints a 32-bit pattern. A mismatched argument is formatted by its actual type: "text" under %d
// still prints as text. A missing argument prints nothing, and so does a lone trailing '%'.
TEST(PStringFormat, PrintfConversions) {
    struct Case {
        PString got;
        const char* want;
    };
    const PString wide(u"w\u00e9");
    const Case cases[] = {
        {PString::Printf("Firmware version: %s", "1.2.3"), "Firmware version: 1.2.3"},
        {PString::Printf("%s|%ls|%hs|%S", wide, wide, "n", PString("p")), "w\u00e9|w\u00e9|n|p"},
        {PString::Printf("%u %d %i", 4294967295u, -5, 7), "4294967295 -5 7"},
        {PString::Printf("%08X %x %02x", 0xBEEFu, 255, 5), "0000BEEF ff 05"},
        {PString::Printf("%X", -1), "FFFFFFFF"},
        {PString::Printf("%-5s|%5s|%.2s", "ab", "cd", "xyz"), "ab   |   cd|xy"},
        {PString::Printf("%.3f %c%%", 1.5, 'Z'), "1.500 Z%"},
        {PString::Printf("%*d|%-*d|", 4, 7, 3, 8), "   7|8  |"},
        {PString::Printf("%I64u %llu %lu", uint64_t{1} << 40, 3ull, 4ul), "1099511627776 3 4"},
        {PString::Printf("%d %s", "text", 12), "text 12"},
        {PString::Printf("missing %d and %s", 1), "missing 1 and "},
        {PString::Printf(u"wide %s", "fmt"), "wide fmt"},
        {PString::Printf("trailing %"), "trailing "},
    };
    // Streaming the actual text identifies the failing row, since this loop has no scoped trace.
    for (const auto& c : cases) EXPECT_EQ(c.got, PString(c.want)) << c.got.ToStdString();
}

// A width or precision passed as '*' is data, and data must not make one
// conversion allocate gigabytes: it is capped exactly as a written one is.
TEST(PStringFormat, StarWidthAndPrecisionAreCappedLikeWrittenOnes) {
    // A written width of 99999 yields the cap of 4096 characters. Every star case below is
    // measured against this length.
    const uint32_t capped = PString::Printf("%99999d", 5).Length();
    EXPECT_EQ(capped, 4096u);
    EXPECT_EQ(PString::Printf("%*d", 1 << 30, 5).Length(), capped);
    // The largest unsigned 64-bit width is capped too, not wrapped into something else.
    EXPECT_EQ(PString::Printf("%*d", UINT64_MAX, 5).Length(), capped);
    // A negative star width left-justifies, as in printf. INT64_MIN has no positive counterpart,
    // yet it gives the capped width with "5" first and padding after it, plus the '|'.
    const PString leftJustified = PString::Printf("%*d|", INT64_MIN, 5);
    EXPECT_EQ(leftJustified.Length(), capped + 1);
    EXPECT_TRUE(leftJustified.StartsWith("5 "));
    // Precision is capped the same way: a star precision of 2^30 gives the same length as a
    // written %.99999f.
    EXPECT_EQ(PString::Printf("%.*f", 1 << 30, 1.5).Length(), PString::Printf("%.99999f", 1.5).Length());
    // Small star values keep their printf meanings: -3 left-justifies "ab" into three columns, and
    // a negative precision is ignored, so "xyz" prints whole.
    EXPECT_EQ(PString::Printf("%*s|%-*s|%.*s", -3, "ab", 3, "c", -1, "xyz"), PString("ab |c  |xyz"));
}

// Pairs UTF-16 code units with the UTF-8 bytes expected for them.
struct Utf8Case {
    std::u16string wide;
    std::string utf8;
};

// Each row sits at a boundary between one-, two- and three-byte forms and is checked in both
// directions. A character beyond U+FFFF is written as two three-byte sequences, one per surrogate,
// and those sequences read back into the same pair.
TEST(PStringConversions, Utf8PerCodeUnitBoundaries) {
    const Utf8Case cases[] = {
        {u"\u007F", "\x7F"},
        {u"\u0080", "\xC2\x80"},
        {u"\u07FF", "\xDF\xBF"},
        {u"\u0800", "\xE0\xA0\x80"},
        {u"\uFFFF", "\xEF\xBF\xBF"},
        // A surrogate pair is two separate three-byte sequences.
        {u"\U0001F600", "\xED\xA0\xBD\xED\xB8\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WideToUtf8(c.wide).str(), c.utf8);
        EXPECT_EQ(Utf8ToWide(c.utf8).str(), c.wide);
    }
}

TEST(PStringConversions, InvalidUtf8NeverReadsPastTheEnd) {
    // Buffers of exactly the input's size so AddressSanitizer sees any over-read.
    const std::string inputs[] = {"\xE0", "\xE0\xA0", "\xC2", "\xFF\xFF", "ab\xF0"};
    for (const auto& in : inputs) {
        std::unique_ptr<char[]> exact(new char[in.size()]);
        std::memcpy(exact.get(), in.data(), in.size());
        PString out = Utf8ToWide(std::string_view(exact.get(), in.size()));
        // Each bad byte gives at most one replacement, so the decoded length never exceeds the
        // byte count.
        EXPECT_LE(out.Length(), in.size());
    }
    // A lead byte alone at the end of a one-byte view still yields one replacement character
    // rather than nothing.
    EXPECT_EQ(Utf8ToWide(std::string_view("\xC3", 1)).Length(), 1u);
}

// Every bad sequence becomes one U+FFFD, and a byte that cannot continue a
// sequence is never swallowed with it: it is read again as the start of the
// next (an ASCII byte above all, so a line feed after a broken lead byte still
// ends the line).  Valid UTF-8 reads as it always did.
TEST(PStringConversions, Utf8DecoderReplacesEachBadSequence) {
    // The counts follow from the rule above. An overlong or out-of-range sequence gives one U+FFFD
    // per byte, because each later byte cannot continue it. A sequence cut short gives a single
    // U+FFFD for the whole run, as with the three-byte and four-byte rows.
    const Utf8Case cases[] = {
        {u"Soci\uFFFDt\uFFFD G\uFFFDn\uFFFDrale", "Soci\xE9t\xE9 G\xE9n\xE9rale"},  // Latin-1 taken for UTF-8
        {u"\uFFFDJ", "\x80J"},                       // lone continuation byte
        {u"\uFFFD\n", "\xC3\n"},                     // lead byte cut short by a line feed
        {u"\uFFFD\uFFFD", "\xC0\x8A"},               // overlong form of a line feed
        {u"\uFFFD\uFFFD\uFFFD", "\xE0\x80\x8A"},     // overlong three-byte form
        {u"\uFFFDA", "\xE2\x82" "A"},                // three-byte sequence missing its last byte
        {u"\uFFFD", "\xE2\x82"},                     // ... and cut by the end of the text
        {u"\uFFFD\uFFFD", "\xF5\xFF"},               // never lead bytes
        {u"\uFFFD\uFFFD\uFFFD\uFFFD", "\xF4\x90\x80\x80"},  // above U+10FFFF
        {u"\U0001F600!", "\xF0\x9F\x98\x80!"},       // four bytes: a surrogate pair
        {u"\uFFFD!", "\xF0\x9F\x98!"},
        {u"\u00e9\u20ac", "\xC3\xA9\xE2\x82\xAC"},   // valid text unchanged
        {u"\xD83D", "\xED\xA0\xBD"},                 // a surrogate as WideToUtf8 writes one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(Utf8ToWide(c.utf8).str(), c.wide);
    }
    // A valid lead with too few bytes left before the end is truncated and spans every remaining
    // byte. A lead followed by a byte that cannot continue it is invalid, not truncated, and spans
    // only the lead, so the next byte is decoded afresh.
    const Utf8Sequence cut = DecodeUtf8Sequence("\xE2\x82");
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.length, 2u);
    const Utf8Sequence bad = DecodeUtf8Sequence("\xE2" "A");
    EXPECT_FALSE(bad.valid);
    EXPECT_FALSE(bad.truncated);
    EXPECT_EQ(bad.length, 1u);
}

// Latin-1 maps each byte to the code unit of the same value. A character above U+00FF has no byte
// of its own and is replaced, as the second expectation shows.
TEST(PStringConversions, Latin1IsByteForByte) {
    EXPECT_EQ(Latin1ToWide("\xE9\x41").str(), std::u16string(u"\u00e9A"));
    EXPECT_EQ(WideToLatin1(u"\u0141A").str(), std::string("\x41\x41"));
}

// InsertAt puts the value before the element at that index. RemoveAt with an index past the end
// leaves the array alone, so the count stays 3.
TEST(PArrayTest, InsertRemoveFind) {
    PByteArray a{1, 2, 3};
    a.InsertAt(1, 9);
    EXPECT_EQ(a, (PByteArray{1, 9, 2, 3}));
    a.RemoveAt(0);
    EXPECT_EQ(a.Find(3), 2);
    EXPECT_EQ(a.Find(7), -1);
    a.RemoveAt(10);
    EXPECT_EQ(a.Count(), 3u);
}

}  // namespace
