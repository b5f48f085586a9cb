/*
 * Filter runs each piece through the shared UTF-8 decoder, which calls back with each decoded
 * sequence and its bytes. Invalid sequences and shown controls are appended as \xNN per byte, and
 * everything else is appended as it came. Finish escapes what the decoder still holds, so Escape
 * is simply Filter then Finish on a fresh filter.
 */
#include "app/operations/terminal_text.h"

namespace {

// Each byte becomes four characters, high nibble first: byte 0x9B gives \x9B.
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
    std::string out;
    out.reserve(piece.size());
    m_Decoder.Feed(piece, [&](const Utf8Sequence& seq, std::string_view bytes) {
        if (!seq.valid || IsShownControl(seq.codePoint))
            AppendEscaped(out, bytes);
        else
            out.append(bytes);
    });
    return out;
}

std::string TerminalTextFilter::Finish() {
    std::string out;
    AppendEscaped(out, m_Decoder.TakeHeld());
    return out;
}

std::string TerminalTextFilter::Escape(std::string_view text) {
    TerminalTextFilter filter;
    std::string shown = filter.Filter(text);
    shown += filter.Finish();
    return shown;
}
