// Identifier grammar of the data-port factory (rows and rules in the header).
#include "dataports/dataport_identifier.h"

#include <climits>

#include "dataports/dataport.h"

namespace {

// Highest TCP/UDP port. ParseNetworkAddress saturates at one above it, so any larger number is
// caught.
constexpr uint32_t kMaxPortNumber = 65535;

// Letters count from 10 in either case, so 'f' and 'F' both give 15. A value not below base, such
// as 'g' (16) in hexadecimal, gives -1 and ends a number.
int DigitValue(PChar c, int base) {
    int v = -1;
    if (c >= u'0' && c <= u'9') v = c - u'0';
    else if (c >= u'a' && c <= u'z') v = c - u'a' + 10;
    else if (c >= u'A' && c <= u'Z') v = c - u'A' + 10;
    return v >= 0 && v < base ? v : -1;
}

// Value of the leading digits of `text` (0 when there are none), saturating
// at `limit` instead of overflowing.
uint64_t LeadingValue(const PString& text, uint32_t start, int base, uint64_t limit) {
    // Clamping after every digit keeps value at most limit, so the next value * base + d stays
    // well inside 64 bits. Example with limit 65536: "70000" gives 7, 70, 700, 7000, 70000, which
    // is clamped to 65536.
    uint64_t value = 0;
    for (uint32_t i = start; i < text.Length(); ++i) {
        int d = DigitValue(text[i], base);
        if (d < 0) break;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        if (value > limit) value = limit;  // stays small enough never to overflow
    }
    return value;
}

uint32_t LeadingUnsigned(const PString& text, int base) {
    return static_cast<uint32_t>(LeadingValue(text, 0, base, UINT32_MAX));
}

// Signed: an optional '-' or '+' before the digits.
int LeadingSigned(const PString& text, int base) {
    // The limit is INT_MAX + 1, so "-80000000" in hexadecimal still reaches INT_MIN exactly, while
    // larger magnitudes clamp to INT_MIN or INT_MAX. Example: "-1" gives -1, the WinUsb "any"
    // value.
    bool negative = text.StartsWithChar(u'-');
    uint32_t start = (negative || text.StartsWithChar(u'+')) ? 1 : 0;
    uint64_t magnitude = LeadingValue(text, start, base, static_cast<uint64_t>(INT_MAX) + 1);
    if (negative) return magnitude > static_cast<uint64_t>(INT_MAX) ? INT_MIN : -static_cast<int>(magnitude);
    return magnitude > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(magnitude);
}

}  // namespace

// Examples: "COM3", "ttyUSB0", "cu.usbserial" and "/dev/pts/4" are serial. "co" is too short to
// compare and is refused.
bool IsSerialDataPortIdentifier(const PString& id) {
    // A device path (a pseudo-terminal, /dev/ttyACM0): on this system serial
    // devices are files, and not every one has a name with the prefixes.
    if (id.StartsWithChar(u'/')) return true;
    if (id.Length() < 3) return false;
    PString first3 = id.Left(3);
    return first3.EqualsNoCase("COM") || first3.EqualsNoCase("tty") || first3.EqualsNoCase("cu.");
}

namespace {

// "HOST:PORT" after the scheme.  False when the port is out of range.
bool ParseNetworkAddress(const PString& rest, PSocketAddress& out) {
    // The last colon splits the text. "[::1]:80" gives host "[::1]" and port 80. ":1302" (colon
    // first) and "1302" (no colon) both give an empty host and port 1302.
    const int colon = rest.ReverseFindChar(u':');
    PString portText = colon >= 0 ? rest.Mid(static_cast<uint32_t>(colon) + 1) : rest;
    PString host = colon > 0 ? rest.Left(static_cast<uint32_t>(colon)) : PString();
    const uint64_t port = LeadingValue(portText, 0, 10, kMaxPortNumber + 1);
    if (port > kMaxPortNumber) return false;
    int family = PSOCKET_FAMILY_IPV4;
    // A bracketed host loses its brackets and selects IPv6. Every other host, an empty one
    // included, is passed as IPv4.
    if (host.Length() >= 2 && host.StartsWithChar(u'[') && host.EndsWithChar(u']')) {
        host = host.Mid(1, host.Length() - 2);
        family = PSOCKET_FAMILY_IPV6;
    }
    out = PSocketAddress(host, static_cast<uint16_t>(port), family);
    return true;
}

// Three "&"-separated tokens; the third takes everything after the second "&".
bool ParseQRXUsbHid(const PString& rest, QRXUsbHidIdentifier& out) {
    if (rest.Find("VID_") < 0 || rest.Find("PID_") < 0) return false;
    const int amp1 = rest.FindChar(u'&');
    const PString first = amp1 >= 0 ? rest.Left(static_cast<uint32_t>(amp1)) : rest;
    PString second, third;
    if (amp1 >= 0) {
        const PString afterFirst = rest.Mid(static_cast<uint32_t>(amp1) + 1);
        const int amp2 = afterFirst.FindChar(u'&');
        second = amp2 >= 0 ? afterFirst.Left(static_cast<uint32_t>(amp2)) : afterFirst;
        if (amp2 >= 0) third = afterFirst.Mid(static_cast<uint32_t>(amp2) + 1);
    }
    // Example: "VID_1A2B&PID_00FF&DevInst_2" gives vendor 0x1A2B, product 0xFF and instance 2.
    out.vendorId = LeadingUnsigned(first.AfterFirst("VID_"), 16);
    out.productId = LeadingUnsigned(second.AfterFirst("PID_"), 16);
    out.instance = LeadingUnsigned(third.AfterFirst("DevInst_"), 10);
    return true;
}

// Resets out before reading, so a field without a token keeps its default (-1 ids, empty texts). A
// repeated token overwrites the earlier one.
bool ParseWinUsb(PString rest, WinUsbIdentifier& out) {
    if (rest.IsEmpty()) return false;
    out = WinUsbIdentifier{};
    while (!rest.IsEmpty()) {
        PString token;
        if (rest.StartsWith("VID_") || rest.StartsWith("PID_") || rest.StartsWith("DevIntGuid_")) {
            const int amp = rest.FindChar(u'&');
            token = amp >= 0 ? rest.Left(static_cast<uint32_t>(amp)) : rest;
            rest = amp >= 0 ? rest.Mid(static_cast<uint32_t>(amp) + 1) : PString();
        } else if (rest.StartsWith("DevInst:[")) {
            token = rest;
            rest.Clear();
        } else {
            return false;
        }
        if (token.StartsWith("VID_")) {
            out.vendorId = LeadingSigned(token.Mid(4), 16);
        } else if (token.StartsWith("PID_")) {
            out.productId = LeadingSigned(token.Mid(4), 16);
        } else if (token.StartsWith("DevIntGuid_")) {
            out.interfaceGuid = token.Mid(11);
        } else {
            // Skips the nine characters "DevInst:[" and keeps everything before the last ']'.
            // Example: "DevInst:[A&B]" gives "A&B"; text with no ']' gives an empty instance.
            const PString inner = token.Mid(9);
            const int close = inner.ReverseFindChar(u']');
            out.instance = close >= 0 ? inner.Left(static_cast<uint32_t>(close)) : PString();
        }
    }
    return true;
}

}  // namespace

ParsedDataPortIdentifier ParseDataPortIdentifier(const PString& identifier, uint32_t flags) {
    ParsedDataPortIdentifier result;
    PString id = identifier;
    // Replace rewrites every occurrence, not only a leading one, before any row is tried.
    if (flags & PDATAPORT_FLAG_ANDROID_BLUETOOTH) id.Replace("androidbluetooth://", "bluetoothsocket://");

    // The serial row is tested first, so an identifier starting "tty" never reaches the scheme
    // rows. A scheme row whose sub-parser fails leaves kind None.
    if (IsSerialDataPortIdentifier(id)) {
        result.kind = DataPortKind::Serial;
        result.serialName = id;
    } else if (id.StartsWith("tcp://")) {
        if (ParseNetworkAddress(id.Mid(6), result.address)) result.kind = DataPortKind::Tcp;
    } else if (id.StartsWith("udp://")) {
        if (ParseNetworkAddress(id.Mid(6), result.address)) result.kind = DataPortKind::Udp;
    } else if (id.StartsWith("bluetoothsocket://")) {
        // The address text is taken as is, with channel 0. Nothing refuses a Bluetooth identifier
        // here.
        result.address = PSocketAddress(id.Mid(18), 0, PSOCKET_FAMILY_BLUETOOTH);
        result.kind = DataPortKind::BluetoothSocket;
    } else if (id.StartsWith("qrxusbhid://")) {
        if (ParseQRXUsbHid(id.Mid(12), result.usbHid)) result.kind = DataPortKind::QRXUsbHid;
    } else if (id.StartsWith("winusb://")) {
        if (ParseWinUsb(id.Mid(9), result.winUsb)) result.kind = DataPortKind::WinUsb;
    }
    return result;
}

PString FormatNetworkIdentifier(const char* scheme, const PSocketAddress& address) {
    // IPv6 hosts get their brackets back, so parsing the result gives the same family again.
    if (address.family == PSOCKET_FAMILY_IPV6) return PString::Printf("%s://[%s]:%u", scheme, address.host, address.port);
    return PString::Printf("%s://%s:%u", scheme, address.host, address.port);
}

PString FormatBluetoothIdentifier(const PString& addressText) {
    return PString::Printf("bluetoothsocket://%s", addressText);
}

PString FormatQRXUsbHidIdentifier(const QRXUsbHidIdentifier& id) {
    PString s = PString::Printf("qrxusbhid://VID_%04X&PID_%04X", id.vendorId, id.productId);
    // Instance 0 is left out, giving the shorter form.
    if (id.instance != 0) s.AppendFormat("&DevInst_%u", id.instance);
    return s;
}

PString FormatWinUsbIdentifier(const WinUsbIdentifier& id) {
    PString s = PString::Printf("winusb://VID_%04X&PID_%04X", id.vendorId, id.productId);
    s.AppendFormat("&DevIntGuid_%s", id.interfaceGuid);
    // DevInst goes last because the parser's DevInst token takes everything after it.
    if (!id.instance.IsEmpty()) s.AppendFormat("&DevInst:[%s]", id.instance);
    return s;
}
