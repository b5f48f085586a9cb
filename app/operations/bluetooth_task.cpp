/*
 * Suspends or resumes the Bluetooth peripheral's task over one of two routes and reports a single
 * result line. Given a port name, it opens that serial port and lends it to the session as the
 * direct peripheral port for one command. Otherwise it opens the J2534 device, addresses the
 * Bluetooth peripheral and closes the device afterwards. Each line goes to the output, and also to
 * *line when that is given.
 */
#include "app/operations/bluetooth_task.h"

#include "app/operations/device_open.h"
#include "app/operations/translate.h"
#include "dataports/serial_port.h"
#include "device/qrxj2534.h"
#include "wire/peripheral_constants.h"

namespace {

bool Apply(QRXJ2534Class& session, BluetoothTaskAction action) {
    return action == BluetoothTaskAction::Suspend ? session.PeripheralKvtp8_SuspendBtTask()
                                                  : session.PeripheralKvtp8_ResumeBtTask();
}

PString ResultLine(BluetoothTaskAction action, bool ok) {
    const bool suspend = action == BluetoothTaskAction::Suspend;
    return ok ? Tr(suspend ? "Bluetooth task suspended." : "Bluetooth task resumed.")
              : Tr(suspend ? "Failed to suspend the Bluetooth task!" : "Failed to resume the Bluetooth task!");
}

}  // namespace

bool SetBluetoothTask(const SessionFactory& sessions, OutputSink& output, BluetoothTaskAction action,
                      const PString& device, const PString& port, PString* line) {
    auto report = [&](const PString& text) {
        output.AppendOutput(text);
        if (line) *line = text;
    };
    // An empty factory is handled the same way as a factory that returns no session.
    std::unique_ptr<QRXJ2534Class> session = sessions ? sessions() : nullptr;
    if (!session) {
        report(Tr("Failed to open device!"));
        return false;
    }
    bool ok = false;
    if (!port.IsEmpty()) {
        PDataPortRs232Native serial(0);
        if (!serial.OpenPort(port)) {
            report(PString::Printf(Tr("Failed to open port %s!"), port));
            return false;
        }
        // The port is the handler's: the session only borrows it.
        session->m_DirectPeripheralPort = &serial;
        ok = Apply(*session, action);
        // Cleared before serial is destroyed at the end of this block, so the session is not left
        // holding a pointer to the closed port.
        session->m_DirectPeripheralPort = nullptr;
    } else {
        uint32_t deviceID = 0;
        // The failure line says why, as every command's does.
        if (!OpenDeviceForCommand(*session, device, output, &deviceID, line)) return false;
        session->m_PeripheralAddress = kvperiph::kBluetoothPeripheralId;
        ok = Apply(*session, action);
        // The device is closed on both outcomes of Apply, before the result line is written.
        session->PassThruClose(deviceID);
    }
    report(ResultLine(action, ok));
    return ok;
}
