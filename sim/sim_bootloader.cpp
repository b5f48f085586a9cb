// Boot-loader and reflash commands of the simulated device.
//
// ENTER_BOOTLOADER_MODE restarts the device into the asked boot loader (the
// main one, 0x01, for 1; the other, 0x81, for 0); EXIT_BOOTLOADER_MODE
// restarts it into a verified application.  The application answers
// GET_BOOTLOADER_MODE with mode 0x00; the reflash commands only work in a
// boot loader.
#include "sim/sim_bootloader.h"

#include "sim/sim_device_core.h"
#include "wire/byte_protocol_constants.h"
#include "wire/firmware_constants.h"

namespace kvsim {

namespace {

SimReply StatusReply(uint16_t error)
{
    return error == 0 ? SimReply::Answer({}) : SimReply::Error(error);
}

SimReply EnterBootLoader(SimDeviceCore& device, const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    if (in.size() != 1 || in[0] > kvfw::kRequestMainBootLoader) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    uint8_t mode = in[0] == kvfw::kRequestMainBootLoader ? kvfw::kModeMainBootLoader : kvfw::kModeOtherBootLoader;
    if (device.RollFault(SimFault::kOtherBootLoader)) {
        device.Log("ENTER_BOOTLOADER_MODE: starting the other boot loader (fault)");
        mode = kvfw::kModeOtherBootLoader;
    }
    device.Firmware().SetBootMode(mode);
    SimReply reply = SimReply::Answer({});
    reply.restart = device.RollFault(SimFault::kNoReturn) ? SimReply::Restart::kNeverReturn
                                                          : SimReply::Restart::kAfterAnswer;
    return reply;
}

SimReply ExitBootLoader(SimDeviceCore& device, const SimRequest&)
{
    SimFirmwareStore& firmware = device.Firmware();
    // The application is already running: nothing to leave.
    if (!firmware.InBootLoader()) {
        return SimReply::Answer({});
    }
    // Only a verified image is started; without one the boot loader stays.
    if (!firmware.ApplicationValid()) {
        return SimReply::Error(kvbp::ERROR_FIRMWARE_UPGRADE_SEQUENCE_FAULT);
    }
    firmware.SetBootMode(kvfw::kModeApplication);
    SimReply reply = SimReply::Answer({});
    reply.restart = SimReply::Restart::kAfterAnswer;
    return reply;
}

SimReply GetBootLoaderMode(SimDeviceCore& device, const SimRequest&)
{
    const SimModel& m = device.Model();
    const uint8_t mode = device.Firmware().RunningMode();
    // The application reports the main boot loader's version after its mode.
    const bool other = mode == kvfw::kModeOtherBootLoader;
    return SimReply::Answer({mode, other ? m.otherBootLoaderMajor : m.mainBootLoaderMajor,
                             other ? m.otherBootLoaderMinor : m.mainBootLoaderMinor});
}

SimReply BeginReflash(SimDeviceCore& device, const SimRequest&)
{
    return StatusReply(device.Firmware().BeginReflash());
}

SimReply Download(SimDeviceCore& device, const SimRequest& request)
{
    return StatusReply(device.Firmware().Download(request.packet.data));
}

SimReply EndReflash(SimDeviceCore& device, const SimRequest&)
{
    return StatusReply(device.Firmware().EndReflash());
}

}  // namespace

void InstallSimBootLoader(SimDeviceCore& device)
{
    SimCommandTable& table = device.Commands();
    table.Register(kvbp::ENTER_BOOTLOADER_MODE, {EnterBootLoader, false});
    table.Register(kvbp::EXIT_BOOTLOADER_MODE, {ExitBootLoader, false});
    table.Register(kvbp::GET_BOOTLOADER_MODE, {GetBootLoaderMode, false});
    table.Register(kvbp::BEGIN_FIRMWARE_REFLASH, {BeginReflash, false});
    table.Register(kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX, {Download, false});
    table.Register(kvbp::END_FIRMWARE_REFLASH, {EndReflash, false});

    // The firmware version READ_DEVICE_INFO reports is the program running:
    // the installed application's or the boot loader's.  Everything else the
    // basic command answers as before.
    const SimCommandEntry* basic = table.Find(kvbp::READ_DEVICE_INFO);
    if (!basic) {
        return;
    }
    SimCommandEntry wrapped = *basic;
    SimCommandHandler inner = basic->handler;
    wrapped.handler = [inner](SimDeviceCore& core, const SimRequest& request) {
        const std::vector<uint8_t>& in = request.packet.data;
        if (in.size() < 4 || GetU32(in.data()) != kvbp::kDeviceInfoFirmwareVersion) {
            return inner(core, request);
        }
        const std::string version = core.Firmware().ReportedVersion();
        std::vector<uint8_t> data;
        PutU32(data, kvbp::kDeviceInfoFirmwareVersion);
        data.insert(data.end(), version.begin(), version.end());
        data.push_back(0);
        return SimReply::Answer(std::move(data));
    };
    table.Register(kvbp::READ_DEVICE_INFO, std::move(wrapped));
}

}  // namespace kvsim
