// READ_CALIBRATION_DATA: the analog channel's readings and calibration
// values.  Only channel 0 with its five port signals exists; the values of
// each signal follow from the model's calibrated reading, so a host that
// reads type 3 sees exactly the model's table.
#include <cstdlib>

#include "sim/peripherals/sim_bt_peripheral.h"
#include "wire/byte_protocol_constants.h"
#include "wire/peripheral_constants.h"

namespace kvsim {

namespace {

using namespace kvperiph;

// A 12-bit converter over -25 V .. +25 V, and the trim the software applies
// on top of the hardware calibration.
constexpr int32_t kAdcRangeMv = 50000;
constexpr int32_t kAdcLowMv = -25000;
constexpr uint32_t kAdcFullScale = 4095;
constexpr int32_t kSoftwareTrimMv = 7;
constexpr uint32_t kGainTimes10000 = 10030;
constexpr uint32_t kCalibrationDate = 20240611;

// Values of one signal for each analog data type (the second is 0 for the
// one-value types).
void ValuesFor(int32_t mv, uint32_t type, uint32_t& value1, uint32_t& value2)
{
    value2 = 0;
    switch (type) {
    case 1:  // the converter's raw count
        value1 = static_cast<uint32_t>(
            static_cast<int64_t>(mv - kAdcLowMv) * kAdcFullScale / kAdcRangeMv);
        break;
    case 2:  // calibrated in hardware only
        value1 = static_cast<uint32_t>(mv + kSoftwareTrimMv);
        break;
    case 3:  // calibrated in hardware and software
        value1 = static_cast<uint32_t>(mv);
        break;
    case 4:  // gain and offset
        value1 = kGainTimes10000;
        value2 = static_cast<uint32_t>(-kSoftwareTrimMv);
        break;
    case 5:  // converter range
        value1 = 0;
        value2 = kAdcFullScale;
        break;
    case 6:  // measuring range in mV
        value1 = static_cast<uint32_t>(kAdcLowMv);
        value2 = static_cast<uint32_t>(kAdcLowMv + kAdcRangeMv);
        break;
    default:  // 7: when calibrated, and how often
        value1 = kCalibrationDate;
        value2 = 1;
        break;
    }
}

SimReply ReadCalibrationData(SimDeviceCore& device, const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    if (in.size() < kCalibrationRequestSize || GetU32(in.data()) != kCalibrationRequestMarker) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    const uint32_t channel = GetU32(in.data() + 4);
    const uint32_t signal = GetU32(in.data() + 8);
    const uint32_t type = GetU32(in.data() + 12);
    const std::array<int32_t, 5>& table = device.Model().portMillivolts;
    if (channel != kPortVoltageChannel || signal >= table.size() || !IsKnownAnalogDataType(type)) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    const SimFaultConfig& faults = device.Faults();
    const bool faulty = faults.calibrationFault != SimCalibrationFault::kNone && faults.calibrationFaultSignal == signal;
    if (faulty && faults.calibrationFault == SimCalibrationFault::kError) {
        device.Log("calibration read of signal " + std::to_string(signal) + " fails (fault)");
        return SimReply::Error(kvbp::ERROR_HARDWARE_FAULT);
    }
    std::vector<uint8_t> data(in.begin(), in.begin() + kCalibrationRequestSize);
    if (faulty && faults.calibrationFault == SimCalibrationFault::kWrongEcho) {
        data[11] ^= 0x01;  // another signal's echo
    }
    uint32_t value1 = 0, value2 = 0;
    ValuesFor(table[signal], type, value1, value2);
    PutU32(data, value1);
    if (type >= kFirstTwoValueAnalogDataType) {
        PutU32(data, value2);
    }
    if (faulty && faults.calibrationFault == SimCalibrationFault::kShort) {
        data.resize(data.size() - 2);
    }
    return SimReply::Answer(std::move(data));
}

}  // namespace

void InstallSimCalibration(SimDeviceCore& device)
{
    device.Commands().Register(kvbp::READ_CALIBRATION_DATA, {ReadCalibrationData, false});
}

}  // namespace kvsim
