// libFuzzer harness for the data-port identifier grammar: any text, any
// length, both flag values, then the canonical forms and the address
// conversions the ports would do next (no I/O).
//
// Input: first byte selects the flags and whether the rest is read as UTF-8
// or as raw UTF-16 code units (so lone surrogates and NULs reach the parser).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "dataports/dataport_identifier.h"
#include "dataports/dataport.h"
#include "platform/psocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const uint32_t flags = control & 0x03;
    ++data;
    --size;

    PString identifier;
    if (control & 0x80) {
        std::vector<char16_t> units(size / 2);
        if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
        identifier = PString(units.data(), units.size());
    } else {
        identifier = Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
    }

    const ParsedDataPortIdentifier parsed = ParseDataPortIdentifier(identifier, flags);
    PSockaddrBuffer sa;
    switch (parsed.kind) {
    case DataPortKind::Tcp:
    case DataPortKind::Udp: {
        const PString canonical = FormatNetworkIdentifier(parsed.kind == DataPortKind::Tcp ? "tcp" : "udp", parsed.address);
        if (parsed.address.ToSockaddr(sa) == PSOCKET_OK) {
            PSocketAddress back;
            back.FromSockaddr(sa);
        }
        // The canonical text must parse back to the same address.
        const ParsedDataPortIdentifier again = ParseDataPortIdentifier(canonical, 0);
        if (again.kind != parsed.kind || again.address.port != parsed.address.port ||
            again.address.family != parsed.address.family || !(again.address.host == parsed.address.host))
            __builtin_trap();
        break;
    }
    case DataPortKind::BluetoothSocket:
        if (parsed.address.ToSockaddr(sa) == PSOCKET_OK) {
            PSocketAddress back;
            back.FromSockaddr(sa);
        }
        (void)FormatBluetoothIdentifier(parsed.address.host);
        break;
    case DataPortKind::QRXUsbHid:
        (void)FormatQRXUsbHidIdentifier(parsed.usbHid);
        break;
    case DataPortKind::WinUsb:
        (void)FormatWinUsbIdentifier(parsed.winUsb);
        break;
    case DataPortKind::Serial:
    case DataPortKind::None:
        break;
    }
    return 0;
}
