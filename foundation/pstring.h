// PString (UTF-16) and PNarrowString (8-bit), the string types of every layer.
//
// Storage is std::u16string / std::string: the small-string buffer gives the
// "empty strings allocate nothing" behaviour, and the standard library's
// growth covers the reserve rules.  What other layers depend on exactly are
// the results for absent text of the parsing operations (AfterFirst,
// BeforeLastChar...), listed with each operation below, and the conversions
// WideToUtf8 / Utf8ToWide, which work per 16-bit code unit.
//
// A `const char*` converts implicitly to PString as UTF-8, so ASCII literals
// can be used wherever a PString is expected.
#pragma once

#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "foundation/format.h"

using PChar = char16_t;

class PNarrowString {
public:
    PNarrowString() = default;
    PNarrowString(const char* s) : m_Text(s ? s : "") {}
    PNarrowString(const char* s, size_t n) : m_Text(s, n) {}
    PNarrowString(std::string s) : m_Text(std::move(s)) {}
    PNarrowString(std::string_view s) : m_Text(s) {}

    const char* c_str() const { return m_Text.c_str(); }
    const char* GetBuffer() const { return m_Text.c_str(); }
    char* data() { return m_Text.data(); }
    uint32_t Length() const { return static_cast<uint32_t>(m_Text.size()); }
    bool IsEmpty() const { return m_Text.empty(); }
    void Clear() { m_Text.clear(); }
    char operator[](size_t i) const { return m_Text[i]; }

    PNarrowString& Append(const char* s, size_t n) { m_Text.append(s, n); return *this; }
    PNarrowString& operator+=(const PNarrowString& s) { m_Text += s.m_Text; return *this; }
    PNarrowString& operator+=(char c) { m_Text += c; return *this; }
    friend PNarrowString operator+(PNarrowString a, const PNarrowString& b) { return a += b; }
    bool operator==(const PNarrowString& o) const { return m_Text == o.m_Text; }
    bool operator==(const char* o) const { return m_Text == (o ? o : ""); }
    auto operator<=>(const PNarrowString& o) const { return m_Text <=> o.m_Text; }

    template <typename... Args>
    PNarrowString& Format(std::string_view format, const Args&... args);

    const std::string& str() const { return m_Text; }
    std::string& str() { return m_Text; }
    std::string_view view() const { return m_Text; }

private:
    std::string m_Text;
};

class PString {
public:
    PString() = default;
    PString(const PChar* s) : m_Text(s ? s : u"") {}
    PString(const PChar* s, size_t n) : m_Text(s, n) {}
    PString(std::u16string s) : m_Text(std::move(s)) {}
    PString(std::u16string_view s) : m_Text(s) {}
    PString(const char* utf8);  // UTF-8 (ASCII literals in practice)
    PString(const std::string& utf8);
    PString(const PNarrowString& utf8);
    PString(PChar c, size_t count) : m_Text(count, c) {}

    // Capacity grows by the needed length plus this many extra characters.
    void SetGrowBy(uint32_t n) { m_GrowBy = n; }

    const PChar* c_str() const { return m_Text.c_str(); }
    const PChar* GetBuffer() const { return m_Text.c_str(); }
    uint32_t Length() const { return static_cast<uint32_t>(m_Text.size()); }
    bool IsEmpty() const { return m_Text.empty(); }
    void Clear() { m_Text.clear(); }
    PChar operator[](size_t i) const { return m_Text[i]; }
    PChar GetAt(size_t i) const { return i < m_Text.size() ? m_Text[i] : 0; }
    void SetAt(size_t i, PChar c) { if (i < m_Text.size()) m_Text[i] = c; }

    PString& Append(const PString& s);
    PString& Append(const PChar* s, size_t n);
    PString& AppendChar(PChar c);
    PString& operator+=(const PString& s) { return Append(s); }
    PString& operator+=(PChar c) { return AppendChar(c); }
    PString& operator+=(const char* s) { return Append(PString(s)); }
    friend PString operator+(PString a, const PString& b) { return a += b; }
    friend PString operator+(PString a, const char* b) { return a += b; }
    friend PString operator+(PString a, PChar b) { return a += b; }

    bool operator==(const PString& o) const { return m_Text == o.m_Text; }
    bool operator==(const PChar* o) const { return m_Text == (o ? o : u""); }
    bool operator==(const char* o) const { return *this == PString(o); }
    auto operator<=>(const PString& o) const { return m_Text <=> o.m_Text; }

    // ---- parsing operations: absent text as each comment says ----
    bool StartsWith(const PString& text) const;  // false for an empty text
    bool EndsWith(const PString& text) const;    // false for an empty text
    bool StartsWithChar(PChar c) const;
    bool EndsWithChar(PChar c) const;
    int Find(const PString& text, int start = 0) const;  // -1 when absent
    int FindChar(PChar c, int start = 0) const;          // -1 when absent
    int FindAnyOf(const PString& set) const;             // -1 when absent
    int ReverseFind(const PString& text) const;          // -1 when absent
    int ReverseFindChar(PChar c) const;                  // -1 when absent
    PString AfterFirst(const PString& text) const;   // empty when absent
    PString AfterFirstChar(PChar c) const;           // empty when absent
    PString BeforeFirst(const PString& text) const;  // whole string when absent
    PString BeforeFirstChar(PChar c) const;          // whole string when absent
    PString AfterLastChar(PChar c) const;            // whole string when absent
    PString BeforeLastChar(PChar c) const;           // empty when absent or at 0
    PString BeforeLast(const PString& text) const;   // empty when absent or at 0
    PString Left(uint32_t n) const;
    PString Right(uint32_t n) const;
    PString Mid(uint32_t start, uint32_t n = UINT32_MAX) const;
    PString& RemoveLeft(uint32_t n);
    PString& RemoveRight(uint32_t n);
    PString& Truncate(uint32_t n);
    PString& TrimLeft(const PString& set = u" \t\r\n");
    PString& TrimRight(const PString& set = u" \t\r\n");
    PString& Trim(const PString& set = u" \t\r\n");
    PString& Replace(const PString& oldText, const PString& newText);
    int Compare(const PString& text) const;        // -1, 0, 1 by code unit
    int CompareNoCase(const PString& text) const;  // -1, 0, 1, case folded per code unit
    bool EqualsNoCase(const PString& text) const { return CompareNoCase(text) == 0; }
    PString& ToUpper();
    PString& ToLower();
    PString Upper() const { PString s(*this); return s.ToUpper(); }
    PString Lower() const { PString s(*this); return s.ToLower(); }

    // C library conversions of the leading number (after white space).
    // *failed, when given, reports a missing number or an overflow.
    int ToInt(bool* failed = nullptr) const;
    long ToLong(int base = 10, bool* failed = nullptr) const;
    unsigned long ToULong(int base = 10, bool* failed = nullptr) const;

    // Replaces the content with the printf-style formatting.
    template <typename... Args>
    PString& Format(std::u16string_view format, const Args&... args) {
        m_Text = pfmt::Wide(format, args...);
        return *this;
    }
    template <typename... Args>
    PString& Format(std::string_view format, const Args&... args) {
        m_Text = pfmt::Wide(format, args...);
        return *this;
    }
    template <typename... Args>
    PString& AppendFormat(std::string_view format, const Args&... args) {
        m_Text += pfmt::Wide(format, args...);
        return *this;
    }
    template <typename... Args>
    static PString Printf(std::string_view format, const Args&... args) {
        return PString(pfmt::Wide(format, args...));
    }
    template <typename... Args>
    static PString Printf(std::u16string_view format, const Args&... args) {
        return PString(pfmt::Wide(format, args...));
    }
    // A translated format (Tr(...)) is a PString.
    template <typename F, typename... Args>
        requires std::same_as<F, PString>
    static PString Printf(const F& format, const Args&... args) {
        return PString(pfmt::Wide(format.view(), args...));
    }

    PNarrowString ToUtf8() const;
    std::string ToStdString() const;  // UTF-8

    const std::u16string& str() const { return m_Text; }
    std::u16string& str() { return m_Text; }
    std::u16string_view view() const { return m_Text; }

private:
    void Reserve(size_t needed);

    std::u16string m_Text;
    uint32_t m_GrowBy = 0;
};

// Each 16-bit code unit is encoded on its own (a surrogate pair becomes two
// three-byte sequences).
PNarrowString WideToUtf8(const PChar* wide);
PNarrowString WideToUtf8(std::u16string_view wide);

// One sequence at the front of UTF-8 text, as Utf8ToWide reads it.
struct Utf8Sequence {
    char32_t codePoint = 0;  // U+FFFD for a bad sequence
    uint32_t length = 0;     // bytes it takes: at least 1 for non-empty text
    bool valid = false;      // false: `length` bytes that stand for one U+FFFD
    bool truncated = false;  // bad only because the text ended inside it
};
// A bad sequence is the longest start of one that could still have been
// valid (the "maximal subpart"), so a byte that cannot continue it - an
// ASCII byte above all - is never swallowed: it starts the next sequence.
// Encoded surrogates (ED A0..BF xx) are taken as valid, because WideToUtf8
// writes a surrogate pair that way and its files must read back unchanged.
// Empty text gives length 0.
Utf8Sequence DecodeUtf8Sequence(std::string_view text);
// UTF-8 text that arrives in pieces (a file read chunk by chunk, a stream
// written in parts): Feed hands each sequence to `each(sequence, bytes)`,
// holding back one cut by the end of a piece until the next completes it,
// so the sequences are the same wherever the pieces were cut.
class Utf8PieceDecoder {
public:
    template <typename Each>
    void Feed(std::string_view piece, Each&& each) {
        std::string joined;
        if (!m_Held.empty()) {
            joined = std::move(m_Held);
            m_Held.clear();
            joined.append(piece);
            piece = joined;
        }
        while (!piece.empty()) {
            const Utf8Sequence seq = DecodeUtf8Sequence(piece);
            if (seq.truncated) {
                m_Held.assign(piece);
                return;
            }
            each(seq, piece.substr(0, seq.length));
            piece.remove_prefix(seq.length);
        }
    }
    // At the end of the stream: the start of a sequence it never completed.
    std::string TakeHeld() { return std::exchange(m_Held, std::string()); }

private:
    std::string m_Held;
};

// Valid UTF-8 is decoded exactly (four-byte sequences become surrogate
// pairs); every bad sequence becomes one U+FFFD.
PString Utf8ToWide(const char* utf8);
PString Utf8ToWide(std::string_view utf8);
PString Latin1ToWide(const char* latin1);
PString Latin1ToWide(std::string_view latin1);
PNarrowString WideToLatin1(const PChar* wide);
PNarrowString WideToLatin1(std::u16string_view wide);

template <typename... Args>
PNarrowString& PNarrowString::Format(std::string_view format, const Args&... args) {
    m_Text = WideToUtf8(pfmt::Wide(format, args...)).str();
    return *this;
}

// UTF-8 on a stream (test failure messages, logs).
std::ostream& operator<<(std::ostream& os, const PString& s);
std::ostream& operator<<(std::ostream& os, const PNarrowString& s);
