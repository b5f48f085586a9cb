// Type-safe printf-style formatting.
//
// Every layer formats log lines and messages with printf-style format texts
// ("%s", "%08X", "%-12s", "%u", "%.3f"...).  Instead of C varargs the
// arguments are captured as FormatArg values by a variadic template, so a
// wrong argument type can never read garbage off the stack: a string given
// to "%d" prints as text, a number given to "%s" prints in decimal.
//
// Accepted conversions: d i u x X o c s S p f F e E g G %, with the flags
// "-+ #0", a width and a precision (either may be '*', taking an int
// argument), and the length modifiers h hh l ll L z j t I I32 I64 (ignored:
// the argument's own type decides its width).  "%s", "%S", "%ls" and "%hs"
// all accept any string type.  A conversion without an argument prints
// nothing; surplus arguments are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

class PString;
class PNarrowString;

namespace pfmt {

struct FormatArg {
    enum class Kind { Signed, Unsigned, Double, Wide, Narrow, Pointer };
    Kind kind = Kind::Signed;
    int64_t i = 0;
    uint64_t u = 0;
    double d = 0;
    const void* p = nullptr;
    std::u16string_view wide;
    std::string_view narrow;
};

FormatArg MakeArg(const PString& s);
FormatArg MakeArg(const PNarrowString& s);

inline FormatArg MakeArg(const char16_t* s) {
    FormatArg a;
    a.kind = FormatArg::Kind::Wide;
    a.wide = s ? std::u16string_view(s) : std::u16string_view(u"(null)");
    return a;
}
inline FormatArg MakeArg(char16_t* s) { return MakeArg(static_cast<const char16_t*>(s)); }
inline FormatArg MakeArg(const std::u16string& s) {
    FormatArg a;
    a.kind = FormatArg::Kind::Wide;
    a.wide = s;
    return a;
}
inline FormatArg MakeArg(std::u16string_view s) {
    FormatArg a;
    a.kind = FormatArg::Kind::Wide;
    a.wide = s;
    return a;
}
inline FormatArg MakeArg(const char* s) {
    FormatArg a;
    a.kind = FormatArg::Kind::Narrow;
    a.narrow = s ? std::string_view(s) : std::string_view("(null)");
    return a;
}
inline FormatArg MakeArg(char* s) { return MakeArg(static_cast<const char*>(s)); }
inline FormatArg MakeArg(const std::string& s) {
    FormatArg a;
    a.kind = FormatArg::Kind::Narrow;
    a.narrow = s;
    return a;
}
inline FormatArg MakeArg(std::string_view s) {
    FormatArg a;
    a.kind = FormatArg::Kind::Narrow;
    a.narrow = s;
    return a;
}

template <typename T>
    requires(std::is_arithmetic_v<T> || std::is_enum_v<T>)
FormatArg MakeArg(T v) {
    FormatArg a;
    if constexpr (std::is_enum_v<T>) {
        return MakeArg(static_cast<std::underlying_type_t<T>>(v));
    } else if constexpr (std::is_floating_point_v<T>) {
        a.kind = FormatArg::Kind::Double;
        a.d = static_cast<double>(v);
    } else if constexpr (std::is_same_v<T, bool>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = v ? 1 : 0;
        a.u = a.i;
    } else if constexpr (std::is_signed_v<T>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = v;
        a.u = static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
    } else {
        a.kind = FormatArg::Kind::Unsigned;
        a.u = v;
        a.i = static_cast<int64_t>(v);
    }
    return a;
}

template <typename T>
    requires(std::is_pointer_v<T> && !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char> &&
             !std::is_same_v<std::remove_cv_t<std::remove_pointer_t<T>>, char16_t>)
FormatArg MakeArg(T p) {
    FormatArg a;
    a.kind = FormatArg::Kind::Pointer;
    a.p = static_cast<const void*>(p);
    a.u = reinterpret_cast<uintptr_t>(p);
    a.i = static_cast<int64_t>(a.u);
    return a;
}

// Formats `format` with `args`; the narrow format text is taken as UTF-8.
std::u16string FormatWide(std::u16string_view format, const FormatArg* args, size_t count);
std::u16string FormatWide(std::string_view format, const FormatArg* args, size_t count);

template <typename... Args>
std::u16string Wide(std::u16string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatWide(format, nullptr, 0);
    } else {
        const FormatArg list[] = {MakeArg(args)...};
        return FormatWide(format, list, sizeof...(Args));
    }
}

template <typename... Args>
std::u16string Wide(std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return FormatWide(format, nullptr, 0);
    } else {
        const FormatArg list[] = {MakeArg(args)...};
        return FormatWide(format, list, sizeof...(Args));
    }
}

}  // namespace pfmt
