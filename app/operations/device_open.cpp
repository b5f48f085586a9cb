#include "app/operations/device_open.h"

#include "app/operations/translate.h"
#include "device/qrxj2534.h"

bool OpenDeviceForCommand(QRXJ2534Class& session, const PString& device, OutputSink& output, uint32_t* deviceID) {
    j2534::Status status = session.PassThruOpen(device, deviceID, 0, 0);
    if (status == j2534::STATUS_NOERROR) return true;
    output.AppendOutput(PString::Printf(Tr("Failed to open device! Status: %u [%s] %s"), static_cast<uint32_t>(status),
                                        QRXJ2534Class::GetJ2534StatusName(status),
                                        session.GetLastErrorDescription()));
    return false;
}
