// INI files of one kind of line repeated to a size: many sections, many keys
// in one section, or many comment lines, each name different.  For the INI
// reader's scale tests and its benchmark.
#pragma once

#include <cstddef>
#include <string>

enum class IniShape { Sections, Keys, Comments };

inline const char* IniShapeName(IniShape shape) {
    switch (shape) {
        case IniShape::Sections: return "sections";
        case IniShape::Keys: return "keys";
        case IniShape::Comments: break;
    }
    return "comments";
}

// About `bytes` of such lines (the last line may go a little over).
inline std::string MakeIniFile(IniShape shape, size_t bytes) {
    std::string text;
    text.reserve(bytes + 32);
    for (size_t i = 0; text.size() < bytes; ++i) {
        const std::string n = std::to_string(i);
        switch (shape) {
            case IniShape::Sections: text += "[Section" + n + "]\n"; break;
            case IniShape::Keys: text += "Key" + n + "=" + n + "\n"; break;
            case IniShape::Comments: text += "; comment " + n + "\n"; break;
        }
    }
    return text;
}
