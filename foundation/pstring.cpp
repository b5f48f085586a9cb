// PString operations and the UTF-8 / Latin-1 conversions.
#include "foundation/pstring.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cwctype>
#include <ostream>

// The narrow constructors decode their argument as UTF-8 through Utf8ToWide, so a bad sequence
// becomes U+FFFD; a null pointer gives an empty string.
PString::PString(const char* utf8) : m_Text(Utf8ToWide(utf8 ? std::string_view(utf8) : std::string_view()).m_Text) {}
PString::PString(const std::string& utf8) : m_Text(Utf8ToWide(std::string_view(utf8)).m_Text) {}
PString::PString(const PNarrowString& utf8) : m_Text(Utf8ToWide(utf8.view()).m_Text) {}

// Capacity changes only when `needed` exceeds it, and then it jumps to needed + 16 + m_GrowBy; for
// example, needed 100 with a grow-by of 0 reserves 116.
void PString::Reserve(size_t needed) {
    if (needed > m_Text.capacity()) m_Text.reserve(needed + 16 + m_GrowBy);
}

PString& PString::Append(const PString& s) {
    Reserve(m_Text.size() + s.m_Text.size());
    m_Text += s.m_Text;
    return *this;
}

// A null pointer or a zero count leaves the string unchanged.
PString& PString::Append(const PChar* s, size_t n) {
    if (!s || n == 0) return *this;
    Reserve(m_Text.size() + n);
    m_Text.append(s, n);
    return *this;
}

PString& PString::AppendChar(PChar c) {
    Reserve(m_Text.size() + 1);
    m_Text.push_back(c);
    return *this;
}

bool PString::StartsWith(const PString& text) const {
    // An empty text is reported as not found, although every string trivially starts with it.
    if (text.IsEmpty()) return false;
    return m_Text.size() >= text.m_Text.size() && m_Text.compare(0, text.m_Text.size(), text.m_Text) == 0;
}

bool PString::EndsWith(const PString& text) const {
    if (text.IsEmpty()) return false;
    // Only the last occurrence can end at the end of the string; for example, "abab" with "ab"
    // gives rfind 2, and 2 + 2 == 4, so the result is true.
    size_t pos = m_Text.rfind(text.m_Text);
    return pos != std::u16string::npos && pos + text.m_Text.size() == m_Text.size();
}

bool PString::StartsWithChar(PChar c) const { return !m_Text.empty() && m_Text.front() == c; }
bool PString::EndsWithChar(PChar c) const { return !m_Text.empty() && m_Text.back() == c; }

static int ToIndex(size_t pos) { return pos == std::u16string::npos ? -1 : static_cast<int>(pos); }

// A negative start is clamped to 0; std::find returns npos, and so -1, when start is past the end.
int PString::Find(const PString& text, int start) const {
    if (start < 0) start = 0;
    return ToIndex(m_Text.find(text.m_Text, static_cast<size_t>(start)));
}

int PString::FindChar(PChar c, int start) const {
    if (start < 0) start = 0;
    return ToIndex(m_Text.find(c, static_cast<size_t>(start)));
}

int PString::FindAnyOf(const PString& set) const {
    if (set.IsEmpty()) return -1;
    return ToIndex(m_Text.find_first_of(set.m_Text));
}

int PString::ReverseFind(const PString& text) const {
    if (text.IsEmpty()) return -1;
    return ToIndex(m_Text.rfind(text.m_Text));
}

int PString::ReverseFindChar(PChar c) const { return ToIndex(m_Text.rfind(c)); }

// The result is the text after the end of the first match; for example, "key=value" with "=" gives
// "value".
PString PString::AfterFirst(const PString& text) const {
    int i = text.IsEmpty() ? -1 : Find(text);
    return i < 0 ? PString() : PString(m_Text.substr(static_cast<size_t>(i) + text.Length()));
}

PString PString::AfterFirstChar(PChar c) const {
    int i = FindChar(c);
    return i < 0 ? PString() : PString(m_Text.substr(static_cast<size_t>(i) + 1));
}

PString PString::BeforeFirst(const PString& text) const {
    int i = text.IsEmpty() ? -1 : Find(text);
    return i < 0 ? *this : PString(m_Text.substr(0, static_cast<size_t>(i)));
}

PString PString::BeforeFirstChar(PChar c) const {
    int i = FindChar(c);
    return i < 0 ? *this : PString(m_Text.substr(0, static_cast<size_t>(i)));
}

PString PString::AfterLastChar(PChar c) const {
    int i = ReverseFindChar(c);
    return i < 0 ? *this : PString(m_Text.substr(static_cast<size_t>(i) + 1));
}

PString PString::BeforeLastChar(PChar c) const {
    int i = ReverseFindChar(c);
    // An index of 0 counts as absent too; for example, "/dir" with '/' gives empty, while "a/b/c"
    // gives "a/b".
    return i <= 0 ? PString() : PString(m_Text.substr(0, static_cast<size_t>(i)));
}

PString PString::BeforeLast(const PString& text) const {
    int i = ReverseFind(text);
    return i <= 0 ? PString() : PString(m_Text.substr(0, static_cast<size_t>(i)));
}

// Left and Right clamp n to the length, so an oversized n returns the whole string.
PString PString::Left(uint32_t n) const { return PString(m_Text.substr(0, std::min<size_t>(n, m_Text.size()))); }

PString PString::Right(uint32_t n) const {
    size_t k = std::min<size_t>(n, m_Text.size());
    return PString(m_Text.substr(m_Text.size() - k));
}

PString PString::Mid(uint32_t start, uint32_t n) const {
    // A start at or past the end gives empty; the default n of UINT32_MAX is clamped to the rest
    // of the string.
    if (start >= m_Text.size()) return PString();
    return PString(m_Text.substr(start, std::min<size_t>(n, m_Text.size() - start)));
}

PString& PString::RemoveLeft(uint32_t n) {
    m_Text.erase(0, std::min<size_t>(n, m_Text.size()));
    return *this;
}

PString& PString::RemoveRight(uint32_t n) {
    // Removing more characters than the string holds leaves it empty.
    m_Text.resize(m_Text.size() - std::min<size_t>(n, m_Text.size()));
    return *this;
}

PString& PString::Truncate(uint32_t n) {
    // Truncate only shortens; an n at or above the length does nothing.
    if (n < m_Text.size()) m_Text.resize(n);
    return *this;
}

PString& PString::TrimLeft(const PString& set) {
    // When every character is in the set, npos erases the whole string; an empty set trims
    // nothing.
    size_t i = m_Text.find_first_not_of(set.m_Text);
    m_Text.erase(0, i == std::u16string::npos ? m_Text.size() : i);
    return *this;
}

PString& PString::TrimRight(const PString& set) {
    size_t i = m_Text.find_last_not_of(set.m_Text);
    // npos means every character is in the set, so the string becomes empty.
    m_Text.resize(i == std::u16string::npos ? 0 : i + 1);
    return *this;
}

PString& PString::Trim(const PString& set) {
    TrimRight(set);
    return TrimLeft(set);
}

// Matches are replaced left to right without overlap, and the search resumes in the source after
// each match, so inserted text is never searched again; for example, "aaa" with "aa" replaced by
// "b" gives "ba".
PString& PString::Replace(const PString& oldText, const PString& newText) {
    if (oldText.IsEmpty()) return *this;
    std::u16string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = m_Text.find(oldText.m_Text, pos);
        if (hit == std::u16string::npos) break;
        out.append(m_Text, pos, hit - pos);
        out += newText.m_Text;
        pos = hit + oldText.m_Text.size();
    }
    // oldText is not empty, so any hit moves pos past 0; pos still 0 means no match, and the
    // string is kept as it is.
    if (pos == 0) return *this;
    out.append(m_Text, pos, std::u16string::npos);
    m_Text = std::move(out);
    return *this;
}

int PString::Compare(const PString& text) const {
    // std::u16string::compare may return any sign-carrying value, so it is reduced to -1, 0 or 1.
    int c = m_Text.compare(text.m_Text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Case folding uses towlower on each 16-bit code unit, so the result follows the current C locale
// and never changes the length.
static PChar FoldCase(PChar c) { return static_cast<PChar>(std::towlower(static_cast<wint_t>(c))); }

// Folded units are compared up to the shorter length, and then the shorter string sorts first; for
// example, "AB" against "abc" gives -1.
int PString::CompareNoCase(const PString& text) const {
    size_t n = std::min(m_Text.size(), text.m_Text.size());
    for (size_t i = 0; i < n; ++i) {
        PChar a = FoldCase(m_Text[i]);
        PChar b = FoldCase(text.m_Text[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    if (m_Text.size() == text.m_Text.size()) return 0;
    return m_Text.size() < text.m_Text.size() ? -1 : 1;
}

PString& PString::ToUpper() {
    for (auto& c : m_Text) c = static_cast<PChar>(std::towupper(static_cast<wint_t>(c)));
    return *this;
}

PString& PString::ToLower() {
    for (auto& c : m_Text) c = FoldCase(c);
    return *this;
}

namespace {
// The C library conversions work on narrow text; only the leading ASCII part
// can hold a number, so the rest is cut off.
std::string LeadingAscii(const std::u16string& s) {
    // Copying stops at the first NUL or non-ASCII unit; for example, "12é3" gives "12".
    std::string out;
    for (PChar c : s) {
        if (c == 0 || c >= 0x80) break;
        out.push_back(static_cast<char>(c));
    }
    return out;
}
}  // namespace

long PString::ToLong(int base, bool* failed) const {
    std::string s = LeadingAscii(m_Text);
    char* end = nullptr;
    // errno is cleared first so that an ERANGE left over from an earlier call is not reported as
    // an overflow here.
    errno = 0;
    long v = std::strtol(s.c_str(), &end, base);
    // The call fails when no digits were consumed or the value overflowed, in which case strtol
    // returns LONG_MAX or LONG_MIN; trailing text is not a failure, so "12abc" gives 12.
    if (failed) *failed = end == s.c_str() || errno == ERANGE;
    return v;
}

unsigned long PString::ToULong(int base, bool* failed) const {
    std::string s = LeadingAscii(m_Text);
    char* end = nullptr;
    errno = 0;
    // strtoul accepts a leading minus sign and negates the value, so "-1" gives ULONG_MAX without
    // a failure.
    unsigned long v = std::strtoul(s.c_str(), &end, base);
    if (failed) *failed = end == s.c_str() || errno == ERANGE;
    return v;
}

int PString::ToInt(bool* failed) const {
    bool bad = false;
    long v = ToLong(10, &bad);
    // Where long is wider than int, values outside the int range are clamped; for example,
    // "3000000000" gives INT_MAX with *failed set.
    if (v > INT_MAX || v < INT_MIN) {
        bad = true;
        v = v > 0 ? INT_MAX : INT_MIN;
    }
    if (failed) *failed = bad;
    return static_cast<int>(v);
}

PNarrowString PString::ToUtf8() const { return WideToUtf8(view()); }
std::string PString::ToStdString() const { return WideToUtf8(view()).str(); }

// Each unit takes one to three bytes: U+00E9 becomes C3 A9, and each surrogate half becomes a
// three-byte ED sequence. The reserve is only a lower bound on the output size.
PNarrowString WideToUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (PChar c : wide) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return PNarrowString(std::move(out));
}

PNarrowString WideToUtf8(const PChar* wide) {
    return WideToUtf8(wide ? std::u16string_view(wide) : std::u16string_view());
}

Utf8Sequence DecodeUtf8Sequence(std::string_view text) {
    Utf8Sequence seq;
    if (text.empty()) return seq;
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    seq.length = 1;
    if (lead < 0x80) {
        seq.codePoint = lead;
        seq.valid = true;
        return seq;
    }
    // Any early return from here on yields U+FFFD with length 1, unless continuation bytes have
    // already raised the length.
    seq.codePoint = 0xFFFD;
    // Continuation count and the allowed range of the second byte, which
    // rules out overlong forms and values above U+10FFFF.
    size_t more = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value = 0;
    // C0 and C1 would only start overlong two-byte forms, so two-byte leads begin at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        more = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        more = 2;
        value = lead & 0x0F;
        // E0 followed by 80..9F would be overlong; ED is not restricted, so encoded surrogates
        // pass.
        if (lead == 0xE0) low = 0xA0;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        more = 3;
        value = lead & 0x07;
        // F0 needs 90 or above to avoid an overlong form, and F4 stops at 8F so the value never
        // exceeds U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return seq;  // a continuation byte, C0, C1 or F5..FF: never a lead
    }
    for (size_t k = 1; k <= more; ++k) {
        if (k >= text.size()) {
            // The text ended inside the sequence; length covers only the bytes taken so far.
            seq.truncated = true;
            return seq;
        }
        const unsigned char c = byte(k);
        if (c < low || c > high) return seq;  // c is not taken: it starts the next sequence
        value = (value << 6) | (c & 0x3F);
        // The length grows with each accepted byte, so for E2 82 41 the bad sequence has length 2
        // and 41 decodes next as 'A'.
        seq.length = static_cast<uint32_t>(k + 1);
        // Only the second byte has a narrowed range; the later bytes accept any of 80..BF.
        low = 0x80;
        high = 0xBF;
    }
    seq.codePoint = value;
    seq.valid = true;
    return seq;
}

PString Utf8ToWide(std::string_view utf8) {
    std::u16string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        const Utf8Sequence seq = DecodeUtf8Sequence(utf8);
        // Each step removes at least one byte, because the text is not empty, so the loop always
        // ends.
        utf8.remove_prefix(seq.length);
        const char32_t cp = seq.codePoint;
        // Encoded surrogates decode below 0x10000 and come back as the same unit, so WideToUtf8
        // output reads back unchanged.
        if (cp < 0x10000) {
            out.push_back(static_cast<PChar>(cp));
        } else {
            // For U+1F600: cp - 0x10000 = 0xF600; 0xF600 >> 10 = 0x3D gives D83D, and 0xF600 &
            // 0x3FF = 0x200 gives DE00.
            out.push_back(static_cast<PChar>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<PChar>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return PString(std::move(out));
}

PString Utf8ToWide(const char* utf8) { return Utf8ToWide(utf8 ? std::string_view(utf8) : std::string_view()); }

PString Latin1ToWide(std::string_view latin1) {
    std::u16string out;
    out.reserve(latin1.size());
    // Each byte is widened through unsigned char, so bytes 80..FF become U+0080..U+00FF.
    for (char c : latin1) out.push_back(static_cast<unsigned char>(c));
    return PString(std::move(out));
}

PString Latin1ToWide(const char* latin1) { return Latin1ToWide(latin1 ? std::string_view(latin1) : std::string_view()); }

PNarrowString WideToLatin1(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    // Only the low 8 bits are kept; for example, U+20AC becomes 0xAC.
    for (PChar c : wide) out.push_back(static_cast<char>(c & 0xFF));
    return PNarrowString(std::move(out));
}

PNarrowString WideToLatin1(const PChar* wide) {
    return WideToLatin1(wide ? std::u16string_view(wide) : std::u16string_view());
}

// Streams receive the UTF-8 form.
std::ostream& operator<<(std::ostream& os, const PString& s) { return os << s.ToStdString(); }
std::ostream& operator<<(std::ostream& os, const PNarrowString& s) { return os << s.str(); }
