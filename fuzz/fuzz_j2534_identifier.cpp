// libFuzzer harness for the J2534 identifiers people and J2534 programs type
// (kvhw --device, kvhwutil --device, PassThruOpen's name): any text, any
// length.  Checks, besides memory safety, that an identifier the typed check
// accepts is one a session converts, that the conversion gives an identifier
// the data-port grammar takes for the same kind of port, and that the J2534
// name of that port converts back to it.
//
// Input: the first byte chooses UTF-8 (even) or raw UTF-16 code units (odd),
// so lone surrogates and NULs reach the parser.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dataports/dataport_identifier.h"
#include "device/j2534_identifier.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool wide = (data[0] & 1) != 0;
    ++data;
    --size;
    PString identifier;
    if (wide) {
        std::vector<char16_t> units(size / 2);
        if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
        identifier = PString(units.data(), units.size());
    } else {
        identifier = Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    }

    PString why;
    const bool typedOk = CheckJ2534DataPortIdentifier(identifier, &why);
    PString dataPort, error;
    const bool converted = ConvertJ2534DataPortIdentifier(identifier, &dataPort, &error);
    if (typedOk != why.IsEmpty()) __builtin_trap();
    if (converted != error.IsEmpty()) __builtin_trap();
    if (typedOk && !converted) __builtin_trap();
    if (!converted) return 0;

    const DataPortKind kind = ParseDataPortIdentifier(dataPort, 0).kind;
    const bool network = identifier.StartsWith("tcp://") || identifier.StartsWith("udp://");
    if (identifier.StartsWith("com://") && kind != DataPortKind::Serial) __builtin_trap();
    if (identifier.StartsWith("usb://") && kind != DataPortKind::WinUsb) __builtin_trap();
    // A typed network identifier names a host and port the grammar reads.
    if (network && typedOk && kind != (identifier.StartsWith("tcp://") ? DataPortKind::Tcp : DataPortKind::Udp))
        __builtin_trap();
    if (typedOk && !identifier.StartsWith("usb://")) {
        const PString name = J2534IdentifierForDataPort(dataPort);
        PString again;
        if (!name.IsEmpty() && (!ConvertJ2534DataPortIdentifier(name, &again, nullptr) || !(again == dataPort)))
            __builtin_trap();
    }
    return 0;
}
