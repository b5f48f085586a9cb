// The simulated vehicle's OBD-II modules.
#include "sim/vehicle/sim_vehicle.h"

namespace kvsim {

namespace {

// Service byte of a negative response; it is followed by the request's service and one of the two
// codes below.
constexpr uint8_t kNegativeResponse = 0x7F;
constexpr uint8_t kServiceNotSupported = 0x11;
constexpr uint8_t kIncorrectLength = 0x13;
// Calibration ids and the ECU name go out as fixed-size fields, truncated or padded with NUL
// bytes.
constexpr uint8_t kCalIdSize = 16;
constexpr uint8_t kEcuNameSize = 20;

// Big-endian: the most significant byte comes first.
void PutBe32(std::vector<uint8_t>& out, uint32_t v)
{
    for (int i = 3; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
}

}  // namespace

// Options() reads only m_Profile, which is declared before m_Receiver and so is already
// initialised here.
SimObdEcu::SimObdEcu(const SimObdEcuProfile& profile, SimScheduler& scheduler, SimCanBus& bus)
    : m_Profile(profile), m_Scheduler(scheduler), m_Bus(bus), m_Receiver(Options())
{
    m_Bus.Attach(this, profile.name);
}

// The pending timer's action captures this, so it is cancelled before the module is destroyed.
SimObdEcu::~SimObdEcu()
{
    if (m_Timer) {
        m_Scheduler.Cancel(*m_Timer);
    }
    m_Bus.Detach(this);
}

isotp::FrameOptions SimObdEcu::Options() const
{
    isotp::FrameOptions o;
    // Every frame this module sends is padded to eight bytes with the profile's pad byte.
    o.pad = true;
    o.padByte = m_Profile.padByte;
    return o;
}

std::optional<std::vector<uint8_t>> SimObdEcu::Answer(const std::vector<uint8_t>& request, bool functional) const
{
    // Functional requests never get a negative response, so a module that does not support the
    // request stays silent.
    auto negative = [&](uint8_t code) -> std::optional<std::vector<uint8_t>> {
        if (functional) {
            return std::nullopt;
        }
        return std::vector<uint8_t>{kNegativeResponse, request[0], code};
    };
    if (request.empty()) {
        return std::nullopt;
    }
    uint8_t service = request[0];
    // For service $01 only PID $00 is answered: 41 00 followed by the profile's support bytes. Any
    // other PID gets silence.
    if (service == 0x01) {
        if (request.size() != 2) {
            return negative(kIncorrectLength);
        }
        if (request[1] != 0x00) {
            return std::nullopt;
        }
        std::vector<uint8_t> a = {0x41, 0x00};
        a.insert(a.end(), m_Profile.pid01Support.begin(), m_Profile.pid01Support.end());
        return a;
    }
    if (service != 0x09) {
        return negative(kServiceNotSupported);
    }
    if (request.size() != 2) {
        return negative(kIncorrectLength);
    }
    uint8_t pid = request[1];
    std::vector<uint8_t> a = {0x49, pid};
    switch (pid) {
    case 0x00: {
        uint32_t supported = 0;
        // The bit for PID p counts down from the top of the word, with PID 1 as bit 31; with all
        // four set, the answer is 49 00 54 40 00 00.
        auto mark = [&](uint8_t p) { supported |= 1u << (32 - p); };
        if (!m_Profile.vin.empty()) {
            mark(0x02);
        }
        if (!m_Profile.calIds.empty()) {
            mark(0x04);
        }
        if (!m_Profile.cvns.empty()) {
            mark(0x06);
        }
        if (!m_Profile.ecuName.empty()) {
            mark(0x0A);
        }
        PutBe32(a, supported);
        return a;
    }
    case 0x02:
        if (m_Profile.vin.empty()) {
            return std::nullopt;
        }
        // A count of data items (one VIN) comes before the data.
        a.push_back(1);
        a.insert(a.end(), m_Profile.vin.begin(), m_Profile.vin.end());
        return a;
    case 0x04:
        if (m_Profile.calIds.empty()) {
            return std::nullopt;
        }
        // The count byte is followed by one 16-byte field per calibration id; two ids make a
        // 35-byte answer, which goes out segmented.
        a.push_back(static_cast<uint8_t>(m_Profile.calIds.size()));
        for (const std::string& id : m_Profile.calIds) {
            std::string item = id.substr(0, kCalIdSize);
            item.resize(kCalIdSize, '\0');
            a.insert(a.end(), item.begin(), item.end());
        }
        return a;
    case 0x06:
        if (m_Profile.cvns.empty()) {
            return std::nullopt;
        }
        a.push_back(static_cast<uint8_t>(m_Profile.cvns.size()));
        for (uint32_t cvn : m_Profile.cvns) {
            PutBe32(a, cvn);
        }
        return a;
    case 0x0A: {
        if (m_Profile.ecuName.empty()) {
            return std::nullopt;
        }
        a.push_back(1);
        std::string name = m_Profile.ecuName.substr(0, kEcuNameSize);
        name.resize(kEcuNameSize, '\0');
        a.insert(a.end(), name.begin(), name.end());
        return a;
    }
    default:
        return std::nullopt;
    }
}

void SimObdEcu::Send(std::vector<uint8_t> data)
{
    SimCanFrame f;
    f.id = m_Profile.responseId;
    f.extended = m_Profile.extended;
    f.data = std::move(data);
    // Frames go out at the bus's own rate, so every node hears them.
    m_Bus.Transmit(this, std::move(f), m_Bus.BitRate());
}

void SimObdEcu::Abort()
{
    // Bumping the generation makes any pending sent callback of the old answer do nothing.
    ++m_Generation;
    if (m_Timer) {
        m_Scheduler.Cancel(*m_Timer);
        m_Timer.reset();
    }
    m_Sender.reset();
}

void SimObdEcu::StartAnswer(std::vector<uint8_t> payload)
{
    // A new answer replaces an unfinished one, along with its timer.
    Abort();
    m_Sender = std::make_unique<isotp::Sender>(std::move(payload), Options());
    Send(m_Sender->FirstFrame());
    // A single-frame answer is finished once it is queued, and no flow control is awaited.
    if (m_Sender->Done()) {
        m_Sender.reset();
        return;
    }
    // N_Bs: no flow control from the tester, no answer.
    m_Timer = m_Scheduler.At(m_Scheduler.NowUs() + isotp::kFlowControlTimeoutUs, [this] {
        m_Timer.reset();
        m_Sender.reset();
    });
}

void SimObdEcu::SendNextConsecutive()
{
    // This runs from the timer, whose token is already spent, so the token is dropped rather than
    // cancelled.
    m_Timer.reset();
    if (!m_Sender) {
        return;
    }
    // The separation time runs from the end of the previous frame.
    SimCanFrame f;
    f.id = m_Profile.responseId;
    f.extended = m_Profile.extended;
    f.data = m_Sender->NextConsecutiveFrame();
    // Both flags are read now because the callback runs only when the frame ends, by which time
    // the sender may have moved on or been replaced.
    bool done = m_Sender->Done();
    bool awaitFc = m_Sender->AwaitingFlowControl();
    m_Bus.Transmit(this, std::move(f), m_Bus.BitRate(), [this, done, awaitFc, gen = m_Generation](uint64_t endUs) {
        // A new request may have replaced this answer meanwhile.
        if (!m_Sender || gen != m_Generation) {
            return;
        }
        if (done) {
            m_Sender.reset();
        } else if (awaitFc) {
            // At the end of a block, N_Bs is counted from when this frame left the bus.
            m_Timer = m_Scheduler.At(endUs + isotp::kFlowControlTimeoutUs, [this] {
                m_Timer.reset();
                m_Sender.reset();
            });
        } else {
            m_Timer = m_Scheduler.At(endUs + m_Sender->SeparationUs(), [this] { SendNextConsecutive(); });
        }
    });
}

void SimObdEcu::OnCanFrame(const SimCanFrame& frame, uint64_t endUs)
{
    // A frame must match the profile's addressing format and carry either the functional id or
    // this module's request id.
    if (frame.extended != m_Profile.extended) {
        return;
    }
    bool functional = frame.id == FunctionalId();
    if (!functional && frame.id != m_Profile.requestId) {
        return;
    }
    std::optional<isotp::Pci> pci = isotp::ReadPci(frame.data, Options());
    if (!pci) {
        return;
    }
    if (pci->type == isotp::FrameType::kFlowControl) {
        // Flow control counts only on the physical id, and only while a segmented answer is
        // waiting for one.
        if (functional || !m_Sender || !m_Sender->AwaitingFlowControl()) {
            return;
        }
        std::optional<isotp::FlowStatus> status = m_Sender->OnFlowControl(frame.data);
        if (!status) {
            return;
        }
        // Any valid flow control stops the N_Bs timer. Wait starts it again, overflow drops the
        // answer, and continue schedules the next frame STmin after the flow control ended.
        if (m_Timer) {
            m_Scheduler.Cancel(*m_Timer);
            m_Timer.reset();
        }
        if (*status == isotp::FlowStatus::kOverflow) {
            m_Sender.reset();
        } else if (*status == isotp::FlowStatus::kWait) {
            m_Timer = m_Scheduler.At(endUs + isotp::kFlowControlTimeoutUs, [this] {
                m_Timer.reset();
                m_Sender.reset();
            });
        } else {
            m_Timer = m_Scheduler.At(endUs + m_Sender->SeparationUs(), [this] { SendNextConsecutive(); });
        }
        return;
    }
    // ISO 15765-4: functional requests are single frames only.
    if (functional && pci->type != isotp::FrameType::kSingle) {
        return;
    }
    // The profile's block size drives the receiver's block counting and matches the flow control
    // sent below.
    isotp::Receiver::Result r = m_Receiver.OnFrame(frame.data, m_Profile.blockSize);
    if (r == isotp::Receiver::Result::kFirstFrame || r == isotp::Receiver::Result::kBlockDone) {
        // The flow control goes out 300 us after the frame ended, with the profile's block size
        // and STmin. This action keeps no token, so Abort cannot cancel it.
        m_Scheduler.At(endUs + kFlowControlDelayUs, [this] {
            Send(isotp::FlowControlFrame(isotp::FlowStatus::kContinue, m_Profile.blockSize, m_Profile.stMin,
                                         Options()));
        });
        return;
    }
    if (r != isotp::Receiver::Result::kComplete) {
        return;
    }
    // The request is copied because the receiver's payload is overwritten by the next message.
    std::vector<uint8_t> request = m_Receiver.Payload();
    // The log keeps at most 256 requests, dropping the oldest first.
    if (m_Requests.size() >= kRequestLogLimit) {
        m_Requests.erase(m_Requests.begin());
    }
    m_Requests.push_back(Request{request, functional});
    std::optional<std::vector<uint8_t>> answer = Answer(request, functional);
    if (!answer) {
        return;
    }
    // The answer starts responseDelayUs after the request's last frame ended; the payload moves
    // into the action.
    m_Scheduler.At(endUs + m_Profile.responseDelayUs, [this, a = std::move(*answer)]() mutable {
        StartAnswer(std::move(a));
    });
}

// m_Bus is declared before m_Ecus and m_Periodic, so it is built first and destroyed last, after
// the modules detach from it in their destructors.
SimVehicle::SimVehicle(const SimVehicleProfile& profile, SimScheduler& scheduler)
    : m_Profile(profile), m_Bus(scheduler, profile.canBitRate)
{
    for (const SimObdEcuProfile& e : m_Profile.ecus) {
        m_Ecus.push_back(std::make_unique<SimObdEcu>(e, scheduler, m_Bus));
    }
    // Without periodic frames there is no traffic node, and BeforeAdvance does nothing.
    if (!m_Profile.periodicFrames.empty()) {
        m_Periodic = std::make_unique<SimPeriodicTraffic>(m_Profile.periodicFrames, scheduler, m_Bus);
    }
}

void SimVehicle::BeforeAdvance(uint64_t fromUs, uint64_t toUs)
{
    if (m_Periodic) {
        m_Periodic->BeforeAdvance(fromUs, toUs);
    }
}

std::optional<std::pair<uint8_t, uint8_t>> SimVehicle::FiveBaudInit(uint8_t address, bool iso14230) const
{
    const SimKLineProfile& k = m_Profile.kline;
    // Only the profile's single K-line address answers a 5-baud init.
    if (!k.present || address != k.address) {
        return std::nullopt;
    }
    if (iso14230) {
        return std::make_pair(k.iso14230KeyWord1, k.iso14230KeyWord2);
    }
    return std::make_pair(k.iso9141KeyWord1, k.iso9141KeyWord2);
}

std::optional<std::vector<uint8_t>> SimVehicle::FastInit(const std::vector<uint8_t>& request) const
{
    const SimKLineProfile& k = m_Profile.kline;
    if (!k.present || request.empty()) {
        return std::nullopt;
    }
    // Format byte with address information, then target and source when
    // present; the service byte 0x81 is StartCommunication.
    uint8_t format = request[0];
    // Without address information, the target defaults to the module's address and the source to
    // 0xF1.
    size_t at = 1;
    uint8_t target = k.address, source = 0xF1;
    if (format & 0x80) {
        if (request.size() < 3) {
            return std::nullopt;
        }
        target = request[1];
        source = request[2];
        at = 3;
    }
    // A length of 0 in the format byte's low six bits means a separate length byte follows; it is
    // skipped, not checked.
    if ((format & 0x3F) == 0 && at < request.size()) {
        ++at;  // separate length byte
    }
    if (at >= request.size() || request[at] != 0x81) {
        return std::nullopt;
    }
    // Either the initialisation address or the ECU's own address is accepted as target.
    if (target != k.address && target != k.ecuAddress) {
        return std::nullopt;
    }
    // 0x83 is a format byte with address information and length 3 (C1 plus two key words). 0xC1 is
    // 0x81 + 0x40, the positive response to StartCommunication, and source and target are swapped.
    return std::vector<uint8_t>{0x83, source, k.ecuAddress, 0xC1, k.iso14230KeyWord1, k.iso14230KeyWord2};
}

}  // namespace kvsim
