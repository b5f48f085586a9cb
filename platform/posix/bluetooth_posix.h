// BlueZ pieces behind PSocket: the RFCOMM socket address and socket.  Every
// function exists in every build; without BlueZ (KVHW_HAVE_BLUEZ undefined)
// they report failure, so Bluetooth identifiers fail at open instead of being
// unknown.
#pragma once

#include <cstdint>

// Fills `out` with an RFCOMM socket address for the device (six bytes, least
// significant first) and channel; false when the build has no Bluetooth.
bool BluetoothMakeRfcommSockaddr(const uint8_t address[6], uint8_t channel, uint8_t* out, uint32_t capacity,
                                 uint32_t* length);
// True when `in` holds an RFCOMM socket address.
bool BluetoothParseRfcommSockaddr(const uint8_t* in, uint32_t length, uint8_t address[6], uint8_t* channel);
// A new RFCOMM stream socket (close-on-exec), or -1.
int BluetoothCreateRfcommSocket();
// Channel 0 asks for the device's RFCOMM service: looks it up by SDP (the
// first record naming an RFCOMM channel), waiting at most timeoutMs for the
// connection to the device.  False when nothing was found.
bool BluetoothResolveRfcommChannel(const uint8_t address[6], uint32_t timeoutMs, uint8_t* channel);
