// The simulated boot loader's commands in any order and with any data:
// records of (operation, length, data) become packets with good checksums
// and the right sequence numbers, so the handlers themselves are reached.
// Byte 0 arms the reset-after fault.  Every answer must be well formed, and
// an image the boot loader installs must be one that verifies.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "sim/sim_bootloader.h"
#include "sim/sim_device_core.h"
#include "sim/sim_firmware_image.h"
#include "wire/byte_protocol_constants.h"

namespace {

constexpr uint32_t kRestartMs = 10;

struct Host {
    kvsim::SimDeviceCore core;
    kvsim::SimPacketReceiver answers;
    uint64_t now = 1;
    uint16_t seq = 1;
    std::vector<uint8_t> last;

    explicit Host(kvsim::SimDeviceConfig config) : core(std::move(config)) {}

    void Send(uint16_t command, std::vector<uint8_t> data, bool outOfBand = false) {
        kvsim::SimPacket p;
        p.sequence = outOfBand ? 0 : seq;
        p.source = kvsim::kHostAddress;
        p.destination = kvsim::kDeviceAddress;
        p.command = command;
        p.data = std::move(data);
        last = kvsim::EncodePacket(p, false);
        if (outOfBand) {
            if (command == kvbp::SYNCHRONIZE) seq = 1;
        } else {
            seq = seq == 0x7FFF ? 1 : static_cast<uint16_t>(seq + 1);
        }
        Feed(last);
    }
    void Feed(const std::vector<uint8_t>& bytes) {
        core.Feed(bytes, now);
        Drain();
    }
    void Drain() {
        kvsim::SimOutput out;
        while (core.TakeDue(now, out)) {
            if (out.disconnect || out.restart) continue;
            answers.Append(out.bytes);
            kvsim::SimPacketReceiver::Event event;
            while (answers.Next(event)) {
                if (event.kind != kvsim::SimPacketReceiver::EventKind::kPacket) __builtin_trap();
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // An exact-size copy, so a one-byte over-read trips the sanitizer.
    std::vector<uint8_t> copy(data, data + size);
    kvsim::SimDeviceConfig config;
    config.model.restartMs = kRestartMs;
    config.model.flashSize = 8192;
    config.faults.resetAfterPackets = copy[0] & 0x1F;
    // Only the basic commands and the boot loader: the vehicle behind a full
    // device costs more to build than a run of this harness.
    config.standardExtensions = false;
    config.extensions.push_back(kvsim::InstallSimBootLoader);
    Host host(config);
    host.Send(kvbp::SYNCHRONIZE, {0, 0, 0, 4}, true);

    size_t at = 1;
    while (at + 2 <= copy.size()) {
        const uint8_t op = copy[at];
        // Lengths up to 127 as they are, above in steps of 8 (up to 1016),
        // so full 512-byte chunks and too long ones are reachable.
        const size_t code = copy[at + 1];
        const size_t length = std::min<size_t>(code < 0x80 ? code : (code - 0x80) * 8, copy.size() - at - 2);
        std::vector<uint8_t> bytes(copy.begin() + static_cast<std::ptrdiff_t>(at + 2),
                                   copy.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
        at += 2 + length;
        switch (op % 11) {
            case 0: host.Send(kvbp::SYNCHRONIZE, {0, 0, 0, 4}, true); break;
            case 1: host.Send(kvbp::ENTER_BOOTLOADER_MODE, bytes); break;
            case 2: host.Send(kvbp::EXIT_BOOTLOADER_MODE, bytes); break;
            case 3: host.Send(kvbp::GET_BOOTLOADER_MODE, bytes); break;
            case 4: host.Send(kvbp::BEGIN_FIRMWARE_REFLASH, bytes); break;
            case 5: host.Send(kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX, bytes); break;
            case 6: host.Send(kvbp::END_FIRMWARE_REFLASH, bytes); break;
            case 7: host.Send(kvbp::READ_DEVICE_INFO, bytes, (op & 0x80) != 0); break;
            case 8: host.now += kRestartMs + (op >> 4); host.Drain(); break;
            case 9: host.Feed(host.last); break;  // the same packet again, as a retry
            case 10: host.Feed(bytes); break;
        }
    }
    kvsim::SimFirmwareStore& firmware = host.core.Firmware();
    const std::vector<uint8_t> installed = firmware.InstalledImage();
    if (!installed.empty() && kvsim::CheckSimFirmwareImage(installed, nullptr) != kvsim::SimImageCheck::kOk)
        __builtin_trap();
    if (installed.size() > config.model.flashSize) __builtin_trap();
    return 0;
}
