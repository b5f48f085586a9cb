// Suspending and resuming the Bluetooth task of the device's Bluetooth
// peripheral: while suspended, the peripheral's serial line belongs to the
// KVTP8 link.  Resuming is the way back after a peripheral reflash that
// failed half way (the task stays suspended then).  Used by `kvhw bt-task`.
#pragma once

#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "foundation/pstring.h"

enum class BluetoothTaskAction { Suspend, Resume };

// Without a port: opens `device` (a J2534 identifier; empty: the first
// discoverable device) and sets the task of its Bluetooth peripheral through
// the device.  With `port` (a serial port name such as ttyUSB0, or an
// absolute path): the port leads to a KV301/KV302 adapter and carries the
// KVPIO texts; no device is opened.  Writes one line (also to *line when
// given); true when the peripheral confirmed.
bool SetBluetoothTask(const SessionFactory& sessions, OutputSink& output, BluetoothTaskAction action,
                      const PString& device = PString(), const PString& port = PString(), PString* line = nullptr);
