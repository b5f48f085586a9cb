#include "cli/json.h"

#include <cstdio>

std::string JsonString(std::string_view utf8) {
    std::string out = "\"";
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

std::string JsonString(const PString& text) { return JsonString(WideToUtf8(text.view()).view()); }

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
    if (object.empty()) return "{" + outcome + "}\n";
    if (object.front() != '{' || object.back() != '}') return std::string(result);
    std::string_view inner = TrimJsonSpace(object.substr(1, object.size() - 2));
    if (inner.substr(0, 4) == "\"ok\"") return std::string(result);
    if (inner.empty()) return "{" + outcome + "}\n";
    return "{" + outcome + ", " + std::string(inner) + "}\n";
}
