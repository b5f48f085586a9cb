// The commands every simulated device answers: discovery, link set-up,
// device information and the J2534 open/close pair.
#include <algorithm>
#include <cstdio>

#include "sim/sim_device_core.h"
#include "wire/byte_protocol_constants.h"
#include "wire/j2534_constants.h"

namespace kvsim {

namespace {

constexpr size_t kDiscoverTextSize = 32;
constexpr size_t kManufacturerSize = 64;
constexpr size_t kProductTextSize = 32;

// The reply holds the revision, communication types and device type as 32-bit values, then the
// model, serial and product texts, each in a 32-byte field.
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
    // Data shorter than four bytes and a requested revision of 0 are both refused.
    if (in.size() < 4 || GetU32(in.data()) == 0) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    // The lower of the two revisions is the one both sides speak.
    uint32_t revision = std::min(GetU32(in.data()), device.Model().protocolRevision);
    device.SetProtocolRevision(revision);
    // The sequence restarts and the host session resets only after the revision is set, so the new
    // session starts at the agreed revision.
    device.RestartSequence();
    device.ResetHostSession();
    std::vector<uint8_t> data;
    PutU32(data, revision);
    return SimReply::Answer(std::move(data));
}

SimReply Ping(SimDeviceCore&, const SimRequest& request)
{
    // The request data comes back unchanged, whatever its length, including empty.
    return SimReply::Answer(request.packet.data);
}

SimReply ReadDeviceInfo(SimDeviceCore& device, const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    if (in.size() < 4) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    const SimModel& m = device.Model();
    uint32_t selector = GetU32(in.data());
    std::vector<uint8_t> data;
    PutU32(data, selector);
    // The selector is echoed first, then the version text ending in a zero byte;
    // InstallSimBootLoader replaces this branch with the running program's version.
    if (selector == kvbp::kDeviceInfoFirmwareVersion) {
        data.insert(data.end(), m.firmwareVersion.begin(), m.firmwareVersion.end());
        data.push_back(0);
    } else if (selector == kvbp::kDeviceInfoProductInfo) {
        PutText(data, m.manufacturerName, kManufacturerSize);
        PutText(data, m.productName, kProductTextSize);
        PutText(data, m.modelNumber, kProductTextSize);
        PutText(data, m.serialNumber, kProductTextSize);
        PutText(data, m.hardwareId, kProductTextSize);
        PutU32(data, m.deviceType);
    } else {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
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
    // A forced non-zero status is answered on its own, with nothing changed. A forced
    // STATUS_NOERROR skips the already-open check, so the open succeeds even when the device is
    // already open.
    if (auto forced = device.ForcedJ2534Status(kvbp::PASS_THRU_OPEN)) {
        if (*forced != j2534::STATUS_NOERROR) {
            return StatusOnly(*forced);
        }
    } else if (j.open) {
        // PASS_THRU_GET_LAST_ERROR returns this text.
        j.lastError = "Device is already open";
        return StatusOnly(j2534::ERR_DEVICE_IN_USE);
    }
    j.open = true;
    // The id comes from the model, so every open hands out the same id.
    j.deviceId = device.Model().deviceId;
    std::vector<uint8_t> data;
    PutU32(data, j2534::STATUS_NOERROR);
    PutU32(data, j.deviceId);
    return SimReply::Answer(std::move(data));
}

SimReply PassThruClose(SimDeviceCore& device, const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    if (in.size() < 4) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    SimJ2534State& j = device.J2534();
    if (auto forced = device.ForcedJ2534Status(kvbp::PASS_THRU_CLOSE)) {
        if (*forced != j2534::STATUS_NOERROR) {
            return StatusOnly(*forced);
        }
    } else if (!j.open || GetU32(in.data()) != j.deviceId) {
        j.lastError = "Invalid DeviceID";
        return StatusOnly(j2534::ERR_INVALID_DEVICE_ID);
    }
    j.open = false;
    return StatusOnly(j2534::STATUS_NOERROR);
}

SimReply PassThruGetLastError(SimDeviceCore& device, const SimRequest&)
{
    // Only a forced non-zero status replaces the answer; otherwise the reply is STATUS_NOERROR
    // followed by the last error text and a zero byte.
    if (auto forced = device.ForcedJ2534Status(kvbp::PASS_THRU_GET_LAST_ERROR)) {
        if (*forced != j2534::STATUS_NOERROR) {
            return StatusOnly(*forced);
        }
    }
    std::vector<uint8_t> data;
    PutU32(data, j2534::STATUS_NOERROR);
    const std::string& text = device.J2534().lastError;
    data.insert(data.end(), text.begin(), text.end());
    data.push_back(0);
    return SimReply::Answer(std::move(data));
}

}  // namespace

void InstallBasicCommands(SimCommandTable& table)
{
    table.Register(kvbp::DISCOVER, {Discover, true});
    table.Register(kvbp::SYNCHRONIZE, {Synchronize, true});
    table.Register(kvbp::PING, {Ping, false});
    table.Register(kvbp::READ_DEVICE_INFO, {ReadDeviceInfo, true});
    table.Register(kvbp::PASS_THRU_OPEN, {PassThruOpen, false});
    table.Register(kvbp::PASS_THRU_CLOSE, {PassThruClose, false});
    table.Register(kvbp::PASS_THRU_GET_LAST_ERROR, {PassThruGetLastError, false});
}

// The name is looked up among the commands first, then among the errors. An unknown code is
// written as four hex digits, for example 0x1234 gives "0x1234", and the 8-byte buffer holds those
// six characters and the terminator.
std::string SimCommandName(uint16_t code)
{
    if (const kvbp::CommandInfo* c = kvbp::FindCommand(code)) {
        return c->name;
    }
    if (const kvbp::ErrorInfo* e = kvbp::FindError(code)) {
        return e->name;
    }
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", code);
    return buf;
}

}  // namespace kvsim
