// J2534 data-port identifiers: the names a person or a J2534 program gives a
// device (kvhw --device, kvhwutil --device, the name passed to PassThruOpen
// and libkvj2534), and the data-port identifier each one opens.  One checker
// for all of them, so every front end accepts and refuses the same names and
// says why in the same words.
//
//   tcp://HOST[:PORT]   udp://HOST[:PORT]
//       HOST a dotted IPv4 address (host names are not looked up); PORT 1302
//       when absent, so the older tcp://HOST still means port 1302
//   com://NAME          a serial device in /dev (ttyUSB0, ttyACM0, COM3)
//   com:///PATH         a serial device by its absolute path (/dev/ttyUSB0,
//                       a pseudo-terminal)
//   usb://INSTANCE      a USB device by its instance text (serial number, or
//                       bus path for a device without one)
// Scheme tests are case-sensitive.
#pragma once

#include <cstdint>

#include "foundation/pstring.h"

// The accepted forms, for usage messages.
inline constexpr const char* kJ2534IdentifierForms =
    "tcp://HOST[:PORT], udp://HOST[:PORT], com://NAME, com:///dev/PATH, usb://INSTANCE";

// What a device session does with an identifier: *dataPortIdentifier (when
// given) receives what CreateDataPort is to open.  False, with the reason in
// *error (words, no final full stop), only for what names no port at all: an
// unknown scheme, tcp:// or udp:// without a host (which would reach
// whatever listens on this machine), com:// without a serial device.  A
// host name is passed on as written and fails when the port opens.
bool ConvertJ2534DataPortIdentifier(const PString& identifier, PString* dataPortIdentifier, PString* error);

// The check of an identifier a person typed, before any work: the
// conversion, and besides what is certain not to open (a host that is not a
// dotted IPv4 address, a port outside 1 to 65535, an IPv6 address).  Used by
// kvhw --device and kvhwutil --device; devices sessions convert with
// ConvertJ2534DataPortIdentifier, so both say the same words.
bool CheckJ2534DataPortIdentifier(const PString& identifier, PString* error);

// The J2534 form of an open data port's identifier: serial devices become
// com://NAME or com:///PATH, WinUSB ports usb://INSTANCE, network ports stay
// as they are.  Empty for a port no J2534 identifier can name (USB HID).
PString J2534IdentifierForDataPort(const PString& dataPortIdentifier);
