// CreateDataPort: identifier to open port; and the serial port list.
#include "dataports/dataport.h"
#include "dataports/dataport_identifier.h"
#include "dataports/open_port.h"
#include "dataports/serial_port.h"
#include "dataports/socket_ports.h"
#include "dataports/usb_ports.h"

namespace {

// TCP and Bluetooth connects give up after this long.
constexpr uint32_t kConnectTimeoutMs = 10000;

}  // namespace

// Clears *error first, so a returned port always leaves kind None in it. Serial, TCP, UDP and
// Bluetooth go through OpenNewDataPort, which copies the port's open error when OpenPort fails;
// the two USB kinds are built by their own makers from the parsed identifier structure.
std::unique_ptr<PDataPort> CreateDataPort(const PString& identifier, uint32_t flags, DataPortOpenError* error) {
    if (error) *error = {};
    const ParsedDataPortIdentifier parsed = ParseDataPortIdentifier(identifier, flags);
    switch (parsed.kind) {
    case DataPortKind::Serial:
        return OpenNewDataPort<PDataPortRs232Native>(flags, error, parsed.serialName);
    case DataPortKind::Tcp:
        return OpenNewDataPort<PDataPortTCP>(flags, error, parsed.address, kConnectTimeoutMs);
    case DataPortKind::Udp:
        return OpenNewDataPort<PDataPortUDP>(flags, error, parsed.address);
    case DataPortKind::BluetoothSocket:
        return OpenNewDataPort<PDataPortBluetoothSocket>(flags, error, parsed.address, kConnectTimeoutMs);
    case DataPortKind::QRXUsbHid:
        return MakeQRXUsbHidDataPort(parsed.usbHid, flags, error);
    case DataPortKind::WinUsb:
        return MakeWinUsbDataPort(parsed.winUsb, flags, error);
    case DataPortKind::None:
        // None is the parser's refusal: no port was built, so the reason in words is written here
        // instead of by a transport.
        if (error) *error = {DataPortOpenFailure::BadIdentifier, PString::Printf("\"%s\" is not a data-port identifier", identifier)};
        return nullptr;
    }
    // Reached only for a kind value outside the enumerators.
    return nullptr;
}

void EnumSerialDataPorts(PStringArray& names, PStringArray& identifiers) {
    PStringArray ports;
    PDataPortRs232Native::EnumValidPorts(ports);
    ListSerialDataPorts(std::move(ports), names, identifiers);
}

// Takes the list by value, so the caller's array stays unsorted. The trace loop is skipped when no
// sink is installed. Both outputs receive the same sorted entries, so a name and its identifier
// share an index when the two arrays were equally long before.
void ListSerialDataPorts(PStringArray ports, PStringArray& names, PStringArray& identifiers) {
    ports.Sort(true, true);
    if (IsDataPortTraceOn()) {
        DataPortTrace("Valid RS232 port list:");
        for (const PString& port : ports) DataPortTrace("Data Port: %s", port);
    }
    names.Append(ports);
    identifiers.Append(ports);
}
