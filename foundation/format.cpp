// The printf-style format engine behind PString::Format.
//
// Each conversion is rendered on its own: numbers through snprintf with a
// rebuilt, fully controlled narrow format of its own (so the C library never
// sees a caller's argument list), strings by hand so that UTF-16 text keeps
// its code units.
#include "foundation/format.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <type_traits>

#include "foundation/pstring.h"

namespace pfmt {

// Both string classes are formatted through their view(), so %s prints their text like any other
// string argument.
FormatArg MakeArg(const PString& s) { return MakeArg(s.view()); }
FormatArg MakeArg(const PNarrowString& s) { return MakeArg(s.view()); }

namespace {

// Widths and precisions beyond this are cut to it, whether written in the
// format or passed as a '*' argument: a width taken from data must not make
// one conversion allocate gigabytes.
constexpr int kMaxFieldWidth = 4096;

// One parsed conversion: width and precision stay -1 when not given, flags keeps each of "-+ #0"
// at most once in order of first appearance, and conversion is the ASCII conversion letter or '?'.
struct Spec {
    std::string flags;
    int width = -1;
    int precision = -1;
    char conversion = 0;
};

// Widens byte for byte, each byte becoming one code unit of the same value; it is fed only
// snprintf and to_string output.
std::u16string AsciiToWide(const char* s, size_t n) {
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(s[i]));
    return out;
}

// Text of any argument, used by %s and by the fallback when the type does not fit: numbers in
// decimal, doubles as %g (1.5 gives "1.5"), pointers as %p, narrow strings decoded from UTF-8.
std::u16string ArgText(const FormatArg& a) {
    switch (a.kind) {
        case FormatArg::Kind::Wide:
            return std::u16string(a.wide);
        case FormatArg::Kind::Narrow:
            return Utf8ToWide(a.narrow).str();
        case FormatArg::Kind::Signed:
            return AsciiToWide(std::to_string(a.i).c_str(), std::to_string(a.i).size());
        case FormatArg::Kind::Unsigned:
            return AsciiToWide(std::to_string(a.u).c_str(), std::to_string(a.u).size());
        case FormatArg::Kind::Double: {
            char buf[64];
            int n = std::snprintf(buf, sizeof buf, "%g", a.d);
            return AsciiToWide(buf, n > 0 ? static_cast<size_t>(n) : 0);
        }
        case FormatArg::Kind::Pointer: {
            char buf[32];
            int n = std::snprintf(buf, sizeof buf, "%p", a.p);
            return AsciiToWide(buf, n > 0 ? static_cast<size_t>(n) : 0);
        }
    }
    return {};
}

// Pads with spaces only and never truncates: with width 5, "ab" becomes "   ab", or "ab   " with
// the '-' flag; a body of 5 or more units is copied as is.
void Pad(std::u16string& out, const std::u16string& body, const Spec& spec) {
    size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    bool left = spec.flags.find('-') != std::string::npos;
    if (body.size() >= width) {
        out += body;
    } else if (left) {
        out += body;
        out.append(width - body.size(), u' ');
    } else {
        out.append(width - body.size(), u' ');
        out += body;
    }
}

// Rebuilds a conversion for snprintf from parsed parts only; '*' was already resolved, so the
// result takes exactly one value. Flags "-0", width 8, precision 3, length "ll" and 'd' give
// "%-08.3lld".
std::string NarrowSpec(const Spec& spec, const char* length, char conversion) {
    std::string s = "%" + spec.flags;
    if (spec.width >= 0) s += std::to_string(spec.width);
    if (spec.precision >= 0) s += "." + std::to_string(spec.precision);
    s += length;
    s += conversion;
    return s;
}

// Tries a 128-byte buffer first; when snprintf reports n characters or more, allocates n+1 and
// prints again. A failing snprintf yields empty text.
template <typename T>
std::u16string Snprintf(const std::string& fmt, T value) {
    char small[128];
    int n = std::snprintf(small, sizeof small, fmt.c_str(), value);
    if (n < 0) return {};
    if (static_cast<size_t>(n) < sizeof small) return AsciiToWide(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), fmt.c_str(), value);
    return AsciiToWide(big.data(), static_cast<size_t>(n));
}

// Appends one converted argument; string arguments given to a numeric conversion, and unknown
// conversions, break out of the switch to the text fallback at the end.
void Render(std::u16string& out, const Spec& spec, const FormatArg& a) {
    switch (spec.conversion) {
        case 's':
        case 'S': {
            std::u16string text = ArgText(a);
            // Precision counts UTF-16 code units: "%.3s" of "abcdef" gives "abc".
            if (spec.precision >= 0 && text.size() > static_cast<size_t>(spec.precision))
                text.resize(static_cast<size_t>(spec.precision));
            Pad(out, text, spec);
            return;
        }
        case 'c':
        case 'C': {
            std::u16string text;
            // A string gives its first code unit; a number gives its low 16 bits as one code unit.
            if (a.kind == FormatArg::Kind::Wide || a.kind == FormatArg::Kind::Narrow) {
                text = ArgText(a).substr(0, 1);
            } else {
                text.push_back(static_cast<char16_t>(a.u & 0xFFFF));
            }
            Pad(out, text, spec);
            return;
        }
        case 'd':
        case 'i':
            if (a.kind == FormatArg::Kind::Wide || a.kind == FormatArg::Kind::Narrow) break;
            if (a.kind == FormatArg::Kind::Double) {
                // A double given to %d is truncated toward zero, so 2.9 prints 2.
                out += Snprintf(NarrowSpec(spec, "ll", 'd'), static_cast<long long>(a.d));
            } else if (a.kind == FormatArg::Kind::Unsigned && a.u > INT64_MAX) {
                out += Snprintf(NarrowSpec(spec, "ll", 'u'), static_cast<unsigned long long>(a.u));
            } else {
                out += Snprintf(NarrowSpec(spec, "ll", 'd'), static_cast<long long>(a.i));
            }
            return;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (a.kind == FormatArg::Kind::Wide || a.kind == FormatArg::Kind::Narrow) break;
            {
                // A negative 32-bit value printed with %X shows 32 bits, as
                // the C library would for an int argument.
                uint64_t v = a.u;
                // Thus -1 with %X gives FFFFFFFF; signed values below INT32_MIN keep all 64 bits
                // of u.
                if (a.kind == FormatArg::Kind::Signed && a.i < 0 && a.i >= INT32_MIN)
                    v = static_cast<uint32_t>(static_cast<int32_t>(a.i));
                // Doubles are truncated to an integer first, so 7.9 with %x gives 7.
                if (a.kind == FormatArg::Kind::Double) v = static_cast<uint64_t>(a.d);
                out += Snprintf(NarrowSpec(spec, "ll", spec.conversion), static_cast<unsigned long long>(v));
            }
            return;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            if (a.kind == FormatArg::Kind::Wide || a.kind == FormatArg::Kind::Narrow) break;
            // Signed and pointer arguments convert from i, unsigned ones from u.
            double d = a.kind == FormatArg::Kind::Double     ? a.d
                       : a.kind == FormatArg::Kind::Unsigned ? static_cast<double>(a.u)
                                                             : static_cast<double>(a.i);
            out += Snprintf(NarrowSpec(spec, "", spec.conversion), d);
            return;
        }
        // Pointers print as 16 uppercase hex digits of the address with only the width kept: 0x1A
        // gives "000000000000001A".
        case 'p': {
            Spec plain = spec;
            plain.flags.clear();
            plain.precision = -1;
            char buf[32];
            int n = std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(a.u));
            Pad(out, AsciiToWide(buf, n > 0 ? static_cast<size_t>(n) : 0), plain);
            return;
        }
        default:
            break;
    }
    // A type that does not fit the conversion: show the value as text.
    Spec asText = spec;
    asText.precision = -1;
    Pad(out, ArgText(a), asText);
}

// Scans once, copying literal runs lazily up to each '%' and rendering each conversion with the
// next unused argument; '*' widths and precisions also consume arguments in order.
template <typename CharT>
std::u16string FormatImpl(std::basic_string_view<CharT> format, const FormatArg* args, size_t count) {
    std::u16string out;
    out.reserve(format.size() + 33);
    size_t next = 0;
    // The '*' argument, clipped to +-kMaxFieldWidth; nullopt when missing.
    auto takeInt = [&]() -> std::optional<int> {
        if (next >= count) return std::nullopt;
        const FormatArg& a = args[next++];
        if (a.kind == FormatArg::Kind::Unsigned || (a.kind != FormatArg::Kind::Signed && a.i >= 0))
            return static_cast<int>(std::min<uint64_t>(a.u, kMaxFieldWidth));
        return static_cast<int>(std::clamp<int64_t>(a.i, -kMaxFieldWidth, kMaxFieldWidth));
    };

    // Literal runs of a narrow format are UTF-8.
    auto appendLiteral = [&](size_t from, size_t to) {
        if (from >= to) return;
        if constexpr (sizeof(CharT) == 1) {
            // Runs are split only at the ASCII '%', so a multibyte UTF-8 sequence is never cut
            // between two runs.
            out += Utf8ToWide(std::string_view(reinterpret_cast<const char*>(format.data()) + from, to - from)).str();
        } else {
            out.append(format.data() + from, to - from);
        }
    };

    size_t i = 0;
    size_t literalStart = 0;
    const size_t n = format.size();
    while (i < n) {
        if (format[i] != '%') {
            ++i;
            continue;
        }
        appendLiteral(literalStart, i);
        ++i;
        // "%%" emits one percent sign and takes no argument.
        if (i < n && format[i] == '%') {
            out.push_back(u'%');
            ++i;
            literalStart = i;
            continue;
        }
        Spec spec;
        while (i < n && (format[i] == '-' || format[i] == '+' || format[i] == ' ' || format[i] == '#' ||
                         format[i] == '0')) {
            // Repeated flags are kept once, so "%--5d" parses like "%-5d".
            if (spec.flags.find(static_cast<char>(format[i])) == std::string::npos)
                spec.flags.push_back(static_cast<char>(format[i]));
            ++i;
        }
        // When '*' has no argument left, the width stays unset.
        if (i < n && format[i] == '*') {
            // As in C: a negative width is the '-' flag with its magnitude.
            if (const std::optional<int> width = takeInt()) {
                spec.width = *width;
                if (spec.width < 0) {
                    if (spec.flags.find('-') == std::string::npos) spec.flags.push_back('-');
                    spec.width = -spec.width;
                }
            }
            ++i;
        } else {
            while (i < n && format[i] >= '0' && format[i] <= '9') {
                // Digits accumulate left to right, "12" giving 1 then 12, and stop growing at
                // kMaxFieldWidth, so "99999" gives 4096.
                spec.width = (spec.width < 0 ? 0 : spec.width) * 10 + static_cast<int>(format[i] - '0');
                if (spec.width > kMaxFieldWidth) spec.width = kMaxFieldWidth;
                ++i;
            }
        }
        if (i < n && format[i] == '.') {
            ++i;
            // A '.' with no digits means precision 0, as in C.
            spec.precision = 0;
            if (i < n && format[i] == '*') {
                // A missing or negative precision counts as none, as in C.
                const std::optional<int> precision = takeInt();
                spec.precision = precision && *precision >= 0 ? *precision : -1;
                ++i;
            } else {
                while (i < n && format[i] >= '0' && format[i] <= '9') {
                    spec.precision = spec.precision * 10 + static_cast<int>(format[i] - '0');
                    if (spec.precision > kMaxFieldWidth) spec.precision = kMaxFieldWidth;
                    ++i;
                }
            }
        }
        // Length modifiers are ignored: the argument's own type decides.
        while (i < n && (format[i] == 'h' || format[i] == 'l' || format[i] == 'L' || format[i] == 'z' ||
                         format[i] == 'j' || format[i] == 't' || format[i] == 'q')) {
            ++i;
        }
        // The I, I32 and I64 size prefixes are skipped like the other length modifiers.
        if (i < n && format[i] == 'I') {
            ++i;
            if (i + 1 < n && ((format[i] == '6' && format[i + 1] == '4') || (format[i] == '3' && format[i + 1] == '2')))
                i += 2;
        }
        // A format ending inside a conversion drops that partial conversion and takes no further
        // argument, though a '*' in it has already taken one.
        if (i >= n) {
            literalStart = n;
            break;
        }
        {
            // Read as unsigned so a code unit at or above 0x80 becomes '?', which Render treats as
            // unknown and prints as text.
            const auto unit = static_cast<std::make_unsigned_t<CharT>>(format[i]);
            spec.conversion = unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        ++i;
        literalStart = i;
        // With no argument left the conversion prints nothing; unused arguments are ignored.
        if (next < count) Render(out, spec, args[next++]);
    }
    // Appends the literal tail after the last conversion.
    appendLiteral(literalStart, n);
    return out;
}

}  // namespace

// UTF-16 format text is copied unit by unit outside conversions.
std::u16string FormatWide(std::u16string_view format, const FormatArg* args, size_t count) {
    return FormatImpl<char16_t>(format, args, count);
}

// Narrow format text is decoded from UTF-8 run by run.
std::u16string FormatWide(std::string_view format, const FormatArg* args, size_t count) {
    return FormatImpl<char>(format, args, count);
}

}  // namespace pfmt
