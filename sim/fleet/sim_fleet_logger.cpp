// The fleet logger of the simulated device, written from the request and
// sample layouts.
#include "sim/fleet/sim_fleet_logger.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "sim/fleet/sim_fleet_pids.h"
#include "wire/byte_protocol_constants.h"
#include "wire/j2534_constants.h"
#include "wire/vendor_ioctl_constants.h"

namespace kvsim {

namespace {

using namespace j2534;
using namespace kvvendor;

// Samples one tick sends at most; more that are due follow on the next tick,
// right after these have been delivered.
constexpr uint32_t kMaxSamplesPerTick = 256;
// The stream leaves this much of the output queue for answers: when a slow
// link lets it fill, samples wait (and are caught up later) rather than be lost.
constexpr size_t kAnswerRoom = 256;
constexpr uint32_t kMaxSamplesPerSecond = 1000000;
// Made-up keys of the fleet-keys fault, after the stored ones.
constexpr uint32_t kMadeUpKeyBase = 0xF1EE0000;
constexpr size_t kDefinitionBytes = kFleetPidTextOffset;  // the fourteen words

bool IsLoggedProtocol(uint32_t protocolId)
{
    switch (protocolId) {
    case J1850VPW:
    case J1850PWM:
    case ISO9141:
    case ISO14230:
    case CAN:
    case ISO15765:
        return true;
    default:
        return false;
    }
}

// Request data after the target and the identifier; -1: a definition.
int RequestBytes(uint32_t ioctl)
{
    switch (ioctl) {
    case KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID:
    case KV_IOCTL_FLEETLOGGER_GET_PID_KEY:
        return 4;
    case KV_IOCTL_FLEETLOGGER_ADD_PID:
        return -1;
    default:
        return 0;
    }
}

std::vector<uint8_t> Status(uint32_t status)
{
    std::vector<uint8_t> data;
    PutU32(data, status);
    return data;
}

std::string Hex32(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", v);
    return text;
}

class SimFleetLogger {
public:
    explicit SimFleetLogger(SimDeviceCore& device)
        : m_Pids(device.Config().state, [&device](const std::string& line) { device.Log(line); }),
          m_Rate(std::clamp<uint32_t>(device.Config().fleetSamplesPerSecond, 1, kMaxSamplesPerSecond))
    {
    }

    // Null when the request is not one of ours.
    std::optional<SimReply> Handle(SimDeviceCore& device, const SimRequest& request);
    void Stop(SimDeviceCore& device, const char* why);

private:
    SimReply Refuse(SimDeviceCore& device, uint32_t status, const std::string& error);
    SimReply AddPid(SimDeviceCore& device, const std::vector<uint8_t>& in);
    SimReply Start(SimDeviceCore& device, uint64_t nowMs);
    // The keys the device reports: the stored ones, then any the fleet-keys
    // fault makes up.
    std::vector<uint32_t> ReportedKeys(const SimDeviceCore& device) const;

    uint64_t DueMs(uint64_t sample) const { return m_StartMs + sample * 1000 / m_Rate; }
    std::optional<uint64_t> RunStream(SimDeviceCore& device, uint64_t nowMs);
    // False when the stream ended with it (the close fault).
    bool SendSample(SimDeviceCore& device, uint64_t nowMs);

    SimFleetPidStore m_Pids;
    uint32_t m_Rate;
    bool m_Streaming = false;
    uint32_t m_Timer = 0;
    uint64_t m_StartMs = 0;
    uint64_t m_Next = 0;  // counter of the next sample
    std::vector<uint32_t> m_Keys;  // the PIDs being logged, taken in turn
};

std::optional<SimReply> SimFleetLogger::Handle(SimDeviceCore& device, const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    // The burst fault goes ahead of any answer of this command.
    const uint32_t burst = device.Faults().fleet.burstSamples;
    if (m_Streaming && burst != 0) {
        device.Log("fleet logger: " + std::to_string(burst) + " samples at once (fault)");
        for (uint32_t i = 0; i < burst && m_Streaming && device.QueuedOutputs() + kAnswerRoom < SimDeviceCore::kMaxQueuedOutputs;
             ++i) {
            SendSample(device, request.nowMs);
        }
    }
    if (in.size() < 8) {
        return std::nullopt;
    }
    const uint32_t target = GetU32(&in[0]), ioctl = GetU32(&in[4]);
    if (ioctl < KV_IOCTL_FLEETLOGGER_GET_PID_COUNT || ioctl > KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING) {
        return std::nullopt;
    }
    const int bytes = RequestBytes(ioctl);
    if ((bytes >= 0 && in.size() != 8 + static_cast<size_t>(bytes)) ||
        (bytes < 0 && in.size() < 8 + kDefinitionBytes + 1)) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    if (auto forced = device.ForcedJ2534Status(kvbp::PASS_THRU_IOCTL); forced && *forced != STATUS_NOERROR) {
        return Refuse(device, *forced, "Forced error");
    }
    const SimJ2534State& j = device.J2534();
    if (!j.open || target != j.deviceId) {
        return Refuse(device, ERR_INVALID_DEVICE_ID, "Invalid DeviceID");
    }
    std::vector<uint8_t> answer = Status(STATUS_NOERROR);
    switch (ioctl) {
    case KV_IOCTL_FLEETLOGGER_GET_PID_COUNT:
        PutU32(answer, static_cast<uint32_t>(ReportedKeys(device).size()));
        break;
    case KV_IOCTL_FLEETLOGGER_GET_PID_KEY: {
        const std::vector<uint32_t> keys = ReportedKeys(device);
        const uint32_t index = GetU32(&in[8]);
        if (index >= keys.size()) {
            return Refuse(device, ERR_INVALID_IOCTL_VALUE, "PID index out of range");
        }
        PutU32(answer, keys[index]);
        break;
    }
    case KV_IOCTL_FLEETLOGGER_GET_PID_KEY_LIST: {
        const std::vector<uint32_t> keys = ReportedKeys(device);
        PutU32(answer, static_cast<uint32_t>(keys.size()));
        for (uint32_t key : keys) {
            PutU32(answer, key);
        }
        if (const uint32_t cut = device.Faults().fleet.keyListCutBytes; cut != 0) {
            answer.resize(answer.size() - std::min<size_t>(cut, answer.size()));
            device.Log("fleet logger: key list cut short by " + std::to_string(cut) + " bytes (fault)");
        }
        break;
    }
    case KV_IOCTL_FLEETLOGGER_DELETE_ALL_PIDS:
        m_Pids.Clear();
        break;
    case KV_IOCTL_FLEETLOGGER_DELETE_SINGLE_PID: {
        const uint32_t key = GetU32(&in[8]);
        if (!m_Pids.Remove(key)) {
            return Refuse(device, ERR_FAILED, "PID key " + Hex32(key) + " not found");
        }
        break;
    }
    case KV_IOCTL_FLEETLOGGER_ADD_PID:
        return AddPid(device, in);
    case KV_IOCTL_FLEETLOGGER_START_DATA_STREAMING:
        return Start(device, request.nowMs);
    default:  // KV_IOCTL_FLEETLOGGER_STOP_DATA_STREAMING
        Stop(device, "STOP");
        break;
    }
    return SimReply::Answer(std::move(answer));
}

SimReply SimFleetLogger::Refuse(SimDeviceCore& device, uint32_t status, const std::string& error)
{
    device.J2534().lastError = error;
    device.Log("fleet logger: " + error);
    return SimReply::Answer(Status(status));
}

SimReply SimFleetLogger::AddPid(SimDeviceCore& device, const std::vector<uint8_t>& in)
{
    // The text ends with the request, at its first zero.
    const auto text = in.begin() + 8 + kDefinitionBytes;
    if (std::find(text, in.end(), 0) != in.end() - 1) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    SimFleetPid pid;
    for (size_t i = 0; i < pid.words.size(); ++i) {
        pid.words[i] = GetU32(&in[8 + 4 * i]);
    }
    pid.text.assign(text, in.end() - 1);
    if (pid.words[0] != kFleetPidDefinitionRevision) {
        return Refuse(device, ERR_NOT_SUPPORTED, "Unsupported PID definition revision");
    }
    if (!IsLoggedProtocol(pid.ProtocolId())) {
        return Refuse(device, ERR_INVALID_PROTOCOL_ID, "Invalid ProtocolID");
    }
    if (pid.text.size() > SimFleetPidStore::kMaxTextBytes) {
        return Refuse(device, ERR_INVALID_IOCTL_VALUE, "PID definition text too long");
    }
    const uint32_t key = pid.Key();
    switch (m_Pids.Add(std::move(pid))) {
    case SimFleetPidStore::AddResult::kNotUnique:
        return Refuse(device, ERR_NOT_UNIQUE, "PID key " + Hex32(key) + " already defined");
    case SimFleetPidStore::AddResult::kFull:
        return Refuse(device, ERR_EXCEEDED_LIMIT, "PID list full");
    case SimFleetPidStore::AddResult::kOk:
        break;
    }
    device.Log("fleet logger: PID " + Hex32(key) + " added");
    return SimReply::Answer(Status(STATUS_NOERROR));
}

std::vector<uint32_t> SimFleetLogger::ReportedKeys(const SimDeviceCore& device) const
{
    std::vector<uint32_t> keys;
    for (const SimFleetPid& pid : m_Pids.List()) {
        keys.push_back(pid.Key());
    }
    const uint32_t claimed = device.Config().faults.fleet.reportedKeys;
    for (uint32_t i = static_cast<uint32_t>(keys.size()); i < claimed; ++i) {
        keys.push_back(kMadeUpKeyBase + i);
    }
    return keys;
}

SimReply SimFleetLogger::Start(SimDeviceCore& device, uint64_t nowMs)
{
    std::vector<uint32_t> keys = ReportedKeys(device);
    if (keys.empty()) {
        return Refuse(device, ERR_FAILED, "PID list is empty");
    }
    // A second start begins a new stream: the counter starts again.
    Stop(device, "restart");
    m_Keys = std::move(keys);
    m_Streaming = true;
    m_StartMs = nowMs;
    m_Next = 0;
    // The first sample is due at once, so it follows the answer.
    m_Timer = device.StartTimer(nowMs, [this](SimDeviceCore& d, uint64_t now) { return RunStream(d, now); });
    device.Log("fleet logger: streaming " + std::to_string(m_Keys.size()) + " PIDs at " + std::to_string(m_Rate) +
               " samples per second");
    return SimReply::Answer(Status(STATUS_NOERROR));
}

void SimFleetLogger::Stop(SimDeviceCore& device, const char* why)
{
    if (!m_Streaming) {
        return;
    }
    m_Streaming = false;
    device.CancelTimer(m_Timer);
    device.Log(std::string("fleet logger: streaming stopped (") + why + ") after " + std::to_string(m_Next) +
               " samples");
}

std::optional<uint64_t> SimFleetLogger::RunStream(SimDeviceCore& device, uint64_t nowMs)
{
    for (uint32_t sent = 0; m_Streaming && DueMs(m_Next) <= nowMs; ++sent) {
        if (sent == kMaxSamplesPerTick) {
            return DueMs(m_Next);  // past: the rest right after these are delivered
        }
        if (device.QueuedOutputs() + kAnswerRoom >= SimDeviceCore::kMaxQueuedOutputs) {
            return nowMs + 1;  // the link is behind; catch up once it drains
        }
        if (!SendSample(device, nowMs)) {
            return std::nullopt;
        }
    }
    if (!m_Streaming) {
        return std::nullopt;
    }
    return DueMs(m_Next);
}

bool SimFleetLogger::SendSample(SimDeviceCore& device, uint64_t nowMs)
{
    const SimFleetFaults& faults = device.Faults().fleet;
    const uint32_t counter = static_cast<uint32_t>(m_Next);
    const uint32_t key = m_Keys[m_Next % m_Keys.size()];
    const uint64_t timeMs = DueMs(m_Next);
    // A slow triangle wave per PID: something that moves, the same on every run.
    const uint32_t phase = static_cast<uint32_t>((timeMs / 10 + key) % 2000);
    std::vector<uint8_t> data;
    PutU32(data, key);
    PutU32(data, counter);
    PutU32(data, static_cast<uint32_t>(timeMs));
    PutU32(data, phase < 1000 ? phase : 2000 - phase);
    const bool damaged = counter == faults.corruptSample;
    device.SendOutOfBand(kvbp::FLEET_LOGGER_PID_VALUE, std::move(data), nowMs, damaged);
    ++m_Next;
    if (faults.closeAfterSamples != 0 && m_Next == faults.closeAfterSamples) {
        device.Log("fleet logger: closing the connection after " + std::to_string(m_Next) + " samples (fault)");
        Stop(device, "link closed");
        device.CloseLink(nowMs);
        return false;
    }
    return true;
}

}  // namespace

void InstallSimFleetLogger(SimDeviceCore& device)
{
    SimCommandTable& table = device.Commands();
    if (!table.Find(kvbp::PASS_THRU_IOCTL)) {
        return;
    }
    auto logger = std::make_shared<SimFleetLogger>(device);
    table.Wrap(kvbp::PASS_THRU_IOCTL, [logger](SimDeviceCore& d, const SimRequest& r, const SimCommandHandler& ioctl) {
        if (std::optional<SimReply> reply = logger->Handle(d, r)) {
            return std::move(*reply);
        }
        return ioctl(d, r);
    });
    // Closing the J2534 device ends the stream, as does a new host session.
    table.Wrap(kvbp::PASS_THRU_CLOSE, [logger](SimDeviceCore& d, const SimRequest& r, const SimCommandHandler& close) {
        SimReply reply = close(d, r);
        if (!d.J2534().open) {
            logger->Stop(d, "PASS_THRU_CLOSE");
        }
        return reply;
    });
    std::weak_ptr<SimFleetLogger> weak = logger;
    device.AddSessionResetHandler([weak](SimDeviceCore& d) {
        if (auto l = weak.lock()) {
            l->Stop(d, "new host session");
        }
    });
}

}  // namespace kvsim
