// The simulated device's peripheral commands under arbitrary request data:
// SEND_PERIPHERAL_COMMAND for the Bluetooth peripheral (with its line to the
// KVTP8 module) and READ_CALIBRATION_DATA, one after another with time
// passing.  Input: records of selector (1 byte: bit 0 picks the command, the
// rest the peripheral command for the first kind), time step in ms (1 byte),
// length (1 byte) and that many data bytes.  Answers must stay within what
// was asked for: a direct read never returns more bytes than it asked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/peripherals/sim_bt_peripheral.h"
#include "wire/byte_protocol_constants.h"
#include "wire/peripheral_constants.h"

namespace {

void Check(bool condition)
{
    if (!condition) std::abort();
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kvsim::SimDeviceConfig config;
    config.standardExtensions = false;
    std::string error;
    kvsim::ParseSimFaultSpec("calibration-fault=2:short", config.faults, error);
    config.extensions.push_back([](kvsim::SimDeviceCore& d) {
        kvsim::SimBtPeripheral::Install(d);
        kvsim::InstallSimCalibration(d);
    });
    kvsim::SimDeviceCore core(std::move(config));
    uint64_t nowMs = 1000;
    for (size_t at = 0; at + 3 <= size;) {
        const uint8_t selector = data[at];
        nowMs += data[at + 1];
        const size_t length = std::min<size_t>(data[at + 2], size - at - 3);
        const uint8_t* payload = data + at + 3;
        at += 3 + length;

        kvsim::SimPacket packet;
        const bool peripheral = (selector & 1) == 0;
        packet.command = peripheral ? kvbp::SEND_PERIPHERAL_COMMAND : kvbp::READ_CALIBRATION_DATA;
        uint32_t wanted = 0xFFFFFFFFu;
        if (peripheral) {
            // The identifier of the Bluetooth peripheral most of the time.
            Put32(packet.data, (selector & 0x80) ? 0x11002 : kvperiph::kBluetoothPeripheralId);
            const uint32_t command = (selector >> 1) & 7;
            Put32(packet.data, command);
            if (command == kvperiph::kDirectReadRxDataBuffer && length >= 4)
                wanted = (uint32_t{payload[0]} << 24) | (uint32_t{payload[1]} << 16) | (uint32_t{payload[2]} << 8) |
                         payload[3];
        }
        packet.data.insert(packet.data.end(), payload, payload + length);
        const kvsim::SimReply reply =
            core.Commands().Find(packet.command)->handler(core, kvsim::SimRequest{packet, false, nowMs});
        if (reply.kind != kvsim::SimReply::Kind::kAnswer) continue;
        if (peripheral) {
            Check(reply.data.size() >= kvperiph::kStatusCodeSize);
            if (wanted != 0xFFFFFFFFu && reply.data.size() >= 8) Check(reply.data.size() - 8 <= wanted);
        } else {
            Check(reply.data.size() >= kvperiph::kCalibrationRequestSize);
        }
    }
    return 0;
}
