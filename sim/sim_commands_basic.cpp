// The commands every simulated device answers: discovery, link set-up,
// device information and the J2534 open/close pair.
#include <algorithm>
#include <cstdio>

#include "sim/sim_device_core.h"
#include "sim/sim_wire_codes.h"

namespace kvsim {

namespace {

constexpr size_t kDiscoverTextSize = 32;
constexpr size_t kManufacturerSize = 64;
constexpr size_t kProductTextSize = 32;

SimReply Discover(SimDeviceCore& device, const SimRequest&)
{
    const SimModel& m = device.Model();
    std::vector<uint8_t> data;
    PutU32(data, m.protocolRevision);
    PutU32(data, m.commTypes);
    PutU32(data, m.deviceType);
    PutText(data, m.model, kDiscoverTextSize);
    PutText(data, m.serial, kDiscoverTextSize);
    PutText(data, m.product, kDiscoverTextSize);
    return SimReply::Answer(std::move(data));
}

SimReply Synchronize(SimDeviceCore& device, const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    if (in.size() < 4 || GetU32(in.data()) == 0) {
        return SimReply::Error(kErrInvalidCommandData);
    }
    // The lower of the two revisions is the one both sides speak.
    uint32_t revision = std::min(GetU32(in.data()), device.Model().protocolRevision);
    device.SetProtocolRevision(revision);
    device.RestartSequence();
    std::vector<uint8_t> data;
    PutU32(data, revision);
    return SimReply::Answer(std::move(data));
}

SimReply Ping(SimDeviceCore&, const SimRequest& request)
{
    return SimReply::Answer(request.packet.data);
}

SimReply ReadDeviceInfo(SimDeviceCore& device, const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    if (in.size() < 4) {
        return SimReply::Error(kErrInvalidCommandData);
    }
    const SimModel& m = device.Model();
    uint32_t selector = GetU32(in.data());
    std::vector<uint8_t> data;
    PutU32(data, selector);
    if (selector == kInfoFirmwareVersion) {
        data.insert(data.end(), m.firmwareVersion.begin(), m.firmwareVersion.end());
        data.push_back(0);
    } else if (selector == kInfoProductInfo) {
        PutText(data, m.manufacturerName, kManufacturerSize);
        PutText(data, m.productName, kProductTextSize);
        PutText(data, m.modelNumber, kProductTextSize);
        PutText(data, m.serialNumber, kProductTextSize);
        PutText(data, m.hardwareId, kProductTextSize);
        PutU32(data, m.deviceType);
    } else {
        return SimReply::Error(kErrInvalidCommandData);
    }
    return SimReply::Answer(std::move(data));
}

SimReply StatusOnly(uint32_t status)
{
    std::vector<uint8_t> data;
    PutU32(data, status);
    return SimReply::Answer(std::move(data));
}

SimReply PassThruOpen(SimDeviceCore& device, const SimRequest&)
{
    SimJ2534State& j = device.J2534();
    if (auto forced = device.ForcedJ2534Status(kCmdPassThruOpen)) {
        if (*forced != kJ2534NoError) {
            return StatusOnly(*forced);
        }
    } else if (j.open) {
        j.lastError = "Device is already open";
        return StatusOnly(kJ2534DeviceInUse);
    }
    j.open = true;
    j.deviceId = device.Model().deviceId;
    std::vector<uint8_t> data;
    PutU32(data, kJ2534NoError);
    PutU32(data, j.deviceId);
    return SimReply::Answer(std::move(data));
}

SimReply PassThruClose(SimDeviceCore& device, const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    if (in.size() < 4) {
        return SimReply::Error(kErrInvalidCommandData);
    }
    SimJ2534State& j = device.J2534();
    if (auto forced = device.ForcedJ2534Status(kCmdPassThruClose)) {
        if (*forced != kJ2534NoError) {
            return StatusOnly(*forced);
        }
    } else if (!j.open || GetU32(in.data()) != j.deviceId) {
        j.lastError = "Invalid DeviceID";
        return StatusOnly(kJ2534InvalidDeviceId);
    }
    j.open = false;
    return StatusOnly(kJ2534NoError);
}

SimReply PassThruGetLastError(SimDeviceCore& device, const SimRequest&)
{
    if (auto forced = device.ForcedJ2534Status(kCmdPassThruGetLastError)) {
        if (*forced != kJ2534NoError) {
            return StatusOnly(*forced);
        }
    }
    std::vector<uint8_t> data;
    PutU32(data, kJ2534NoError);
    const std::string& text = device.J2534().lastError;
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
    return SimReply::Answer(std::move(data));
}

}  // namespace

void InstallBasicCommands(SimCommandTable& table)
{
    table.Register(kCmdDiscover, {Discover, true});
    table.Register(kCmdSynchronize, {Synchronize, true});
    table.Register(kCmdPing, {Ping, false});
    table.Register(kCmdReadDeviceInfo, {ReadDeviceInfo, true});
    table.Register(kCmdPassThruOpen, {PassThruOpen, false});
    table.Register(kCmdPassThruClose, {PassThruClose, false});
    table.Register(kCmdPassThruGetLastError, {PassThruGetLastError, false});
}

std::string SimCommandName(uint16_t code)
{
    switch (code) {
    case kCmdDiscover: return "DISCOVER";
    case kCmdSynchronize: return "SYNCHRONIZE";
    case kCmdPing: return "PING";
    case kCmdHostMessage: return "HOST_MESSAGE";
    case kCmdReadDeviceInfo: return "READ_DEVICE_INFO";
    case kCmdPassThruOpen: return "PASS_THRU_OPEN";
    case kCmdPassThruClose: return "PASS_THRU_CLOSE";
    case kCmdPassThruGetLastError: return "PASS_THRU_GET_LAST_ERROR";
    case kErrBadCrc: return "ERROR_BAD_CRC";
    case kErrReceiveTimeout: return "ERROR_RECEIVE_TIMEOUT";
    case kErrReceiveBufferOverflow: return "ERROR_RECEIVE_BUFFER_OVERFLOW";
    case kErrSendBufferOverflow: return "ERROR_SEND_BUFFER_OVERFLOW";
    case kErrInvalidCommand: return "ERROR_INVALID_COMMAND";
    case kErrInvalidCommandData: return "ERROR_INVALID_COMMAND_DATA";
    case kErrInvalidDataIo: return "ERROR_INVALID_DATA_IO";
    case kErrInvalidSequenceNumber: return "ERROR_INVALID_SEQUENCE_NUMBER";
    case kStatusResponsePending: return "STATUS_STILL_WORKING_RESPONSE_PENDING";
    default: break;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", code);
    return buf;
}

}  // namespace kvsim
