/*
 * Builds the lister functions that tell a serial search which ports to try, and turns the
 * `--serial-ports` text into a port list. MachineSerialPorts asks the native RS-232 enumeration
 * again on each call, FixedSerialPorts returns its captured copy, and SerialPortsWith appends
 * extra names to what another lister gives. ListSerialPortsForSearch runs a lister and passes the
 * result through ListSerialDataPorts, returning only the names.
 */
#include "app/operations/serial_port_lister.h"

#include "dataports/dataport.h"
#include "dataports/serial_port.h"

SerialPortLister MachineSerialPorts() {
    return [] {
        PStringArray ports;
        PDataPortRs232Native::EnumValidPorts(ports);
        return ports;
    };
}

SerialPortLister FixedSerialPorts(PStringArray names) {
    return [names = std::move(names)] { return names; };
}

SerialPortLister SerialPortsWith(SerialPortLister base, PStringArray extra) {
    return [base = std::move(base), extra = std::move(extra)] {
        // An empty base falls back to the machine's ports, so the extra names (such as pty paths)
        // join the real listing instead of replacing it.
        PStringArray ports = base ? base() : MachineSerialPorts()();
        ports.Append(extra);
        return ports;
    };
}

PStringArray ListSerialPortsForSearch(const SerialPortLister& lister) {
    PStringArray names, identifiers;
    // The identifiers ListSerialDataPorts fills in are dropped; only the names are returned.
    ListSerialDataPorts(lister ? lister() : MachineSerialPorts()(), names, identifiers);
    return names;
}

bool ParseSerialPortList(const std::string& text, PStringArray* names, std::string* error) {
    PStringArray parsed;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // Takes the text up to the next comma, or to the end for the last name; "a,,b", a leading
        // or trailing comma and empty text all yield an empty name and fail.
        const std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (name.empty()) {
            *error = "--serial-ports needs comma-separated port names (ttyUSB0) or absolute paths (/dev/pts/7)";
            return false;
        }
        // A slash is allowed only as the first character: "ttyUSB0" and "/dev/pts/7" pass, "pts/7"
        // fails.
        if (name.front() != '/' && name.find('/') != std::string::npos) {
            *error = "serial port '" + name + "' is neither a name in /dev nor an absolute path";
            return false;
        }
        // The error message shows only the first 32 characters of the rejected name.
        if (name.size() > PDataPortRs232::kMaxDeviceNameLength) {
            *error = "serial port name too long: " + name.substr(0, 32) + "...";
            return false;
        }
        // Names collect in a local array that is moved into *names only after every name passed,
        // so a failure leaves *names untouched; duplicates are kept.
        parsed.Add(PString(name));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    *names = std::move(parsed);
    return true;
}
