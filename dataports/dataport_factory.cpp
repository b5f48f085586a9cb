// CreateDataPort: identifier to open port; and the serial port list.
#include "dataports/dataport.h"
#include "dataports/dataport_identifier.h"
#include "dataports/serial_port.h"
#include "dataports/socket_ports.h"
#include "dataports/usb_ports.h"

namespace {

// TCP and Bluetooth connects give up after this long.
constexpr uint32_t kConnectTimeoutMs = 10000;

template <typename Port, typename... Args>
std::unique_ptr<PDataPort> OpenOrNull(uint32_t flags, const Args&... args) {
    auto port = std::make_unique<Port>(flags);
    if (!port->OpenPort(args...)) return nullptr;
    return port;
}

}  // namespace

std::unique_ptr<PDataPort> CreateDataPort(const PString& identifier, uint32_t flags) {
    const ParsedDataPortIdentifier parsed = ParseDataPortIdentifier(identifier, flags);
    switch (parsed.kind) {
    case DataPortKind::Serial:
        return OpenOrNull<PDataPortRs232Native>(flags, parsed.serialName);
    case DataPortKind::Tcp:
        return OpenOrNull<PDataPortTCP>(flags, parsed.address, kConnectTimeoutMs);
    case DataPortKind::Udp:
        return OpenOrNull<PDataPortUDP>(flags, parsed.address);
    case DataPortKind::BluetoothSocket:
        return OpenOrNull<PDataPortBluetoothSocket>(flags, parsed.address, kConnectTimeoutMs);
    case DataPortKind::QRXUsbHid:
        return MakeQRXUsbHidDataPort(parsed.usbHid, flags);
    case DataPortKind::WinUsb:
        return MakeWinUsbDataPort(parsed.winUsb, flags);
    case DataPortKind::None:
        break;
    }
    return nullptr;
}

void EnumSerialDataPorts(PStringArray& names, PStringArray& identifiers) {
    PStringArray ports;
    PDataPortRs232Native::EnumValidPorts(ports);
    ListSerialDataPorts(std::move(ports), names, identifiers);
}

void ListSerialDataPorts(PStringArray ports, PStringArray& names, PStringArray& identifiers) {
    ports.Sort(true, true);
    if (IsDataPortTraceOn()) {
        DataPortTrace("Valid RS232 port list:");
        for (const PString& port : ports) DataPortTrace("Data Port: %s", port);
    }
    names.Append(ports);
    identifiers.Append(ports);
}
