// Shared pieces of the sensor tool tests: byte strings from hex, a simulated
// module served over loopback TCP (each test its own 127.0.19.N), sessions
// whose logs the test reads, and a prompter that records message boxes.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/operations/output_sink.h"
#include "app/operations/session_factory.h"
#include "device/qrxj2534.h"
#include "sim/miniflashdb/sim_mfdb_commands.h"
#include "sim/miniflashdb/sim_mfdb_store.h"
#include "sim/sim_device_core.h"
#include "sim/sim_server.h"
#include "tests/device/scripted_port.h"
#include "tests/support/sim_tcp_server.h"
#include "wire/miniflashdb_constants.h"
#include "wire/sensor_module_constants.h"

namespace sensortest {

using Bytes = std::vector<uint8_t>;

// Hex digits, blanks allowed between them for reading.
inline Bytes Hex(std::string hex) {
    std::erase(hex, ' ');
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

inline std::string Address(int host) { return "127.0.19." + std::to_string(host); }
inline std::string Device(int host) { return "tcp://" + Address(host); }

// A simulated device over TCP; `model` names a built-in model.
inline std::unique_ptr<kvsim::SimServer> StartModule(int host, kvsim::SimDeviceConfig config = {},
                                                     const char* faults = "") {
    return StartSimOnTcp(Address(host), std::move(config), faults);
}

inline kvsim::SimDeviceConfig ModelConfig(const char* model) {
    kvsim::SimDeviceConfig config;
    config.model = *kvsim::FindSimModel(model);
    return config;
}

// Sessions that open the module at `host` by its data-port identifier and
// log into one collector the test reads afterwards.
struct LoggedSessions {
    std::shared_ptr<LogCollector> log = std::make_shared<LogCollector>();
    SessionFactory Factory() const {
        auto collector = log;
        return [collector] {
            auto session = std::make_unique<QRXJ2534Class>();
            session->SetLogCallback(&LogCollector::Sink, collector.get(), QRX_TRACE_DEFAULT_REQUEST);
            return session;
        };
    }
    bool Has(const std::string& line) const { return log->Has(line); }
    int Count(const std::string& line) const { return log->Count(line); }
};

class RecordingPrompter : public Prompter {
public:
    std::vector<std::string> boxes;  // "caption: message"
    bool AskYesNo(const PString& message, const PString& caption, PromptIcon) override {
        boxes.push_back(caption.ToStdString() + ": " + message.ToStdString());
        return false;
    }
    void ShowMessage(const PString& message, const PString& caption, PromptIcon icon) override {
        EXPECT_EQ(icon, PromptIcon::Error);
        boxes.push_back(caption.ToStdString() + ": " + message.ToStdString());
    }
};

// The output's messages without their "[hh:mm:ss.mmm] " stamps.
inline std::vector<std::string> Lines(const PString& text) {
    std::vector<std::string> lines;
    std::istringstream in(text.ToStdString());
    for (std::string line; std::getline(in, line);) lines.push_back(line.size() > 15 ? line.substr(15) : "");
    return lines;
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines)
        if (l == line) return true;
    return false;
}

// Database faults one test needs on the device's side: writes of one entry
// refused as "store full" (a count, or -1 for every one), and the
// initialisation that follows a vacuum answered with an error packet (no
// usable answer).
struct ModuleFaults {
    uint32_t refusedEntry = 0;
    int refusedWrites = 0;
    bool refuseInitializeAfterVacuum = false;
};

inline void AddModuleFaults(kvsim::SimDeviceConfig& config, const ModuleFaults& faults) {
    auto left = std::make_shared<ModuleFaults>(faults);
    config.extensions.push_back([left](kvsim::SimDeviceCore& device) {
        const kvsim::SimCommandEntry* original = device.Commands().Find(kvbp::MINIFLASHDB_API);
        ASSERT_NE(original, nullptr);
        kvsim::SimCommandEntry faulty = *original;
        auto vacuumed = std::make_shared<bool>(false);
        faulty.handler = [left, vacuumed, inner = original->handler](kvsim::SimDeviceCore& d,
                                                                      const kvsim::SimRequest& request) {
            const kvsim::SimMiniFlashDBRequest r = kvsim::ParseSimMiniFlashDBRequest(request.packet.data);
            auto status = [&r](uint32_t code) {
                std::vector<uint8_t> answer = {kvmfdb::kApiMarker, r.function, 0, 0};
                kvsim::PutU32(answer, code);
                return kvsim::SimReply::Answer(std::move(answer));
            };
            if (r.result == 0 && r.function == kvmfdb::FUNCTION_WRITE_DATA_ENTRY && r.entry == left->refusedEntry &&
                left->refusedWrites != 0) {
                if (left->refusedWrites > 0) --left->refusedWrites;
                return status(kvsim::kMfdbStatusStoreFull);
            }
            if (r.function == kvmfdb::FUNCTION_VACUUM) *vacuumed = true;
            if (r.function == kvmfdb::FUNCTION_INITIALIZE && *vacuumed && left->refuseInitializeAfterVacuum) {
                *vacuumed = false;
                return kvsim::SimReply::Error(kvbp::ERROR_HARDWARE_FAULT);
            }
            return inner(d, request);
        };
        device.Commands().Register(kvbp::MINIFLASHDB_API, std::move(faulty));
    });
}

// What the module's store holds for an entry; empty optional when absent.
inline std::optional<Bytes> StoredEntry(kvsim::SimMiniFlashDBStore& store, uint32_t database, uint32_t entry) {
    kvsim::SimMiniFlashDBEntry e;
    if (store.Get(database, entry, e) != kvsim::kMfdbStatusOk) return std::nullopt;
    return e.data;
}

}  // namespace sensortest
