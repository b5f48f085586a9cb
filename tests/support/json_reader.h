// A small strict JSON reader for tests: parses one value (RFC 8259 grammar,
// nothing after it but white space) into a tree, so a test can check that a
// --json run printed exactly one well-formed object and look at its fields.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One node of the parsed tree: `kind` says which field holds the value, and the other fields keep
// their defaults, so a parsed `false` is kind Bool with `boolean` still false and a parsed `null`
// is a node left as constructed.
struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string text;  // String: the decoded UTF-8 text
    std::vector<JsonValue> items;
    // Object appends every member without looking for its name, so duplicate names stay here as
    // separate entries.
    std::vector<std::pair<std::string, JsonValue>> members;  // in order, as written

    bool IsObject() const { return kind == Kind::Object; }
    // The member named `key`, or nullptr.
    const JsonValue* Find(const std::string& key) const {
        // A front-to-back scan, so when a name is written twice the first one wins.
        for (const auto& [name, value] : members)
            if (name == key) return &value;
        return nullptr;
    }
    // Every member name of every object in this tree.
    void CollectKeys(std::vector<std::string>& keys) const {
        // Depth first: a member's name goes in before any names nested inside its value.
        for (const auto& [name, value] : members) {
            keys.push_back(name);
            value.CollectKeys(keys);
        }
        // Arrays are walked too, so objects inside arrays add their names.
        for (const JsonValue& item : items) item.CollectKeys(keys);
    }
};

class JsonReader {
public:
    // True when `text` is exactly one JSON value (surrounded by white space).
    static bool Parse(const std::string& text, JsonValue* out, std::string* error = nullptr) {
        JsonReader r(text);
        JsonValue v;
        // Space runs only once Value has succeeded, and the cursor must then reach the end, so `1
        // x` fails with the cursor at offset 2.
        const bool ok = r.Value(v, 0) && (r.Space(), r.m_At == text.size());
        if (!ok && error) *error = "invalid JSON near offset " + std::to_string(r.m_At);
        // `*out` is assigned only on success; a failed parse leaves it as it was.
        if (ok && out) *out = std::move(v);
        return ok;
    }

private:
    // Bounds the recursion on nested input: depth is 0 for the top value and grows by one per
    // enclosing array or object, so a value inside 65 of them is rejected.
    static constexpr int kMaxDepth = 64;
    // Only a reference to `text` is kept, so the reader must not outlive it; Parse keeps it local.
    explicit JsonReader(const std::string& text) : m_Text(text) {}

    // Only JSON's four white-space characters are skipped.
    void Space() {
        while (m_At < m_Text.size() && (m_Text[m_At] == ' ' || m_Text[m_At] == '\t' || m_Text[m_At] == '\n' ||
                                        m_Text[m_At] == '\r'))
            ++m_At;
    }
    bool Literal(const char* word) {
        const std::string w(word);
        // compare stops at the end of the text, so a cut-off word such as `tru` just fails.
        if (m_Text.compare(m_At, w.size(), w) != 0) return false;
        m_At += w.size();
        return true;
    }
    bool Value(JsonValue& v, int depth) {
        if (depth > kMaxDepth) return false;
        Space();
        if (m_At >= m_Text.size()) return false;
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
        // Anything not matched above is tried as a number; a character that cannot start one fails
        // there.
        return Number(v);
    }
    bool Number(JsonValue& v) {
        const size_t start = m_At;
        if (m_At < m_Text.size() && m_Text[m_At] == '-') ++m_At;
        auto digits = [&] {
            const size_t from = m_At;
            while (m_At < m_Text.size() && m_Text[m_At] >= '0' && m_Text[m_At] <= '9') ++m_At;
            return m_At > from;
        };
        // A leading `0` is the whole integer part, so in `01` only the `0` is read and the `1`
        // left over then fails the end or separator check.
        if (m_At < m_Text.size() && m_Text[m_At] == '0')
            ++m_At;
        else if (!digits())
            return false;
        // After a point at least one digit is required, so `1.` fails.
        if (m_At < m_Text.size() && m_Text[m_At] == '.' && (++m_At, !digits())) return false;
        if (m_At < m_Text.size() && (m_Text[m_At] == 'e' || m_Text[m_At] == 'E')) {
            ++m_At;
            if (m_At < m_Text.size() && (m_Text[m_At] == '+' || m_Text[m_At] == '-')) ++m_At;
            if (!digits()) return false;
        }
        v.kind = JsonValue::Kind::Number;
        // Converts just the checked slice from `start` to the cursor; `-1.5e2` gives -150.
        v.number = std::stod(m_Text.substr(start, m_At - start));
        return true;
    }
    // Standard UTF-8 by range; for example U+00E9 gives 0xC3 0xA9.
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
    // Exactly four hex digits, either case; the cursor moves even when one is bad, but the parse
    // fails then anyway.
    bool Hex4(uint32_t* value) {
        if (m_At + 4 > m_Text.size()) return false;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = m_Text[m_At++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<uint32_t>(h - 'A' + 10);
            else return false;
        }
        *value = v;
        return true;
    }
    bool String(std::string& out) {
        ++m_At;  // the opening quote
        while (m_At < m_Text.size()) {
            const auto c = static_cast<unsigned char>(m_Text[m_At++]);
            if (c == '"') return true;
            // Bytes from 0x80 up fall through to the copy below unchecked.
            if (c < 0x20) return false;  // control characters must be escaped
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (m_At >= m_Text.size()) return false;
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
                        if (!Literal("\\u") || !Hex4(&low) || low < 0xDC00 || low >= 0xE000) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        return false;
                    }
                    PutUtf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
        // The text ended before the closing quote.
        return false;
    }
    bool Array(JsonValue& v, int depth) {
        v.kind = JsonValue::Kind::Array;
        ++m_At;
        Space();
        // An empty array; the bracket is consumed and true returned.
        if (m_At < m_Text.size() && m_Text[m_At] == ']') return ++m_At, true;
        for (;;) {
            JsonValue item;
            if (!Value(item, depth + 1)) return false;
            v.items.push_back(std::move(item));
            Space();
            if (m_At >= m_Text.size()) return false;
            const char c = m_Text[m_At++];
            // After a comma the loop asks Value for another item, so a trailing comma as in `[1,]`
            // fails when `]` is tried as a number.
            if (c == ']') return true;
            if (c != ',') return false;
        }
    }
    bool Object(JsonValue& v, int depth) {
        v.kind = JsonValue::Kind::Object;
        ++m_At;
        Space();
        if (m_At < m_Text.size() && m_Text[m_At] == '}') return ++m_At, true;
        for (;;) {
            Space();
            std::string name;
            // Member names must be strings and are decoded, escapes and all, like string values.
            if (m_At >= m_Text.size() || m_Text[m_At] != '"' || !String(name)) return false;
            Space();
            if (m_At >= m_Text.size() || m_Text[m_At++] != ':') return false;
            JsonValue member;
            if (!Value(member, depth + 1)) return false;
            v.members.emplace_back(std::move(name), std::move(member));
            Space();
            if (m_At >= m_Text.size()) return false;
            const char c = m_Text[m_At++];
            if (c == '}') return true;
            if (c != ',') return false;
        }
    }

    const std::string& m_Text;
    // The read position; it only moves forward, and on failure Parse reports it.
    size_t m_At = 0;
};
