// Arbitrary J2534 command payloads fed to the simulated device's J2534
// engine: write-msgs requests with every flatten type, filters, reads and
// IOCTL requests, one after another on a device with channels open, with
// simulated time passing between them.
//
// Input: byte 0 picks the protocol revision (1..4); then records of
// command selector (1 byte), time step in ms (1 byte), length (1 byte) and
// that many payload bytes.  The first four payload bytes of channel commands
// are replaced by a real channel id half of the time, so the decoders behind
// the channel check get exercised.
#include <cstdint>
#include <cstring>
#include <vector>

#include "wire/byte_protocol_constants.h"
#include "wire/j2534_constants.h"
#include "sim/j2534/sim_j2534_engine.h"

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

kvsim::SimReply Run(kvsim::SimJ2534Engine& e, uint16_t command, const std::vector<uint8_t>& data, uint64_t now)
{
    kvsim::SimPacket p;
    p.command = command;
    p.data = data;
    kvsim::SimRequest r{p, false, now};
    switch (command) {
    case kvbp::PASS_THRU_CONNECT:
        return e.Connect(r);
    case kvbp::PASS_THRU_DISCONNECT:
        return e.Disconnect(r);
    case kvbp::PASS_THRU_READ_MSGS:
        return e.ReadMsgs(r);
    case kvbp::PASS_THRU_WRITE_MSGS:
        return e.WriteMsgs(r);
    case kvbp::PASS_THRU_START_MSG_FILTER:
        return e.StartMsgFilter(r);
    default:
        return e.Ioctl(r);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    kvsim::SimDeviceConfig config;
    config.standardExtensions = false;
    config.model.protocolRevision = 1 + (data[0] & 3);
    config.vehicle = (data[0] & 4) ? "two-11bit" : "one-29bit";
    std::shared_ptr<kvsim::SimJ2534Engine> engine;
    config.extensions.push_back([&](kvsim::SimDeviceCore& d) { engine = kvsim::SimJ2534Engine::Install(d); });
    kvsim::SimDeviceCore core(std::move(config));
    core.J2534().open = true;
    core.J2534().deviceId = core.Model().deviceId;

    uint64_t now = 1000;
    std::vector<uint32_t> channels;
    for (uint32_t protocol : {j2534::ISO15765, j2534::CAN, j2534::ISO14230}) {
        std::vector<uint8_t> req;
        Put32(req, core.J2534().deviceId);
        Put32(req, protocol);
        Put32(req, protocol == j2534::ISO14230 ? 0 : j2534::CAN_ID_BOTH);
        Put32(req, protocol == j2534::ISO14230 ? 10400 : 500000);
        kvsim::SimReply r = Run(*engine, kvbp::PASS_THRU_CONNECT, req, now);
        if (r.data.size() == 8) {
            channels.push_back((uint32_t(r.data[4]) << 24) | (uint32_t(r.data[5]) << 16) | (uint32_t(r.data[6]) << 8) |
                               r.data[7]);
        }
    }

    static const uint16_t kCommands[] = {kvbp::PASS_THRU_WRITE_MSGS, kvbp::PASS_THRU_IOCTL,
                                         kvbp::PASS_THRU_START_MSG_FILTER, kvbp::PASS_THRU_READ_MSGS,
                                         kvbp::PASS_THRU_CONNECT, kvbp::PASS_THRU_DISCONNECT};
    size_t at = 1;
    while (size - at >= 3) {
        uint8_t selector = data[at], step = data[at + 1], length = data[at + 2];
        at += 3;
        size_t n = std::min<size_t>(length, size - at);
        // Exactly the record's size, so a one-byte over-read trips the sanitizer.
        std::vector<uint8_t> payload(data + at, data + at + n);
        at += n;
        uint16_t command = kCommands[(selector & 0x7F) % std::size(kCommands)];
        if ((selector & 0x80) && payload.size() >= 4 && !channels.empty()) {
            uint32_t ch = channels[payload[0] % channels.size()];
            for (int i = 0; i < 4; ++i) {
                payload[i] = static_cast<uint8_t>(ch >> (24 - 8 * i));
            }
        }
        now += step;
        kvsim::SimReply reply = Run(*engine, command, payload, now);
        // Answers fit in one packet, and a wait never exceeds what a request
        // can ask for.
        if (reply.data.size() > kvbp::kMaxDataLength || reply.workMs > kvsim::SimJ2534Engine::kMaxWaitMs) {
            __builtin_trap();
        }
        now += reply.workMs;
    }
    return 0;
}
