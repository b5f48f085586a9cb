// J2534 data-port identifiers (forms in the header).
#include "device/j2534_identifier.h"

#include "dataports/dataport_identifier.h"
#include "wire/byte_protocol_constants.h"

namespace {

constexpr const char* kWinUsbInterfaceGuid = "{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}";
// Highest port ParsePort accepts, and the bound quoted in its error message.
constexpr uint32_t kMaxPort = 65535;
constexpr int kIpv4Parts = 4;
constexpr uint32_t kMaxIpv4Part = 255;

bool IsDigit(PChar c) { return c >= u'0' && c <= u'9'; }

// Decimal digits only, value from 1 to kMaxPort.
bool ParsePort(const PString& text, uint32_t* port) {
    // Leading zeros are accepted ("0080" gives 80); the bound is checked after every digit, so
    // "70000" fails at its fifth digit and value never passes 655359. Text "0" writes 0 to *port
    // but returns false.
    if (text.IsEmpty()) return false;
    uint32_t value = 0;
    for (uint32_t i = 0; i < text.Length(); ++i) {
        if (!IsDigit(text[i])) return false;
        value = value * 10 + static_cast<uint32_t>(text[i] - u'0');
        if (value > kMaxPort) return false;
    }
    *port = value;
    return value != 0;
}

// Four decimal parts of at most three digits, each up to 255.
bool IsDottedIpv4(const PString& host) {
    int parts = 0;
    uint32_t i = 0;
    while (parts < kIpv4Parts) {
        uint32_t value = 0, digits = 0;
        // Reading up to a fourth digit lets "1234" fail as too long instead of being split into
        // parts.
        while (i < host.Length() && IsDigit(host[i]) && digits < 4) {
            value = value * 10 + static_cast<uint32_t>(host[i] - u'0');
            ++i;
            ++digits;
        }
        // Empty parts fail here: "1..2.3" has no digits in its second part.
        if (digits == 0 || digits > 3 || value > kMaxIpv4Part) return false;
        ++parts;
        if (parts < kIpv4Parts) {
            if (i >= host.Length() || host[i] != u'.') return false;
            ++i;
        }
    }
    return i == host.Length();
}

// Stores the message only when the caller asked for one, and returns false so callers can write
// return Fail(...).
bool Fail(PString* error, const PString& text) {
    if (error) *error = text;
    return false;
}

// strict: also refuse what is certain not to open (the check of typed
// identifiers); otherwise only what names no host at all.
bool ParseNetwork(const char* scheme, const PString& rest, bool strict, PString* out, PString* error) {
    const PString example = PString::Printf("%s:// needs a host, for example %s://192.168.0.10", scheme, scheme);
    // "[v6]" and "[v6]:port": the port colon is the one after the bracket.
    const int bracket = rest.ReverseFindChar(u']');
    const int colon = rest.ReverseFindChar(u':');
    // "[::1]:1302" has ']' at 4 and its last ':' at 5, so a port is split off; in "[::1]" the last
    // ':' is at 2, before the bracket, so the whole text is the host; with neither character both
    // are -1 and there is no port.
    const bool hasPort = colon >= 0 && colon > bracket;
    const PString host = hasPort ? rest.Left(static_cast<uint32_t>(colon)) : rest;
    const PString portText = hasPort ? rest.Mid(static_cast<uint32_t>(colon) + 1) : PString();
    if (host.IsEmpty() || host == PString("0.0.0.0")) return Fail(error, example);
    uint32_t port = kvbp::kJ2534NetworkPort;
    // Without strict, host names, bracketed hosts and port text pass on as written and fail only
    // when the port opens.
    if (strict) {
        if (host.StartsWithChar(u'['))
            return Fail(error, PString::Printf("%s: IPv6 addresses are not supported (use a dotted IPv4 address)", host));
        if (hasPort && !ParsePort(portText, &port))
            return Fail(error, PString::Printf("%s: the port must be a number from 1 to %u", rest, kMaxPort));
        if (!IsDottedIpv4(host))
            return Fail(error,
                        PString::Printf("%s is not a dotted IPv4 address (host names are not looked up)", host));
    }
    if (out) *out = hasPort ? PString::Printf("%s://%s", scheme, rest) : PString::Printf("%s://%s:%u", scheme, rest, port);
    return true;
}

bool ParseSerial(const PString& rest, PString* out, PString* error) {
    if (rest.IsEmpty())
        return Fail(error, PString("com:// needs a serial device: a name such as ttyUSB0 or a path such as /dev/ttyUSB0"));
    if (rest.FindChar(0) >= 0) return Fail(error, PString("the serial device name holds a zero character"));
    const bool absolute = rest.StartsWithChar(u'/');
    if (!absolute && rest.FindChar(u'/') >= 0)
        return Fail(error, PString::Printf("%s: a serial device is a name in /dev (ttyUSB0) or an absolute path "
                                           "(/dev/ttyUSB0)",
                                           rest));
    if (!IsSerialDataPortIdentifier(rest))
        return Fail(error, PString::Printf("%s is not a serial device name (ttyUSB0, ttyACM0, ttyS0, COM3) or an "
                                           "absolute path",
                                           rest));
    if (out) *out = rest;
    return true;
}

// Schemes match case-sensitively, and Mid(6) drops the six characters of the scheme prefix.
bool Convert(const PString& identifier, bool strict, PString* dataPortIdentifier, PString* error) {
    if (identifier.IsEmpty()) return Fail(error, PString("no device identifier given"));
    if (identifier.StartsWith("tcp://")) return ParseNetwork("tcp", identifier.Mid(6), strict, dataPortIdentifier, error);
    if (identifier.StartsWith("udp://")) return ParseNetwork("udp", identifier.Mid(6), strict, dataPortIdentifier, error);
    if (identifier.StartsWith("com://")) return ParseSerial(identifier.Mid(6), dataPortIdentifier, error);
    if (identifier.StartsWith("usb://")) {
        if (dataPortIdentifier)
            *dataPortIdentifier =
                PString::Printf("winusb://DevIntGuid_%s&DevInst:[%s]", kWinUsbInterfaceGuid, identifier.Mid(6));
        return true;
    }
    // A "://" at position 0, or none at all, gets the generic message since there is no scheme
    // name to quote.
    const int scheme = identifier.Find("://");
    if (scheme > 0)
        return Fail(error, PString::Printf("unknown kind of device \"%s://\"", identifier.Left(static_cast<uint32_t>(scheme))));
    return Fail(error, PString::Printf("\"%s\" is not a device identifier", identifier));
}

}  // namespace

// Non-strict: refuses only identifiers that name no port.
bool ConvertJ2534DataPortIdentifier(const PString& identifier, PString* dataPortIdentifier, PString* error) {
    return Convert(identifier, false, dataPortIdentifier, error);
}

// Strict, and with no output, so no identifier is built.
bool CheckJ2534DataPortIdentifier(const PString& identifier, PString* error) {
    return Convert(identifier, true, nullptr, error);
}

PString J2534IdentifierForDataPort(const PString& identifier) {
    // "COM" is tested as written (lower-case com3 is not mapped), the other
    // serial names as the grammar knows them: ttyUSB0, cu.*, device paths.
    const bool serial = identifier.StartsWith("COM") ||
                        (IsSerialDataPortIdentifier(identifier) && !identifier.Left(3).EqualsNoCase("COM"));
    if (serial) return PString("com://") + identifier;
    if (identifier.StartsWith("winusb://")) {
        PString instance = identifier.AfterFirst("DevInst:[");
        const int close = instance.ReverseFindChar(u']');
        // Without a closing bracket the whole text after "DevInst:[" is kept.
        if (close >= 0) instance.Truncate(static_cast<uint32_t>(close));
        return PString("usb://") + instance;
    }
    if (identifier.StartsWith("tcp://") || identifier.StartsWith("udp://")) return identifier;
    return PString();
}
