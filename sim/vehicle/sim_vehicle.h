// A simulated vehicle: a CAN bus with OBD-II modules (SAE J1979 services
// $01 PID $00 and $09 over ISO 15765-4) built from a SimVehicleProfile, and
// the K-line module's answers to the initialisations.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "sim/vehicle/sim_can_bus.h"
#include "sim/vehicle/sim_isotp.h"
#include "sim/vehicle/sim_periodic_traffic.h"
#include "sim/vehicle/sim_vehicle_profile.h"

namespace kvsim {

// One OBD-II module on the bus.
class SimObdEcu : public SimCanNode {
public:
    SimObdEcu(const SimObdEcuProfile& profile, SimScheduler& scheduler, SimCanBus& bus);
    ~SimObdEcu() override;
    void OnCanFrame(const SimCanFrame& frame, uint64_t endUs) override;

    const SimObdEcuProfile& Profile() const { return m_Profile; }
    // Requests it has received whole, for tests: payload and whether it came
    // on the functional id.
    struct Request {
        std::vector<uint8_t> payload;
        bool functional = false;
    };
    const std::vector<Request>& Requests() const { return m_Requests; }

    // The answer to a request, empty for none (the J1979 rules: a module
    // keeps quiet about what it does not support, and answers a physical
    // request for another service with a negative response).
    std::optional<std::vector<uint8_t>> Answer(const std::vector<uint8_t>& request, bool functional) const;

private:
    static constexpr size_t kRequestLogLimit = 256;
    // Turnaround before a flow control goes out.
    static constexpr uint64_t kFlowControlDelayUs = 300;

    void Send(std::vector<uint8_t> data);
    void StartAnswer(std::vector<uint8_t> payload);
    void SendNextConsecutive();
    void Abort();
    isotp::FrameOptions Options() const;
    uint32_t FunctionalId() const { return m_Profile.extended ? 0x18DB33F1u : 0x7DFu; }

    SimObdEcuProfile m_Profile;
    SimScheduler& m_Scheduler;
    SimCanBus& m_Bus;
    isotp::Receiver m_Receiver;
    std::unique_ptr<isotp::Sender> m_Sender;
    std::optional<SimScheduler::Token> m_Timer;
    uint64_t m_Generation = 0;
    std::vector<Request> m_Requests;
};

class SimVehicle {
public:
    SimVehicle(const SimVehicleProfile& profile, SimScheduler& scheduler);
    const SimVehicleProfile& Profile() const { return m_Profile; }
    SimCanBus& Bus() { return m_Bus; }
    const std::vector<std::unique_ptr<SimObdEcu>>& Ecus() const { return m_Ecus; }

    // 5-baud initialisation of the K-line module at `address`: the two key
    // words for an ISO 9141 or ISO 14230 channel; nullopt when nobody answers.
    std::optional<std::pair<uint8_t, uint8_t>> FiveBaudInit(uint8_t address, bool iso14230) const;
    // Fast initialisation (ISO 14230 StartCommunication): the answer to the
    // request message data (without checksum); nullopt when nobody answers.
    std::optional<std::vector<uint8_t>> FastInit(const std::vector<uint8_t>& request) const;

    // Call before moving the scheduler's time from fromUs to toUs: the
    // vehicle's own periodic traffic (if any) keeps pace.
    void BeforeAdvance(uint64_t fromUs, uint64_t toUs);

private:
    SimVehicleProfile m_Profile;
    SimCanBus m_Bus;
    std::vector<std::unique_ptr<SimObdEcu>> m_Ecus;
    std::unique_ptr<SimPeriodicTraffic> m_Periodic;
};

}  // namespace kvsim
