/*
 * Converts between PString's UTF-16 text and wxString one code point at a time, and routes
 * translation lookups through wxGetTranslation.
 */
#include "app/gui/wx_text.h"

#include <wx/intl.h>

wxString ToWx(const PString& text) {
    const std::u16string_view in = text.view();
    wxString out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char32_t c = in[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            const char32_t low = in[++i];
            // Example: D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            out += wxUniChar(static_cast<wxUint32>(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00)));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out += wxUniChar(0xFFFD);
        } else {
            out += wxUniChar(static_cast<wxUint32>(c));
        }
    }
    return out;
}

PString FromWx(const wxString& text) {
    std::u16string out;
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        const wxUint32 c = static_cast<wxUint32>((*it).GetValue());
        if (c >= 0x10000 && c <= 0x10FFFF) {
            // Example: U+1F600 minus 0x10000 is 0xF600. Its top ten bits, 0x3D, give D83D, and its
            // low ten bits, 0x200, give DE00.
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else if (c > 0x10FFFF) {
            out += u'\uFFFD';
        } else {
            // Values below 0x10000, including any in the surrogate range, pass through as a single
            // code unit.
            out += static_cast<char16_t>(c);
        }
    }
    return PString(std::move(out));
}

PString TranslateWithWx(const char* text) { return FromWx(wxGetTranslation(wxString::FromUTF8(text))); }
