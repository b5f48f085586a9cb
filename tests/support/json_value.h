// A small strict JSON reader for checking the --json output of commands:
// the whole text must be one valid value (RFC 8259), strings valid UTF-8.
// Numbers are kept as doubles, which holds every u32 exactly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Declared ahead so JsonValue can hold a vector of members; std::vector accepts an incomplete
// element type in a member declaration, and JsonMember is complete before any vector operation
// runs.
struct JsonMember;

// One parsed node; only the fields that match kind are set by the reader and the rest keep their
// defaults, so a null leaves everything at its initial values.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<JsonValue> items;
    // Duplicate keys are all kept as separate entries, and lookups return the first one.
    std::vector<JsonMember> members;  // in order

    // Member by key; a Null value when absent or not an object.
    const JsonValue& operator[](std::string_view key) const;
    bool Has(std::string_view key) const;
    // Precondition: number is a non-negative whole value within uint64_t range; the cast truncates
    // toward zero, e.g. 42.0 gives 42.
    uint64_t U() const { return static_cast<uint64_t>(number); }
};

struct JsonMember {
    std::string first;  // the key
    JsonValue second;
};

// Linear search, first matching key wins; arrays and scalars have no members, so they fall through
// to kNull, a function-local static whose reference stays valid for the whole program.
inline const JsonValue& JsonValue::operator[](std::string_view key) const {
    static const JsonValue kNull;
    for (const JsonMember& m : members)
        if (m.first == key) return m.second;
    return kNull;
}

// Tells an absent key apart from a key whose value is null, which operator[] cannot do.
inline bool JsonValue::Has(std::string_view key) const {
    for (const JsonMember& m : members)
        if (m.first == key) return true;
    return false;
}

class JsonReader {
public:
    // nullopt for anything but exactly one valid value (surrounding blanks allowed).
    static std::optional<JsonValue> Parse(std::string_view text) {
        JsonReader r(text);
        JsonValue v;
        r.Blank();
        if (!r.Value(v, 0)) return std::nullopt;
        r.Blank();
        // Text left after the value and its blanks rejects the whole input, e.g. "1 2" reads 1 and
        // then stops at '2'.
        if (r.m_At != r.m_Text.size()) return std::nullopt;
        return v;
    }

private:
    // Bounds the recursion: the top value is depth 0 and each container passes depth + 1 to its
    // children, so 65 nested brackets still parse and 66 fail.
    static constexpr int kMaxDepth = 64;
    explicit JsonReader(std::string_view text) : m_Text(text) {}

    void Blank() {
        while (m_At < m_Text.size() && (m_Text[m_At] == ' ' || m_Text[m_At] == '\t' || m_Text[m_At] == '\n' ||
                                        m_Text[m_At] == '\r'))
            ++m_At;
    }
    // Advances only on a full match; substr clamps at the end of the text, so a short tail such as
    // "tr" compares unequal.
    bool Literal(std::string_view word) {
        if (m_Text.substr(m_At, word.size()) != word) return false;
        m_At += word.size();
        return true;
    }
    // Relies on v being freshly constructed, since a null returns without touching it; a word such
    // as "trueX" consumes "true" and leaves the caller to fail at 'X'.
    bool Value(JsonValue& v, int depth) {
        if (depth > kMaxDepth || m_At >= m_Text.size()) return false;
        const char c = m_Text[m_At];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v.kind = JsonValue::Kind::String;
            return String(v.text);
        }
        if (Literal("true")) {
            v.kind = JsonValue::Kind::Bool;
            v.boolean = true;
            return true;
        }
        if (Literal("false")) {
            v.kind = JsonValue::Kind::Bool;
            return true;
        }
        if (Literal("null")) return true;
        return Number(v);
    }
    // Entered with m_At on '{'; the empty object is handled before the loop, so "{}" passes while
    // "{,}" and a trailing comma fail because the loop requires a quote next.
    bool Object(JsonValue& v, int depth) {
        v.kind = JsonValue::Kind::Object;
        ++m_At;
        Blank();
        if (m_At < m_Text.size() && m_Text[m_At] == '}') return ++m_At, true;
        for (;;) {
            Blank();
            std::string key;
            // The quote is checked here because String skips its first character without looking
            // at it.
            if (m_At >= m_Text.size() || m_Text[m_At] != '"' || !String(key)) return false;
            Blank();
            if (m_At >= m_Text.size() || m_Text[m_At] != ':') return false;
            ++m_At;
            Blank();
            JsonValue member;
            if (!Value(member, depth + 1)) return false;
            // Duplicates are appended, not merged, and members keep source order.
            v.members.push_back(JsonMember{std::move(key), std::move(member)});
            Blank();
            if (m_At >= m_Text.size()) return false;
            if (m_Text[m_At] == '}') return ++m_At, true;
            if (m_Text[m_At++] != ',') return false;
        }
    }
    // Same shape as Object; "[1,]" fails because Value finds no value starting at ']'.
    bool Array(JsonValue& v, int depth) {
        v.kind = JsonValue::Kind::Array;
        ++m_At;
        Blank();
        if (m_At < m_Text.size() && m_Text[m_At] == ']') return ++m_At, true;
        for (;;) {
            Blank();
            JsonValue item;
            if (!Value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            Blank();
            if (m_At >= m_Text.size()) return false;
            if (m_Text[m_At] == ']') return ++m_At, true;
            if (m_Text[m_At++] != ',') return false;
        }
    }
    // Grammar: an optional minus, then a lone 0 or a run of digits; "01" takes only the 0, so the
    // caller then fails at '1', and "-", "1." and "1e" are rejected.
    bool Number(JsonValue& v) {
        const size_t start = m_At;
        if (m_At < m_Text.size() && m_Text[m_At] == '-') ++m_At;
        auto digits = [&] {
            const size_t from = m_At;
            while (m_At < m_Text.size() && m_Text[m_At] >= '0' && m_Text[m_At] <= '9') ++m_At;
            return m_At > from;
        };
        if (m_At < m_Text.size() && m_Text[m_At] == '0')
            ++m_At;
        else if (!digits())
            return false;
        // The comma operator steps past the '.' before requiring at least one fraction digit.
        if (m_At < m_Text.size() && m_Text[m_At] == '.' && (++m_At, !digits())) return false;
        if (m_At < m_Text.size() && (m_Text[m_At] == 'e' || m_Text[m_At] == 'E')) {
            ++m_At;
            if (m_At < m_Text.size() && (m_Text[m_At] == '+' || m_Text[m_At] == '-')) ++m_At;
            if (!digits()) return false;
        }
        v.kind = JsonValue::Kind::Number;
        // The slice is copied into a std::string because std::stod needs a terminated string; an
        // exponent beyond double range, such as 1e400, makes std::stod throw std::out_of_range
        // rather than return false.
        v.number = std::stod(std::string(m_Text.substr(start, m_At - start)));
        return true;
    }
    // Standard UTF-8 encoding of one code point; e.g. 0xB0 is below 0x800, so it becomes 0xC0|0x02
    // = 0xC2 followed by 0x80|0x30 = 0xB0.
    static void PutUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Reads exactly four hex digits of either case; the length check comes first, so it never
    // reads past the end.
    bool Hex4(uint32_t* value) {
        if (m_Text.size() - m_At < 4) return false;
        *value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_Text[m_At++];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            *value = *value * 16 + static_cast<uint32_t>(d);
        }
        return true;
    }
    // Entered on the opening quote; decoded bytes are appended to out, which is not cleared first.
    bool String(std::string& out) {
        ++m_At;  // the opening quote
        while (m_At < m_Text.size()) {
            const auto c = static_cast<unsigned char>(m_Text[m_At]);
            if (c == '"') return ++m_At, true;
            // Raw control characters must be escaped in JSON.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (++m_At >= m_Text.size()) return false;
                const char e = m_Text[m_At++];
                switch (e) {
                    case '"': out += '"'; break;
                    case '\\': out += '\\'; break;
                    case '/': out += '/'; break;
                    case 'b': out += '\b'; break;
                    case 'f': out += '\f'; break;
                    case 'n': out += '\n'; break;
                    case 'r': out += '\r'; break;
                    case 't': out += '\t'; break;
                    case 'u': {
                        uint32_t cp = 0;
                        if (!Hex4(&cp)) return false;
                        if (cp >= 0xD800 && cp < 0xDC00) {
                            uint32_t low = 0;
                            if (!Literal("\\u") || !Hex4(&low) || low < 0xDC00 || low > 0xDFFF) return false;
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else if (cp >= 0xDC00 && cp < 0xE000) {
                            return false;
                        }
                        PutUtf8(out, cp);
                        break;
                    }
                    default: return false;
                }
                continue;
            }
            // A UTF-8 sequence, checked strictly.
            const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            // The lead byte fixes the length; bytes 0x80 to 0xBF and 0xF8 and above give 0 and are
            // rejected, and 0xC0 and 0xC1 are refused as two-byte leads.
            if (length == 0 || m_Text.size() - m_At < length || (length == 2 && c < 0xC2)) return false;
            for (size_t i = 1; i < length; ++i)
                if ((static_cast<unsigned char>(m_Text[m_At + i]) & 0xC0) != 0x80) return false;
            // Valid sequences are copied through unchanged.
            out.append(m_Text.substr(m_At, length));
            m_At += length;
        }
        // The text ended before the closing quote.
        return false;
    }

    // A view only; the text must outlive the reader, which Parse guarantees by keeping it local.
    // m_At is the cursor and never passes m_Text.size().
    std::string_view m_Text;
    size_t m_At = 0;
};
