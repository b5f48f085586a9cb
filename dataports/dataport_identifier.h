// The data-port identifier grammar: which transport an identifier names and
// the fields it carries, and the canonical texts the ports report back.
//
// Rows, tried in this order (prefix tests are case-sensitive except serial):
//   1. first three characters "COM", "tty" or "cu." in any case, or an
//      absolute path ("/dev/ttyACM0", a pseudo-terminal): a serial device,
//      the whole identifier;
//   2. "tcp://" HOST ":" PORT      3. "udp://" HOST ":" PORT
//        PORT is the text after the last colon (the whole text without one),
//        its leading decimal digits (0 when none); HOST is the text before it
//        (empty when there is no colon or it comes first); "[...]" marks IPv6
//        and loses its brackets; an empty host or "0.0.0.0" is the
//        unspecified address.  A port above 65535 is refused.
//   4. "bluetoothsocket://" ADDRESS  (RFCOMM channel 0; the address is checked
//        when the port opens);
//   5. "qrxusbhid://" VID_vvvv "&" PID_pppp ["&" DevInst_n]  (hexadecimal ids,
//        decimal instance; refused unless "VID_" and "PID_" both appear);
//   6. "winusb://" "&"-separated VID_, PID_, DevIntGuid_ tokens, and a final
//        DevInst:[...] that takes the rest of the text (refused when empty or
//        when a token is unknown).
// With PDATAPORT_FLAG_ANDROID_BLUETOOTH every "androidbluetooth://" is first
// replaced by "bluetoothsocket://".  Anything else is refused.
//
// The parser reads any text of any length without limits of its own; the
// transports reject what they cannot open.
#pragma once

#include <cstdint>

#include "foundation/pstring.h"
#include "platform/psocket.h"

enum class DataPortKind {
    None,  // refused
    Serial,
    Tcp,
    Udp,
    BluetoothSocket,
    QRXUsbHid,
    WinUsb,
};

struct QRXUsbHidIdentifier {
    uint32_t vendorId = 0;
    uint32_t productId = 0;
    uint32_t instance = 0;  // the n-th matching device, from 0
};

struct WinUsbIdentifier {
    int vendorId = -1;   // -1: any
    int productId = -1;  // -1: any
    PString interfaceGuid;  // braced registry form, empty when absent
    PString instance;       // empty when absent
};

struct ParsedDataPortIdentifier {
    DataPortKind kind = DataPortKind::None;
    PString serialName;       // Serial: the whole identifier
    PSocketAddress address;   // Tcp, Udp, BluetoothSocket
    QRXUsbHidIdentifier usbHid;
    WinUsbIdentifier winUsb;
};

// Row 1 of the grammar: the identifier names a serial device.
bool IsSerialDataPortIdentifier(const PString& identifier);

// Applies the grammar; kind None when the identifier is refused.
ParsedDataPortIdentifier ParseDataPortIdentifier(const PString& identifier, uint32_t flags);

// Canonical forms reported by GetIdentifier.
PString FormatNetworkIdentifier(const char* scheme, const PSocketAddress& address);  // "tcp", "udp"
PString FormatBluetoothIdentifier(const PString& addressText);
PString FormatQRXUsbHidIdentifier(const QRXUsbHidIdentifier& id);
PString FormatWinUsbIdentifier(const WinUsbIdentifier& id);
