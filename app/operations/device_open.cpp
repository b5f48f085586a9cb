/*
 * Opens a device for a command. On failure it builds one line holding the status code, the status
 * name, the session's error description and, where one applies, a hint the user can act on.
 * DeviceOpenFailureHint picks the hint in order: a lost connection first, then a data port that
 * refused permission or was busy, then nothing found. The nothing-found hint applies only when no
 * device was named.
 */
#include "app/operations/device_open.h"

#include "app/operations/translate.h"
#include "device/qrxj2534.h"

bool OpenDeviceForCommand(QRXJ2534Class& session, const PString& device, OutputSink& output, uint32_t* deviceID,
                          PString* failureLine) {
    j2534::Status status = session.PassThruOpen(device, deviceID, 0, 0);
    // Success writes nothing; only the failure path writes to the output and to *failureLine.
    if (status == j2534::STATUS_NOERROR) return true;
    const PString line =
        PString::Printf(Tr("Failed to open device! Status: %s"), DescribeDeviceOpenFailure(session, status, device));
    output.AppendOutput(line);
    if (failureLine) *failureLine = line;
    return false;
}
PString DeviceOpenFailureHint(DataPortOpenFailure kind, bool connectionLost, bool nothingFound) {
    if (connectionLost) return Tr("The device closed the connection.");
    switch (kind) {
        case DataPortOpenFailure::PermissionDenied:
            return Tr("Add your user to the dialout group (then log in again), or install the udev rules with "
                      "kvhw install-udev-rules.");
        case DataPortOpenFailure::Busy:
            return Tr("Close the other program that uses the device.");
        default:
            break;
    }
    if (nothingFound)
        return Tr("No device was found: connect one, name it with --device, or use the simulated device with "
                  "--simulate.");
    return PString();
}

PString DescribeDeviceOpenFailure(const QRXJ2534Class& session, uint32_t status, const PString& identifier) {
    const PString description = session.GetLastErrorDescription();
    PString text = PString::Printf("%u [%s] %s", status, QRXJ2534Class::GetJ2534StatusName(status), description);
    // A description that names the loss already needs no second sentence saying so.
    const bool lossNamed = description.Find(PString("closed the connection")) >= 0;
    const PString hint =
        DeviceOpenFailureHint(session.GetLastOpenError().kind, session.WasConnectionLost() && !lossNamed,
                              identifier.IsEmpty() && session.GetLastDiscoveryError().IsEmpty());
    // The hint follows after one space; an empty hint adds nothing, not even the space.
    if (!hint.IsEmpty()) text += PString(" ") + hint;
    return text;
}

