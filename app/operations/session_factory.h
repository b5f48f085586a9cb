// How an operation gets its device session.
//
// Every operation that talks to a device takes a SessionFactory and creates
// its session as a local object for the duration of the command, so the port
// closes when the command ends.  The front end decides what a new session
// looks like (which device identifier, simulated device, log sinks).
#pragma once

#include <functional>
#include <memory>

class QRXJ2534Class;

using SessionFactory = std::function<std::unique_ptr<QRXJ2534Class>()>;
