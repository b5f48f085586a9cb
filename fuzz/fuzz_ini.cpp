// libFuzzer harness for the INI parser: any bytes must parse, and what the
// writer makes of them must parse again to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "foundation/pinifile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so a one-byte over-read trips AddressSanitizer.
    std::unique_ptr<char[]> copy(new char[size ? size : 1]);
    for (size_t i = 0; i < size; ++i) copy[i] = static_cast<char>(data[i]);
    const std::string_view text(copy.get(), size);
    const bool escapes = size > 0 && (data[0] & 1);

    PIniFile ini;
    ini.LoadFromText(text, escapes);
    const PNarrowString once = ini.SaveToText();

    // Without escapes the written form is a fixed point: loading it again and
    // writing it gives the same bytes.
    if (!escapes) {
        PIniFile again;
        again.LoadFromText(once.view(), false);
        if (again.SaveToText() != once) std::abort();
    }

    int32_t n = 0;
    ini.GetInt("32785", &n, "ProtocolIdTranslation");
    ini.SetValue("KVJ2534_DEBUG", "On");
    ini.DeleteKey("32786", "ProtocolIdTranslation");
    (void)ini.SaveToText();
    return 0;
}
