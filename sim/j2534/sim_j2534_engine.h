// The simulated device's J2534 engine: protocol channels on the simulated
// vehicle's CAN bus (CAN and ISO 15765) and minimal K-line channels
// (ISO 9141, ISO 14230), their filters, queues and configuration, and the
// byte-protocol commands that reach them (PASS_THRU_CONNECT,
// PASS_THRU_DISCONNECT, PASS_THRU_READ_MSGS, PASS_THRU_WRITE_MSGS,
// PASS_THRU_START_MSG_FILTER, PASS_THRU_IOCTL).
//
// Time: the vehicle runs in simulated microseconds, moved forward to each
// request's arrival.  A read that has to wait, or a write that waits for its
// transmission, computes when its condition holds and answers that much
// later (SimReply::workMs); the device thread never blocks.
//
// Vendor IOCTLs: an extension installed after this one looks up the
// PASS_THRU_IOCTL entry, registers its own handler for its identifiers and
// passes every other request to the entry it found.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/j2534/sim_passthru_msg.h"
#include "sim/sim_device_core.h"
#include "sim/vehicle/sim_vehicle.h"

namespace kvsim {

// What a channel has seen since it was connected, for the vendor IOCTLs'
// statistics, and their per-channel switches.
struct SimChannelStats {
    uint64_t messagesReceived = 0;     // heard on the bus, before the filters
    uint64_t messagesTransmitted = 0;
    uint64_t rxOverflows = 0;          // messages lost to a full receive queue
    uint64_t txOverflows = 0;          // writes refused with ERR_BUFFER_FULL
    uint64_t rxHighWater = 0;
    uint64_t txHighWater = 0;
    uint64_t breaksSent = 0;           // J1850 active breaks
    bool waveformAnalysis = false;
};

struct SimChannelSnapshot {
    uint32_t protocolId = 0;
    uint32_t rxQueued = 0;
    uint32_t txPending = 0;
    uint32_t filters = 0;
    SimChannelStats stats;
};

struct SimJ2534Filter {
    uint32_t id = 0;
    uint32_t type = 0;
    SimPassThruMsg mask, pattern, flowControl;
};

class SimJ2534Engine : public SimCanNode {
public:
    // Longest a read or a waiting write is held before its answer, whatever
    // the Timeout: a held answer is paced by response-pending packets, and
    // a wait of hours would queue more of them than the device keeps.
    static constexpr uint32_t kMaxWaitMs = 60000;

    // Builds the engine for the device's configured vehicle (unknown names
    // give no vehicle) and registers its commands on the device.
    static std::shared_ptr<SimJ2534Engine> Install(SimDeviceCore& device);
    // The same with a vehicle of the caller's (tests); null: none.
    static std::shared_ptr<SimJ2534Engine> Install(SimDeviceCore& device, const SimVehicleProfile* vehicle);

    SimJ2534Engine(SimDeviceCore& device, const SimVehicleProfile* vehicle);
    ~SimJ2534Engine() override;
    SimJ2534Engine(const SimJ2534Engine&) = delete;
    SimJ2534Engine& operator=(const SimJ2534Engine&) = delete;

    SimReply Connect(const SimRequest& request);
    SimReply Disconnect(const SimRequest& request);
    SimReply ReadMsgs(const SimRequest& request);
    SimReply WriteMsgs(const SimRequest& request);
    SimReply StartMsgFilter(const SimRequest& request);
    SimReply Ioctl(const SimRequest& request);

    // Every channel gone (the J2534 device was closed, a new host session).
    void Reset();

    SimScheduler& Scheduler() { return m_Scheduler; }
    SimVehicle* Vehicle() { return m_Vehicle.get(); }
    size_t ChannelCount() const { return m_Channels.size(); }
    // Programming voltage in millivolts (READ_PROG_VOLTAGE); off is 0.
    void SetProgrammingVoltage(uint32_t mv) { m_ProgVoltageMv = mv; }

    // For the vendor IOCTLs: a channel's state once the vehicle has reached
    // nowMs (nullopt: no such channel), and its statistics to update.
    std::optional<SimChannelSnapshot> Snapshot(uint32_t channelId, uint64_t nowMs);
    SimChannelStats* Stats(uint32_t channelId);

    void OnCanFrame(const SimCanFrame& frame, uint64_t endUs) override;

private:
    struct TxJob {
        SimPassThruMsg msg;
        std::unique_ptr<isotp::Sender> sender;  // ISO 15765 only
        uint32_t flowControlId = 0;             // ISO 15765: id the peer's flow control comes from
        uint32_t waits = 0;
    };
    struct RxTransfer {
        std::unique_ptr<isotp::Receiver> receiver;
        std::optional<SimScheduler::Token> timer;
    };
    struct Channel {
        uint32_t id = 0;
        uint32_t protocolId = 0;
        uint32_t flags = 0;
        uint32_t baud = 0;
        std::map<uint32_t, uint32_t> config;
        std::vector<SimJ2534Filter> filters;
        std::deque<SimPassThruMsg> rx;
        bool rxOverflow = false;
        std::deque<TxJob> tx;            // ISO 15765: one transfer at a time, front first
        bool txActive = false;
        std::optional<SimScheduler::Token> txTimer;
        uint64_t txGeneration = 0;
        uint64_t accepted = 0;           // messages taken by writes
        uint64_t finished = 0;           // messages done (sent or abandoned)
        uint64_t failed = 0;             // of those, abandoned
        uint32_t framesInFlight = 0;     // CAN frames queued on the bus
        std::map<uint32_t, RxTransfer> transfers;  // by flow-control filter id
        std::vector<uint8_t> functionalTable;
        SimChannelStats stats;
    };

    SimReply Status(uint32_t status, const std::string& error, std::vector<uint8_t> extra = {});
    std::optional<SimReply> Forced(uint16_t command, size_t extraZeroBytes);
    void Sync(uint64_t nowMs);
    Channel* FindChannel(uint32_t id);
    bool IsCanLike(const Channel& c) const;
    uint32_t Config(const Channel& c, uint32_t param) const;

    // Receive side.
    void Receive(Channel& c, const SimCanFrame& frame, uint64_t endUs);
    void ReceiveIso15765(Channel& c, const SimCanFrame& frame, uint64_t endUs);
    void Queue(Channel& c, SimPassThruMsg msg);
    const SimJ2534Filter* MatchFlowControl(const Channel& c, const std::vector<uint8_t>& bytes, bool extended) const;

    // Transmit side.
    uint32_t Validate(const Channel& c, const SimPassThruMsg& msg, std::string& error) const;
    void Submit(Channel& c, SimPassThruMsg msg);
    void StartNextTransfer(Channel& c);
    void SendNextConsecutive(Channel& c);
    void FinishTransfer(Channel& c, bool ok);
    void SendFrame(Channel& c, uint32_t id, bool extended, std::vector<uint8_t> data,
                   std::function<void(uint64_t)> sent = {});
    void LoopBack(Channel& c, const SimPassThruMsg& msg);
    template <class F>
    std::function<void()> TxStep(Channel& c, F f);
    template <class F>
    std::function<void(uint64_t)> TxStepAt(Channel& c, F f);

    // Waits in simulated time; the time the condition first held, or nullopt.
    std::optional<uint64_t> RunUntil(const std::function<bool()>& pred, uint64_t limitUs);
    uint32_t WorkMs(uint64_t nowMs, uint64_t atUs) const;

    // IOCTLs (sim_j2534_ioctl.cpp).
    SimReply GetConfig(Channel& c, const std::vector<uint8_t>& in);
    SimReply SetConfig(Channel& c, const std::vector<uint8_t>& in);
    SimReply FiveBaudInit(Channel& c, const std::vector<uint8_t>& in);
    SimReply FastInit(Channel& c, const std::vector<uint8_t>& in);
    SimReply FunctionalTable(Channel& c, uint32_t ioctl, const std::vector<uint8_t>& in);
    SimReply Clear(Channel& c, uint32_t ioctl);

    SimDeviceCore& m_Device;
    SimScheduler m_Scheduler;
    std::unique_ptr<SimVehicle> m_Vehicle;
    std::vector<std::unique_ptr<Channel>> m_Channels;
    uint32_t m_NextChannelId = 1;
    uint32_t m_NextFilterId = 1;
    uint32_t m_ProgVoltageMv = 0;
};

// Registers the J2534 engine and the vendor IOCTLs on a device; the
// installer for SimDeviceConfig::extensions.
void InstallSimJ2534(SimDeviceCore& device);

}  // namespace kvsim
