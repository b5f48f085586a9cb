/*
 * Opens a device from the session factory, checks that it answers with READ_VBATT, then reads each
 * calibrated port signal and writes them as one line. Once the open has succeeded, the device is
 * closed on both the VBATT failure path and the readings path. Every exit that reports copies the
 * readings gathered so far to the caller.
 */
#include "app/operations/port_voltages.h"

#include "app/operations/device_open.h"
#include "app/operations/translate.h"
#include "device/qrxj2534.h"
#include "wire/peripheral_constants.h"

namespace {

// What the line shows in place of a reading that failed.
constexpr float kFailedReadingVolts = -1.0f;
constexpr float kMillivoltsPerVolt = 1000.0f;

}  // namespace

bool ReadPortVoltages(const SessionFactory& sessions, OutputSink& output, const PString& device,
                      PortVoltageReadings* readings) {
    PortVoltageReadings read;
    // Every failure before the readings line goes through here, so the caller gets the same text
    // that was written, with volts left empty.
    auto fail = [&](const char* line) {
        read.failure = Tr(line);
        output.AppendOutput(read.failure);
        if (readings) *readings = read;
    };
    std::unique_ptr<QRXJ2534Class> session = sessions ? sessions() : nullptr;
    uint32_t deviceID = 0;
    if (!session) {
        fail("Failed to open device!");
        return false;
    }
    // The failure line says why, as every command's does.
    if (!OpenDeviceForCommand(*session, device, output, &deviceID, &read.failure)) {
        if (readings) *readings = read;
        return false;
    }
    uint32_t vbatt = 0;
    bool written = false;
    if (session->PassThruIoctl(deviceID, j2534::READ_VBATT, nullptr, &vbatt) != j2534::STATUS_NOERROR) {
        fail("Failed to read VBATT!");
    } else {
        float shown[kvperiph::kPortVoltageSignals];
        for (uint32_t signal = 0; signal < kvperiph::kPortVoltageSignals; ++signal) {
            int32_t millivolts = 0;
            if (session->Calibration_AnalogSignal_GetReadingCalibratedHardwareAndSoftware(
                    kvperiph::kPortVoltageChannel, signal, &millivolts))
                read.volts[signal] = static_cast<float>(millivolts) / kMillivoltsPerVolt;
            // A failed signal stays empty in the readings but prints as -1.00; 5000 mV from a good
            // signal prints as 5.00.
            shown[signal] = read.volts[signal].value_or(kFailedReadingVolts);
        }
        output.AppendOutput(PString::Printf(Tr("Port voltage readings: %0.2f  %0.2f  %0.2f  %0.2f  %0.2f"), shown[0],
                                            shown[1], shown[2], shown[3], shown[4]));
        if (readings) *readings = read;
        written = true;
    }
    session->PassThruClose(deviceID);
    return written;
}
