// How a search over serial ports learns which ports there are.  Passed to
// the operations like the SessionFactory, so the front end decides: the
// machine's ports, a list the user gave (`--serial-ports`), and simulated
// adapters on pseudo-terminals joining either.
#pragma once

#include <functional>
#include <string>

#include "foundation/parray.h"

// The names to try (device names such as "ttyUSB0" or absolute paths such
// as "/dev/pts/7"), in no particular order.
using SerialPortLister = std::function<PStringArray()>;

// The machine's serial ports.
SerialPortLister MachineSerialPorts();
// Always the given names.
SerialPortLister FixedSerialPorts(PStringArray names);
// What `base` lists, and `extra` besides.
SerialPortLister SerialPortsWith(SerialPortLister base, PStringArray extra);

// The order a search walks: what the lister gives (the machine's ports when
// it is empty), sorted and traced as the machine's listing is.
PStringArray ListSerialPortsForSearch(const SerialPortLister& lister);

// `--serial-ports LIST`: comma-separated device names or absolute paths.
// False with a reason for an empty list or an empty or unusable name (a
// relative path would leave /dev; a name too long for the serial port).
bool ParseSerialPortList(const std::string& text, PStringArray* names, std::string* error);
