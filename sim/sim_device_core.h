// The simulated device's firmware, without threads or clocks of its own:
// bytes from the host go in with the time they arrived, packets for the host
// come out stamped with the time they are due.  SimDevice (sim_device.h) runs
// it on a thread for the transports; tests and the fuzz harness drive it
// directly with a clock of their choosing.
//
// What the firmware does with a received packet, in order:
//   1. frames the stream (known-length and escaped forms, junk skipped);
//      a bad checksum answers ERROR_BAD_CRC, a bad escape or an overlong
//      escaped packet ERROR_INVALID_DATA_IO / ERROR_RECEIVE_BUFFER_OVERFLOW,
//      a partial packet with no new byte for kReceiveTimeoutMs
//      ERROR_RECEIVE_TIMEOUT;
//   2. ignores packets addressed to neither the device (0x02) nor 0xFF;
//   3. checks the sequence number of a sequenced packet: once a SYNCHRONIZE
//      (or the first sequenced packet) has set the count, the next number
//      (1..0x7FFF, then 1 again) is accepted, the previous one is a retry and
//      gets the previous answer again, anything else ERROR_INVALID_SEQUENCE_NUMBER;
//   4. looks the command up in the command table: unknown codes answer
//      ERROR_INVALID_COMMAND, a command that must be sequenced but came
//      out-of-band ERROR_INVALID_SEQUENCE_NUMBER;
//   5. sends the handler's answer through the fault stage.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/miniflashdb/sim_mfdb_store.h"
#include "sim/sim_faults.h"
#include "sim/sim_firmware.h"
#include "sim/sim_model.h"
#include "sim/sim_packet.h"
#include "sim/sim_state.h"

namespace kvsim {

class SimDeviceCore;

struct SimRequest {
    const SimPacket& packet;
    bool outOfBand;  // arrived with sequence number 0
    uint64_t nowMs;
};

struct SimReply {
    enum class Kind { kAnswer, kError, kNone, kDisconnect };
    Kind kind = Kind::kAnswer;
    uint16_t errorCode = 0;
    std::vector<uint8_t> data;
    // A slow command: response-pending answers every pending interval until
    // the answer goes out workMs after the request.
    uint32_t workMs = 0;
    // The device restarts once the answer is out (the boot-loader commands):
    // it is off its link for the model's restart time, or for good.
    enum class Restart : uint8_t { kNo, kAfterAnswer, kNeverReturn };
    Restart restart = Restart::kNo;
    // false: the device works workMs in silence (firmware that cannot tell
    // the host it is still busy).
    bool pendingAnswers = true;

    static SimReply Answer(std::vector<uint8_t> data);
    static SimReply Error(uint16_t code);
    static SimReply None();
    // No answer, and the link drops (what the host sees when the device
    // loses power half-way).
    static SimReply Disconnect();
};

using SimCommandHandler = std::function<SimReply(SimDeviceCore& device, const SimRequest& request)>;

struct SimCommandEntry {
    SimCommandHandler handler;
    bool outOfBandAllowed = false;  // may arrive with sequence number 0
};

// A handler put in front of another: it gets the earlier handler to call
// for what it leaves alone.
using SimWrappingHandler =
    std::function<SimReply(SimDeviceCore& device, const SimRequest& request, const SimCommandHandler& previous)>;

// Command code -> handler.  Later work (J2534 channels, a simulated vehicle,
// boot loader, MiniFlashDB) registers its commands here through an extension
// installer (SimDeviceConfig::extensions) without touching the core.
class SimCommandTable {
public:
    void Register(uint16_t command, SimCommandEntry entry) { m_Entries[command] = std::move(entry); }
    // A feature that extends another's command (vendor IOCTLs inside
    // PASS_THRU_IOCTL, a stream that ends with PASS_THRU_CLOSE) wraps its
    // handler.  False, and nothing changed, when the command has none.
    bool Wrap(uint16_t command, SimWrappingHandler handler);
    void Remove(uint16_t command) { m_Entries.erase(command); }
    const SimCommandEntry* Find(uint16_t command) const;

private:
    std::map<uint16_t, SimCommandEntry> m_Entries;
};

struct SimOutput {
    uint64_t dueMs = 0;
    std::vector<uint8_t> bytes;  // one transmission (a packet with any junk before it)
    bool disconnect = false;     // the link is to be closed; no bytes
    bool restart = false;        // the device restarts: a link that can be dropped is; no bytes
};

// One line per event, without time stamp or line end.
using SimLogFn = std::function<void(const std::string& line)>;

struct SimDeviceConfig {
    SimModel model = DefaultSimModel();
    SimFaultConfig faults;
    std::string vehicle;  // name of the simulated vehicle, for extensions
    SimLogFn log;         // traffic log; null: none
    // Persisted state shared by every device of a simulator; null: none.
    std::shared_ptr<SimStateStore> state;
    // The firmware every link to this device runs (SharedSimFirmwareStore);
    // null: the core makes its own.
    std::shared_ptr<SimFirmwareStore> firmware;
    // The on-device database store.  Copies of a configuration share it, so
    // every device a server makes from one (a TCP connection each) sees the
    // same flash.
    std::shared_ptr<SimMiniFlashDBStore> miniFlashDB = std::make_shared<SimMiniFlashDBStore>();
    // Samples per second of the fleet logger's data stream (`kvsim --fleet-rate`).
    uint32_t fleetSamplesPerSecond = 20;
    // Install the firmware features listed in sim_standard_extensions.cpp
    // (J2534 channels, vehicle, ...) after the basic commands.
    bool standardExtensions = true;
    // Called once by the core's constructor, after the standard extensions.
    // Tests use them to register commands or to set a device up before the
    // host connects (ArmFault, ForceError, ForceJ2534Status).
    std::vector<std::function<void(SimDeviceCore&)>> extensions;
};

// J2534 state of the device, shared by the basic commands and extensions.
struct SimJ2534State {
    bool open = false;
    uint32_t deviceId = 0;
    std::string lastError;  // answered by PASS_THRU_GET_LAST_ERROR
};

struct SimDeviceStats {
    uint64_t bytesReceived = 0;
    uint64_t packetsReceived = 0;   // framed with a good checksum
    uint64_t badChecksums = 0;      // including injected corrupt-in
    uint64_t sequenceErrors = 0;
    uint64_t retriesAnswered = 0;   // a repeated sequence number got the previous answer again
    uint64_t packetsSent = 0;
    std::array<uint64_t, static_cast<size_t>(SimFault::kCount)> faults{};
};

class SimDeviceCore {
public:
    // A partial packet with no new byte for this long is abandoned.
    static constexpr uint64_t kReceiveTimeoutMs = 300;
    // Longest piece of input framed at once, so one huge write does not need a
    // buffer of its size.
    static constexpr size_t kFeedSliceBytes = 65536;
    // Transmissions waiting for their time (delays, response-pending): a host
    // flooding a device set to delay every answer must not grow it forever.
    static constexpr size_t kMaxQueuedOutputs = 4096;
    // Response-pending answers for one slow command: 600 s of work at the
    // default 200 ms interval; longer work gets them further apart.
    static constexpr uint32_t kMaxPendingAnswers = 3000;

    explicit SimDeviceCore(SimDeviceConfig config);

    void Feed(std::span<const uint8_t> bytes, uint64_t nowMs);
    // Abandons a stale partial packet.  Call at NextDueMs() or later.
    void Tick(uint64_t nowMs);
    // Removes the earliest output due at nowMs, if any.
    bool TakeDue(uint64_t nowMs, SimOutput& out);
    // The earliest time something is to happen: an output or a receive time-out.
    std::optional<uint64_t> NextDueMs() const;
    bool HasOutput() const { return !m_Outputs.empty(); }
    // The next output ends or restarts the link rather than carrying bytes.
    bool NextIsDisconnect() const {
        return !m_Outputs.empty() && (m_Outputs.front().disconnect || m_Outputs.front().restart);
    }

    // Unsolicited packets (sequence number 0).  `damaged`: sent with a bad
    // checksum (a packet hit by line noise).
    void SendHostMessage(std::span<const uint8_t> text, uint64_t nowMs, uint32_t messageType = 1);
    void SendHostMessage(std::string_view text, uint64_t nowMs);
    void SendOutOfBand(uint16_t command, std::vector<uint8_t> data, uint64_t nowMs, bool damaged = false);
    // Transmissions waiting to go out; work of its own accord (a data stream)
    // holds back while this nears kMaxQueuedOutputs instead of being dropped.
    size_t QueuedOutputs() const { return m_Outputs.size(); }
    // Drops the link once everything queued so far has gone out.
    void CloseLink(uint64_t nowMs);

    // Firmware work on the device's own clock rather than on a request (a
    // data stream): `run` is called from Tick (and from Feed, before the new
    // bytes) once nowMs reaches the time it asked for, and returns the next
    // time it wants, or nothing when it is done.  A time already past makes
    // it run again at once, after what it sent has been delivered.
    using SimTimerFn = std::function<std::optional<uint64_t>(SimDeviceCore& device, uint64_t nowMs)>;
    uint32_t StartTimer(uint64_t dueMs, SimTimerFn run);
    void CancelTimer(uint32_t id);

    // Faults on demand: the next `count` chances of `fault` happen for sure.
    void ArmFault(SimFault fault, uint32_t count = 1);
    // One chance of `fault` (armed or by its rate), for command handlers.
    bool RollFault(SimFault fault) { return Roll(fault); }
    // Every request of `command` answers with error `errorCode` (0 clears).
    void ForceError(uint16_t command, uint16_t errorCode);
    // J2534 commands of the basic set answer `status` instead of doing the
    // work (`kNoForcedStatus` clears).
    static constexpr uint32_t kNoForcedStatus = 0xFFFFFFFFu;
    void ForceJ2534Status(uint16_t command, uint32_t status);
    std::optional<uint32_t> ForcedJ2534Status(uint16_t command) const;

    SimCommandTable& Commands() { return m_Commands; }
    const SimDeviceConfig& Config() const { return m_Config; }
    const SimModel& Model() const { return m_Config.model; }
    SimFaultConfig& Faults() { return m_Config.faults; }
    SimJ2534State& J2534() { return m_J2534; }
    SimFirmwareStore& Firmware() { return *m_Firmware; }
    const SimDeviceStats& Stats() const { return m_Stats; }

    // Revision agreed by SYNCHRONIZE (the model's before that).
    uint32_t ProtocolRevision() const { return m_Revision; }
    void SetProtocolRevision(uint32_t revision) { m_Revision = revision; }
    // After SYNCHRONIZE the host numbers its next command 1.
    void RestartSequence();
    // A new host session (SYNCHRONIZE) ends whatever the previous one left
    // open: the J2534 open state here, channels and filters in extensions.
    void AddSessionResetHandler(std::function<void(SimDeviceCore&)> handler);
    void ResetHostSession();

    void Log(const std::string& line) const;
    bool Logging() const { return static_cast<bool>(m_Config.log); }

private:
    struct CachedAnswer {
        uint16_t sequence = 0;
        uint16_t requestCommand = 0;
        SimPacket answer;
    };

    void Process(SimPacketReceiver::Event& event, uint64_t nowMs);
    void HandlePacket(const SimPacket& packet, uint64_t nowMs);
    void SendError(uint16_t sequence, uint16_t code, uint64_t nowMs);
    // Power goes at atMs (after what is queued until then): the host link's
    // state is lost and the device is away for its restart time, or for good.
    void RestartDevice(uint64_t atMs, bool neverReturn);
    // The fault stage: every packet the device sends passes here.
    void Transmit(const SimPacket& packet, uint64_t dueMs, bool isAnswer, bool damaged = false);
    void RunTimers(uint64_t nowMs);
    void SendPending(const SimPacket& request, uint32_t index, uint32_t count, uint64_t dueMs,
                     uint64_t answerDueMs);
    void Queue(SimOutput output);
    bool Roll(SimFault fault);
    SimPacket MakeAnswer(uint16_t sequence, uint16_t command, std::vector<uint8_t> data) const;
    void LogPacket(const char* direction, const SimPacket& packet, size_t size) const;

    SimDeviceConfig m_Config;
    SimCommandTable m_Commands;
    SimPacketReceiver m_Receiver;
    SimRandom m_Random;
    std::deque<SimOutput> m_Outputs;  // ordered by due time, ties in queueing order
    std::array<uint32_t, static_cast<size_t>(SimFault::kCount)> m_Armed{};
    std::map<uint16_t, uint16_t> m_ForcedErrors;
    std::map<uint16_t, uint32_t> m_ForcedStatus;
    SimJ2534State m_J2534;
    SimDeviceStats m_Stats;
    uint64_t m_LastDataMs = 0;
    uint32_t m_Revision = 0;
    bool m_HaveSequence = false;
    uint16_t m_LastSequence = 0;
    std::optional<CachedAnswer> m_Cached;
    uint32_t m_PacketsForClose = 0;
    bool m_Closed = false;
    uint32_t m_HostMessages = 0;
    std::vector<std::function<void(SimDeviceCore&)>> m_SessionResetHandlers;
    std::shared_ptr<SimFirmwareStore> m_Firmware;
    bool m_RestartSignalled = false;  // the link was told of the restart in progress
    struct Timer {
        uint64_t dueMs;
        SimTimerFn run;
    };
    std::map<uint32_t, Timer> m_Timers;
    uint32_t m_LastTimerId = 0;
};

// The firmware store of config.firmware, made first (from the model, the
// persisted state and the reset-after fault) when there is none; a transport
// calls it on the configuration it copies for each link to the same device.
std::shared_ptr<SimFirmwareStore> SharedSimFirmwareStore(SimDeviceConfig& config);

// Adds the firmware features every full simulated device has beyond the
// basic commands; the list lives in sim_standard_extensions.cpp.
void InstallStandardSimExtensions(SimDeviceCore& device);

// Registers DISCOVER, SYNCHRONIZE, PING, READ_DEVICE_INFO, PASS_THRU_OPEN,
// PASS_THRU_CLOSE and PASS_THRU_GET_LAST_ERROR.
void InstallBasicCommands(SimCommandTable& table);

// Name of a command or error code for logs ("0x1234" when unknown).
std::string SimCommandName(uint16_t code);

}  // namespace kvsim
