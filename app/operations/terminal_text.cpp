#include "app/operations/terminal_text.h"

#include "foundation/pstring.h"

namespace {

void AppendEscaped(std::string& out, std::string_view bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0x0F];
    }
}

bool IsShownControl(char32_t cp) {
    if (cp == u'\n' || cp == u'\t') return false;
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::string TerminalTextFilter::Filter(std::string_view piece) {
    std::string text;
    if (!m_Held.empty()) {
        text = std::move(m_Held);
        m_Held.clear();
        text.append(piece);
        piece = text;
    }
    std::string out;
    out.reserve(piece.size());
    while (!piece.empty()) {
        const Utf8Sequence seq = DecodeUtf8Sequence(piece);
        const std::string_view bytes = piece.substr(0, seq.length);
        if (seq.truncated) {
            m_Held.assign(bytes);
        } else if (!seq.valid || IsShownControl(seq.codePoint)) {
            AppendEscaped(out, bytes);
        } else {
            out.append(bytes);
        }
        piece.remove_prefix(seq.length);
    }
    return out;
}

std::string TerminalTextFilter::Finish() {
    std::string out;
    AppendEscaped(out, m_Held);
    m_Held.clear();
    return out;
}

std::string TerminalTextFilter::Escape(std::string_view text) {
    TerminalTextFilter filter;
    std::string shown = filter.Filter(text);
    shown += filter.Finish();
    return shown;
}
