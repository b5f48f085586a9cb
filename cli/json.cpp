/*
 * Escapes text into JSON string literals and merges the ok/error outcome into a command's JSON
 * result. Both UTF-8 and UTF-16 input become UTF-16 code units fed to AppendCodeUnit. That
 * function pairs surrogates and passes each code point to AppendJsonChar for escaping and then to
 * AppendUtf8 for encoding. JsonStringWriter keeps a waiting surrogate and a partial UTF-8 sequence
 * between Append calls, so Finish must follow the last piece. JsonResultWithOutcome works on the
 * text alone, by trimming and checking the outer braces, without parsing the members.
 */
#include "cli/json.h"

#include <cstdio>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Below 0x80 takes one byte, below 0x800 two, below 0x10000 three, and anything higher four; for
// example, U+00E9 gives 0xC3 0xA9.
void AppendUtf8(std::string& out, char32_t cp) {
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

// One character of a string value, escaped as JSON needs or as keeps
// control characters out of the result.
void AppendJsonChar(std::string& out, char32_t cp) {
    switch (cp) {
        case u'"': out += "\\\""; return;
        case u'\\': out += "\\\\"; return;
        case u'\n': out += "\\n"; return;
        case u'\r': out += "\\r"; return;
        case u'\t': out += "\\t"; return;
        default: break;
    }
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(cp));
        out += escaped;
        return;
    }
    AppendUtf8(out, cp);
}

bool IsHighSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Feeds UTF-16 code units; pairs them up, and a surrogate without its pair
// becomes U+FFFD.  `high` carries a high surrogate between calls.
void AppendCodeUnit(std::string& out, char16_t& high, char32_t unit) {
    if (high != 0) {
        if (IsLowSurrogate(unit)) {
            // For example, high 0xD83D with low 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            AppendJsonChar(out, 0x10000 + ((char32_t(high) - 0xD800) << 10) + (unit - 0xDC00));
            high = 0;
            return;
        }
        // The waiting high surrogate has no pair, so it becomes U+FFFD, and the current unit is
        // still handled below.
        AppendJsonChar(out, kReplacement);
        high = 0;
    }
    if (IsHighSurrogate(unit)) {
        high = static_cast<char16_t>(unit);
    } else if (IsLowSurrogate(unit)) {
        AppendJsonChar(out, kReplacement);
    } else {
        AppendJsonChar(out, unit);
    }
}

}  // namespace

std::string JsonStringWriter::Append(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size() + 2);
    m_Decoder.Feed(utf8, [&](const Utf8Sequence& seq, std::string_view) {
        const char32_t cp = seq.codePoint;
        // Code points above 0xFFFF are split into a surrogate pair and rejoined by AppendCodeUnit,
        // so both input kinds share one path; a decoded value in the surrogate range is handled
        // like a lone UTF-16 unit.
        if (cp >= 0x10000) {
            AppendCodeUnit(out, m_HighSurrogate, 0xD800 + ((cp - 0x10000) >> 10));
            AppendCodeUnit(out, m_HighSurrogate, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            AppendCodeUnit(out, m_HighSurrogate, cp);
        }
    });
    return out;
}

std::string JsonStringWriter::Finish() {
    std::string out;
    if (m_HighSurrogate != 0) AppendJsonChar(out, kReplacement);
    // A sequence the decoder still holds was cut off by the end of the text, so it becomes one
    // U+FFFD.
    if (!m_Decoder.TakeHeld().empty()) AppendJsonChar(out, kReplacement);
    m_HighSurrogate = 0;
    return out;
}

std::string JsonString(std::string_view utf8) {
    JsonStringWriter writer;
    std::string out = "\"";
    out += writer.Append(utf8);
    out += writer.Finish();
    out += '"';
    return out;
}

std::string JsonString(const PString& text) {
    std::string out = "\"";
    out.reserve(text.Length() + 2);
    char16_t high = 0;
    // Each unit goes straight to AppendCodeUnit; PString text needs no UTF-8 decoding.
    for (char16_t unit : text.view()) AppendCodeUnit(out, high, unit);
    if (high != 0) AppendJsonChar(out, kReplacement);
    out += '"';
    return out;
}

namespace {

std::string_view TrimJsonSpace(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string JsonResultWithOutcome(std::string_view result, bool ok, std::string_view error) {
    std::string outcome = std::string("\"ok\": ") + (ok ? "true" : "false");
    if (!ok) outcome += ", \"error\": " + JsonString(error);
    const std::string_view object = TrimJsonSpace(result);
    // A blank result gives only the outcome, for example {"ok": true}.
    if (object.empty()) return "{" + outcome + "}\n";
    // Text not enclosed in one pair of braces is returned unchanged, without the outcome.
    if (object.front() != '{' || object.back() != '}') return std::string(result);
    std::string_view inner = TrimJsonSpace(object.substr(1, object.size() - 2));
    // Only an "ok" key at the very start of the inside is detected, because just the first four
    // characters are compared.
    if (inner.substr(0, 4) == "\"ok\"") return std::string(result);
    if (inner.empty()) return "{" + outcome + "}\n";
    // For example, {"a": 1} with ok false and error "x" gives {"ok": false, "error": "x", "a": 1}
    // and a newline; the passthrough cases above return the original text untrimmed and with no
    // newline added.
    return "{" + outcome + ", " + std::string(inner) + "}\n";
}
