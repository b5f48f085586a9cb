// libFuzzer harness for text from devices and files on its way out: the
// UTF-8 decoder, the JSON string writer and the terminal filter.  Whatever
// the bytes, and wherever they are cut into pieces (the first input byte
// chooses the cut), the JSON text is valid UTF-8 without a raw control
// character, the terminal text holds no control byte but line feed and tab,
// and both are the same as for the bytes given whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/operations/terminal_text.h"
#include "cli/json.h"
#include "foundation/pstring.h"

namespace {

// UTF-8 without C0, DEL or C1 controls; line feed and tab only where
// `terminal`.  JSON must be strict UTF-8 (no encoded surrogates); a terminal
// is shown the text's surrogate encodings as they are, not being controls.
bool IsCleanUtf8(std::string_view text, bool terminal) {
    const bool allowLineFeedTab = terminal;
    while (!text.empty()) {
        const Utf8Sequence seq = DecodeUtf8Sequence(text);
        if (!seq.valid) return false;
        const char32_t cp = seq.codePoint;
        if (!terminal && cp >= 0xD800 && cp <= 0xDFFF) return false;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            if (!(allowLineFeedTab && (cp == u'\n' || cp == u'\t'))) return false;
        }
        text.remove_prefix(seq.length);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // An exact-size copy, so a one-byte over-read trips AddressSanitizer.
    const size_t length = size - 1;
    std::unique_ptr<char[]> copy(new char[length ? length : 1]);
    for (size_t i = 0; i < length; ++i) copy[i] = static_cast<char>(data[i + 1]);
    const std::string_view text(copy.get(), length);
    const size_t cut = length ? data[0] % (length + 1) : 0;

    const PString wide = Utf8ToWide(text);
    if (wide.Length() > text.size()) std::abort();  // never more code units than bytes

    const std::string json = JsonString(text);
    if (json.size() < 2 || json.front() != '"' || json.back() != '"') std::abort();
    if (!IsCleanUtf8(json, false)) std::abort();
    if (JsonString(wide) != json) std::abort();
    JsonStringWriter writer;
    std::string pieces = "\"" + writer.Append(text.substr(0, cut));
    pieces += writer.Append(text.substr(cut));
    pieces += writer.Finish();
    if (pieces + "\"" != json) std::abort();

    const std::string shown = TerminalTextFilter::Escape(text);
    TerminalTextFilter filter;
    std::string shownInPieces = filter.Filter(text.substr(0, cut));
    shownInPieces += filter.Filter(text.substr(cut));
    shownInPieces += filter.Finish();
    if (shownInPieces != shown) std::abort();
    // Escaped bytes aside, the shown text is the input's valid UTF-8: no
    // control byte of any kind reaches the terminal.
    for (const char c : shown) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && b != '\n' && b != '\t') || b == 0x7F) std::abort();
    }
    if (!IsCleanUtf8(shown, true)) std::abort();
    return 0;
}
