// Pieces of the reflash tests: firmware files in a scratch folder, a scripted
// boot-loader device the session's data-port factory reaches (for exact
// bytes and exact timing), and a progress recorder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "device/reflash.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "tests/device/scripted_port.h"
#include "tests/support/scratch_dir.h"
#include "wire/firmware_constants.h"

// A firmware file's bytes: header fields as given, then `data`.
inline Bytes MakeFirmwareFile(uint32_t firmwareType, const Bytes& data, uint8_t format = kvfw::kFormatVersion) {
    Bytes file(kvfw::kHeaderSize, 0);
    std::copy(std::begin(kvfw::kMagic), std::end(kvfw::kMagic), file.begin());
    file[kvfw::kOffsetFormatVersion] = format;
    const std::string model = "KV-VX1", version = "5.0.0";
    std::copy(model.begin(), model.end(), file.begin() + kvfw::kOffsetModelNumber);
    for (int i = 0; i < 4; ++i)
        file[kvfw::kOffsetFirmwareType + i] = static_cast<uint8_t>(firmwareType >> (8 * i));
    std::copy(version.begin(), version.end(), file.begin() + kvfw::kOffsetVersionNumber);
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

inline Bytes PatternBytes(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
    }
    return b;
}

inline std::string WriteFile(const ScratchDir& dir, const std::string& name, const Bytes& bytes) {
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Every call of the progress function, in order.
struct ProgressRecorder {
    std::vector<double> calls;
    // Returns false from the call for which `stopWhen` says so.
    std::function<bool(double fraction, size_t call)> stopWhen;

    static bool Callback(double fraction, void* context) {
        auto* self = static_cast<ProgressRecorder*>(context);
        self->calls.push_back(fraction);
        return !(self->stopWhen && self->stopWhen(fraction, self->calls.size()));
    }
    // The values in order with repeats folded (waits poll the last one).
    std::vector<double> Distinct() const {
        std::vector<double> out;
        for (double v : calls)
            if (out.empty() || out.back() != v) out.push_back(v);
        return out;
    }
};

// A device behind the session's data-port factory that speaks just enough of
// the byte protocol for a reflash: discovery, the boot-loader commands and
// the reflash commands, each recorded.  Its restart after ENTER makes it
// absent for `restartMs` (or for good).
class ScriptedBootLoaderDevice {
public:
    static constexpr uint32_t kRestartMs = 200;

    uint8_t mode = kvfw::kModeApplication;
    // Mode after ENTER_BOOTLOADER_MODE: 0 answers as asked (1 -> 0x01, 0 -> 0x81).
    uint8_t modeAfterEnter = 0;
    bool neverReturns = false;
    bool present = true;
    // Answer data of GET_BOOTLOADER_MODE instead of {mode, 2, 3}.
    std::optional<Bytes> modeAnswer;
    // Delay of every DOWNLOAD_FIRMWARE_FLASH_HEX answer.
    uint32_t downloadAnswerDelayMs = 0;
    // Called with each command before it is answered.
    std::function<void(uint16_t command, const Bytes& data)> onCommand;

    struct Received {
        uint16_t command;
        Bytes data;
    };
    std::vector<Received> received;
    int portsMade = 0;

    std::vector<Bytes> Chunks() const { return DataOf(kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX); }
    std::vector<Bytes> DataOf(uint16_t command) const {
        std::vector<Bytes> out;
        for (const Received& r : received)
            if (r.command == command) out.push_back(r.data);
        return out;
    }
    std::vector<uint16_t> Commands() const {
        std::vector<uint16_t> out;
        for (const Received& r : received) out.push_back(r.command);
        return out;
    }

    // Plugs the device in as the session's only reachable port.
    void Attach(QRXJ2534Class& session) {
        session.SetDataPortFactory([this](const PString&) { return MakePort(); });
    }

private:
    std::unique_ptr<PDataPort> MakePort() {
        if (!IsPresent()) return nullptr;
        ++portsMade;
        auto port = std::make_unique<ScriptedPort>();
        port->responder = [this](ScriptedPort& p, const RequestView& r) { Answer(p, r); };
        return port;
    }

    bool IsPresent() {
        if (neverReturns && m_Restarted) return false;
        return present && std::chrono::steady_clock::now() >= m_BackAt;
    }

    void Answer(ScriptedPort& port, const RequestView& r) {
        received.push_back({r.command, r.data});
        if (onCommand) onCommand(r.command, r.data);
        Bytes answer;
        uint32_t delayMs = 0;
        switch (r.command) {
            case kvbp::DISCOVER:
                answer = Concat({U32Bytes(4), U32Bytes(0x1F), U32Bytes(0x1001)});
                break;
            case kvbp::SYNCHRONIZE: answer = U32Bytes(4); break;
            case kvbp::PING: answer = r.data; break;
            case kvbp::READ_DEVICE_INFO: {
                const std::string version = kvfw::IsBootLoaderMode(mode) ? "BL 2.3" : "4.12.7";
                answer = Concat({U32Bytes(1), Bytes(version.begin(), version.end()), Bytes{0}});
                break;
            }
            case kvbp::ENTER_BOOTLOADER_MODE:
                mode = modeAfterEnter != 0 ? modeAfterEnter
                                           : (r.data.size() == 1 && r.data[0] == 1 ? kvfw::kModeMainBootLoader
                                                                                    : kvfw::kModeOtherBootLoader);
                m_Restarted = true;
                m_BackAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRestartMs);
                break;
            case kvbp::GET_BOOTLOADER_MODE: answer = modeAnswer.value_or(Bytes{mode, 2, 3}); break;
            case kvbp::EXIT_BOOTLOADER_MODE: mode = kvfw::kModeApplication; break;
            case kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX: delayMs = downloadAnswerDelayMs; break;
            default: break;
        }
        port.Deliver(MakePacket(r.sequence, r.command, answer), delayMs);
    }

    bool m_Restarted = false;
    std::chrono::steady_clock::time_point m_BackAt{};
};

// Sessions in these tests search no real USB bus: only the scripted device
// (through the factory) or simulated devices are found.
class ReflashTestBase : public ::testing::Test {
protected:
    kvusb::SimUsbBus bus;
    kvusb::ScopedUsbBackends only{{&bus.Backend()}};
    ScratchDir dir{"kvhw-reflash"};
};
