// The J2534 engine's channels on the simulated bus: receiving through
// filters and ISO 15765 reassembly, transmitting with segmentation and flow
// control, loop-back, and the engine's installation on a device.
#include "sim/j2534/sim_j2534_engine.h"

#include <algorithm>

#include "wire/byte_protocol_constants.h"
#include "sim/j2534/sim_j2534_defs.h"
#include "sim/vendor/sim_vendor_ioctl.h"

namespace kvsim {

using namespace j2534sim;

namespace {

// Writes the id big-endian into the four leading bytes of a J2534 message: 0x7E8 becomes 00 00 07
// E8.
std::vector<uint8_t> IdBytes(uint32_t id)
{
    return {static_cast<uint8_t>(id >> 24), static_cast<uint8_t>(id >> 16), static_cast<uint8_t>(id >> 8),
            static_cast<uint8_t>(id)};
}

// Inverse of IdBytes. Data shorter than four bytes reads as id 0.
uint32_t IdOf(const std::vector<uint8_t>& data)
{
    return data.size() < 4 ? 0
                           : (uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3];
}

// Compares only the first mask.data.size() bytes, so an empty mask matches any message. For
// example, mask 00 00 07 FF with pattern 00 00 07 E8 takes id 0x7E8 whatever its data. A message
// shorter than the mask never matches.
bool Matches(const SimPassThruMsg& mask, const SimPassThruMsg& pattern, const std::vector<uint8_t>& bytes)
{
    if (bytes.size() < mask.data.size()) {
        return false;
    }
    for (size_t i = 0; i < mask.data.size(); ++i) {
        if ((bytes[i] & mask.data[i]) != (pattern.data[i] & mask.data[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// An unknown vehicle name falls back to the "none" profile. If that lookup also gives null, the
// constructor builds an engine with no bus.
std::shared_ptr<SimJ2534Engine> SimJ2534Engine::Install(SimDeviceCore& device)
{
    const SimVehicleProfile* vehicle = FindSimVehicle(device.Config().vehicle);
    if (!vehicle) {
        device.Log("unknown vehicle '" + device.Config().vehicle + "': no vehicle on the bus");
        vehicle = FindSimVehicle("none");
    }
    return Install(device, vehicle);
}

std::shared_ptr<SimJ2534Engine> SimJ2534Engine::Install(SimDeviceCore& device, const SimVehicleProfile* vehicle)
{
    auto engine = std::make_shared<SimJ2534Engine>(device, vehicle);
    SimCommandTable& t = device.Commands();
    // Each handler holds the engine's shared_ptr, so the command table keeps the engine alive for
    // as long as the handlers stay registered.
    auto bind = [&](SimReply (SimJ2534Engine::*fn)(const SimRequest&)) {
        return SimCommandEntry{[engine, fn](SimDeviceCore&, const SimRequest& r) { return (*engine.*fn)(r); }, false};
    };
    t.Register(kvbp::PASS_THRU_CONNECT, bind(&SimJ2534Engine::Connect));
    t.Register(kvbp::PASS_THRU_DISCONNECT, bind(&SimJ2534Engine::Disconnect));
    t.Register(kvbp::PASS_THRU_READ_MSGS, bind(&SimJ2534Engine::ReadMsgs));
    t.Register(kvbp::PASS_THRU_WRITE_MSGS, bind(&SimJ2534Engine::WriteMsgs));
    t.Register(kvbp::PASS_THRU_START_MSG_FILTER, bind(&SimJ2534Engine::StartMsgFilter));
    t.Register(kvbp::PASS_THRU_IOCTL, bind(&SimJ2534Engine::Ioctl));

    // Closing the J2534 device ends every channel: wrap the close handler
    // rather than change it.  A new host session does too.
    t.Wrap(kvbp::PASS_THRU_CLOSE, [engine](SimDeviceCore& d, const SimRequest& r, const SimCommandHandler& close) {
        // The original close handler runs first. Channels are dropped only if the device then
        // reports J2534 as closed, so a close that fails leaves them open.
        SimReply reply = close(d, r);
        if (!d.J2534().open) {
            engine->Reset();
        }
        return reply;
    });
    // A weak pointer means the session-reset handler does not keep the engine alive; once the
    // engine is gone, the handler does nothing.
    std::weak_ptr<SimJ2534Engine> weak = engine;
    device.AddSessionResetHandler([weak](SimDeviceCore&) {
        if (auto e = weak.lock()) {
            e->Reset();
        }
    });
    return engine;
}

void InstallSimJ2534(SimDeviceCore& device)
{
    // The vendor IOCTLs read the channels' statistics, so they come with the engine.
    InstallSimVendorIoctls(device, SimJ2534Engine::Install(device));
}

// Without a vehicle there is no bus: SendFrame then completes every frame at once and OnCanFrame
// is never called.
SimJ2534Engine::SimJ2534Engine(SimDeviceCore& device, const SimVehicleProfile* vehicle) : m_Device(device)
{
    if (vehicle) {
        m_Vehicle = std::make_unique<SimVehicle>(*vehicle, m_Scheduler);
        m_Vehicle->Bus().Attach(this, "device");
    }
}

SimJ2534Engine::~SimJ2534Engine()
{
    m_Channels.clear();
    if (m_Vehicle) {
        // Detaching stops the bus from delivering frames to an engine that is being destroyed.
        m_Vehicle->Bus().Detach(this);
    }
}

// Every pending timer is cancelled before the channels go. Bus completions already in flight look
// up their channel by id, find none and do nothing.
void SimJ2534Engine::Reset()
{
    for (auto& c : m_Channels) {
        if (c->txTimer) {
            m_Scheduler.Cancel(*c->txTimer);
        }
        for (auto& [id, t] : c->transfers) {
            if (t.timer) {
                m_Scheduler.Cancel(*t.timer);
            }
        }
    }
    if (!m_Channels.empty()) {
        m_Device.Log("J2534: " + std::to_string(m_Channels.size()) + " channel(s) closed");
    }
    m_Channels.clear();
}

// The vehicle is told about the interval from the scheduler's current time to the host's time
// before the scheduler runs the events due in it. Milliseconds become microseconds by multiplying
// by 1000.
void SimJ2534Engine::Sync(uint64_t nowMs)
{
    if (m_Vehicle) {
        m_Vehicle->BeforeAdvance(m_Scheduler.NowUs(), nowMs * 1000);
    }
    m_Scheduler.AdvanceTo(nowMs * 1000);
}

std::optional<SimChannelSnapshot> SimJ2534Engine::Snapshot(uint32_t channelId, uint64_t nowMs)
{
    Sync(nowMs);
    Channel* c = FindChannel(channelId);
    if (!c) {
        return std::nullopt;
    }
    SimChannelSnapshot s;
    s.protocolId = c->protocolId;
    s.rxQueued = static_cast<uint32_t>(c->rx.size());
    // txPending counts queued ISO 15765 jobs plus raw CAN frames that the bus has not yet reported
    // as sent.
    s.txPending = static_cast<uint32_t>(c->tx.size() + c->framesInFlight);
    s.filters = static_cast<uint32_t>(c->filters.size());
    s.stats = c->stats;
    return s;
}

SimChannelStats* SimJ2534Engine::Stats(uint32_t channelId)
{
    Channel* c = FindChannel(channelId);
    return c ? &c->stats : nullptr;
}

// Runs scheduled events one at a time, no later than limitUs, and returns the scheduler time at
// which pred first holds.
std::optional<uint64_t> SimJ2534Engine::RunUntil(const std::function<bool()>& pred, uint64_t limitUs)
{
    if (pred()) {
        return m_Scheduler.NowUs();
    }
    while (m_Scheduler.RunNext(limitUs)) {
        if (pred()) {
            return m_Scheduler.NowUs();
        }
    }
    // Time is left where the last event put it: the next request moves it
    // on to its own arrival, so a long wait does not push the vehicle's
    // clock ahead of the host's.
    return std::nullopt;
}

// Rounds up to whole milliseconds. With nowMs 10, atUs 10500 gives (500+999)/1000 = 1, and any
// atUs up to 10000 gives 0.
uint32_t SimJ2534Engine::WorkMs(uint64_t nowMs, uint64_t atUs) const
{
    uint64_t nowUs = nowMs * 1000;
    if (atUs <= nowUs) {
        return 0;
    }
    return static_cast<uint32_t>((atUs - nowUs + 999) / 1000);
}

SimJ2534Engine::Channel* SimJ2534Engine::FindChannel(uint32_t id)
{
    for (auto& c : m_Channels) {
        if (c->id == id) {
            return c.get();
        }
    }
    return nullptr;
}

template <class F>
std::function<void()> SimJ2534Engine::TxStep(Channel& c, F f)
{
    // Channels may be closed, and transmissions cleared, while a step waits:
    // it finds its channel by id and runs only if nothing was cleared since.
    return [this, id = c.id, gen = c.txGeneration, f = std::move(f)]() {
        Channel* ch = FindChannel(id);
        if (ch && ch->txGeneration == gen) {
            // The timer that ran this step has fired, so its handle is cleared before f may arm a
            // new one.
            ch->txTimer.reset();
            f(*ch);
        }
    };
}

template <class F>
std::function<void(uint64_t)> SimJ2534Engine::TxStepAt(Channel& c, F f)
{
    // Same id-and-generation guard as TxStep. This step runs from a bus completion rather than
    // from txTimer, so it leaves txTimer alone.
    return [this, id = c.id, gen = c.txGeneration, f = std::move(f)](uint64_t endUs) {
        Channel* ch = FindChannel(id);
        if (ch && ch->txGeneration == gen) {
            f(*ch, endUs);
        }
    };
}

bool SimJ2534Engine::IsCanLike(const Channel& c) const
{
    return c.protocolId == j2534::CAN || c.protocolId == j2534::ISO15765;
}

// A parameter missing from the channel's map reads as 0. For example, LOOPBACK then stays off and
// ISO15765_WFT_MAX allows no waits.
uint32_t SimJ2534Engine::Config(const Channel& c, uint32_t param) const
{
    auto it = c.config.find(param);
    return it == c.config.end() ? 0 : it->second;
}

// ---- Receive -------------------------------------------------------------

void SimJ2534Engine::OnCanFrame(const SimCanFrame& frame, uint64_t endUs)
{
    // Only CAN-like channels connected at the bus's bit rate hear the frame. messagesReceived
    // counts it before any filtering.
    uint32_t busRate = m_Vehicle ? m_Vehicle->Bus().BitRate() : 0;
    for (auto& c : m_Channels) {
        if (IsCanLike(*c) && c->baud == busRate) {
            ++c->stats.messagesReceived;
            Receive(*c, frame, endUs);
        }
    }
}

void SimJ2534Engine::Queue(Channel& c, SimPassThruMsg msg)
{
    // A full queue drops the new message, keeps the older ones and sets rxOverflow.
    if (c.rx.size() >= kRxQueueLimit) {
        c.rxOverflow = true;
        ++c.stats.rxOverflows;
        return;
    }
    c.rx.push_back(std::move(msg));
    c.stats.rxHighWater = std::max<uint64_t>(c.stats.rxHighWater, c.rx.size());
}

void SimJ2534Engine::Receive(Channel& c, const SimCanFrame& frame, uint64_t endUs)
{
    bool both = (c.flags & j2534::CAN_ID_BOTH) != 0;
    bool only29 = (c.flags & j2534::CAN_29BIT_ID) != 0;
    // Without CAN_ID_BOTH, a channel takes only frames of its own id width: a channel with the
    // 29-bit flag takes only extended frames, and one without it takes only 11-bit frames.
    if (!both && frame.extended != only29) {
        return;
    }
    if (c.protocolId == j2534::ISO15765) {
        ReceiveIso15765(c, frame, endUs);
        return;
    }
    std::vector<uint8_t> bytes = IdBytes(frame.id);
    bytes.insert(bytes.end(), frame.data.begin(), frame.data.end());
    bool pass = false, block = false;
    for (const SimJ2534Filter& f : c.filters) {
        bool want29 = (f.pattern.txFlags & j2534::CAN_29BIT_ID) != 0;
        // A filter applies only when its pattern's CAN_29BIT_ID flag agrees with the frame. It is
        // then matched against the four id bytes followed by the frame data.
        if (want29 != frame.extended || !Matches(f.mask, f.pattern, bytes)) {
            continue;
        }
        (f.type == j2534::PASS_FILTER ? pass : block) = true;
    }
    // A message is queued only if at least one pass filter matched and no block filter did, so a
    // channel with no filters receives nothing.
    if (!pass || block) {
        return;
    }
    SimPassThruMsg msg;
    msg.protocolId = c.protocolId;
    msg.rxStatus = frame.extended ? CAN_29BIT_ID : 0;
    // The timestamp is the bus time in microseconds cut to 32 bits, so it wraps about every 71.6
    // minutes (2^32 µs).
    msg.timestamp = static_cast<uint32_t>(endUs);
    msg.data = std::move(bytes);
    // Raw CAN messages carry no extra data, so extraDataIndex is the full length.
    msg.extraDataIndex = static_cast<uint32_t>(msg.data.size());
    Queue(c, std::move(msg));
}

const SimJ2534Filter* SimJ2534Engine::MatchFlowControl(const Channel& c, const std::vector<uint8_t>& bytes,
                                                       bool extended) const
{
    for (const SimJ2534Filter& f : c.filters) {
        if (f.type != j2534::FLOW_CONTROL_FILTER) {
            continue;
        }
        bool want29 = (f.pattern.txFlags & j2534::CAN_29BIT_ID) != 0;
        if (want29 == extended && Matches(f.mask, f.pattern, bytes)) {
            return &f;
        }
    }
    return nullptr;
}

// ISO 15765 frames are taken only through a matching flow-control filter; pass and block filters
// play no part here.
void SimJ2534Engine::ReceiveIso15765(Channel& c, const SimCanFrame& frame, uint64_t endUs)
{
    std::vector<uint8_t> bytes = IdBytes(frame.id);
    bytes.insert(bytes.end(), frame.data.begin(), frame.data.end());
    const SimJ2534Filter* f = MatchFlowControl(c, bytes, frame.extended);
    if (!f) {
        return;
    }
    // Extended addressing, and the address byte expected at data[4], come from the matched
    // filter's pattern.
    bool extAddr = (f->pattern.txFlags & ISO15765_ADDR_TYPE) != 0;
    isotp::FrameOptions options;
    if (extAddr && f->pattern.data.size() > 4) {
        options.extendedAddress = f->pattern.data[4];
    }
    std::optional<isotp::Pci> pci = isotp::ReadPci(frame.data, options);
    if (!pci) {
        return;
    }
    uint32_t rxStatus = (frame.extended ? CAN_29BIT_ID : 0) | (extAddr ? ISO15765_ADDR_TYPE : 0);
    // The head is the four id bytes plus the address byte when extended addressing is used; it
    // prefixes both the first-frame indication and the completed message.
    uint32_t idAndAddr = static_cast<uint32_t>(extAddr ? 5 : 4);
    std::vector<uint8_t> head(bytes.begin(), bytes.begin() + idAndAddr);

    // A flow control for our own segmented transmission.
    if (pci->type == isotp::FrameType::kFlowControl) {
        // A flow control is applied only while a transfer is active, its sender is waiting for
        // one, and it arrived through a filter whose flow-control message names the id recorded in
        // the job's flowControlId. Any other flow control frame is dropped.
        if (c.txActive && !c.tx.empty() && c.tx.front().sender &&
            IdOf(f->flowControl.data) == c.tx.front().flowControlId && c.tx.front().sender->AwaitingFlowControl()) {
            TxJob& job = c.tx.front();
            std::optional<isotp::FlowStatus> status = job.sender->OnFlowControl(frame.data);
            if (!status) {
                return;
            }
            if (c.txTimer) {
                m_Scheduler.Cancel(*c.txTimer);
                c.txTimer.reset();
            }
            if (*status == isotp::FlowStatus::kOverflow) {
                FinishTransfer(c, false);
            } else if (*status == isotp::FlowStatus::kWait) {
                // With the default ISO15765_WFT_MAX of 0, the first WAIT abandons the transfer.
                // With 2, waits one and two re-arm the N_Bs timer, and the third abandons it.
                if (++job.waits > Config(c, ISO15765_WFT_MAX)) {
                    FinishTransfer(c, false);
                } else {
                    c.txTimer = m_Scheduler.At(endUs + isotp::kFlowControlTimeoutUs,
                                               TxStep(c, [this](Channel& ch) { FinishTransfer(ch, false); }));
                }
            } else {
                uint32_t stMinTx = Config(c, STMIN_TX);
                // When STMIN_TX is 0xFFFF (its default), the spacing is the sender's own
                // SeparationUs(). Any other value overrides it through StMinUs.
                uint64_t sep = stMinTx == 0xFFFF ? job.sender->SeparationUs() : isotp::StMinUs(uint8_t(stMinTx));
                c.txTimer = m_Scheduler.At(endUs + sep, TxStep(c, [this](Channel& ch) { SendNextConsecutive(ch); }));
            }
        }
        return;
    }

    // Reassembly state is kept per filter id, so each flow-control filter reassembles on its own.
    // operator[] creates the entry the first time a frame arrives.
    RxTransfer& t = c.transfers[f->id];
    if (!t.receiver) {
        t.receiver = std::make_unique<isotp::Receiver>(options);
    }
    // The channel's block size is passed to the receiver, which uses it to report kBlockDone, and
    // is also sent in our flow control.
    uint8_t bs = static_cast<uint8_t>(Config(c, ISO15765_BS));
    isotp::Receiver::Result r = t.receiver->OnFrame(frame.data, bs);
    using R = isotp::Receiver::Result;
    if (r == R::kIgnored) {
        return;
    }
    // Every frame the receiver accepts restarts the N_Cr window. A completed message leaves no
    // timer armed.
    if (t.timer) {
        m_Scheduler.Cancel(*t.timer);
        t.timer.reset();
    }
    if (r == R::kFirstFrame || r == R::kBlockDone) {
        // The first-frame indication carries only the head, the FIRST_FRAME bit and extraDataIndex
        // 0, so the host learns that a long message has begun.
        if (r == R::kFirstFrame) {
            SimPassThruMsg ind;
            ind.protocolId = c.protocolId;
            ind.rxStatus = rxStatus | ISO15765_FIRST_FRAME;
            ind.timestamp = static_cast<uint32_t>(endUs);
            ind.data = head;
            ind.extraDataIndex = 0;
            Queue(c, std::move(ind));
        }
        // The flow control goes out on the filter's flow-control id and id width, padded if that
        // message's flags ask for padding, with the channel's BS and STMIN.
        isotp::FrameOptions fcOptions;
        fcOptions.pad = (f->flowControl.txFlags & j2534::ISO15765_FRAME_PAD) != 0;
        if (extAddr && f->flowControl.data.size() > 4) {
            fcOptions.extendedAddress = f->flowControl.data[4];
        }
        SendFrame(c, IdOf(f->flowControl.data), (f->flowControl.txFlags & j2534::CAN_29BIT_ID) != 0,
                  isotp::FlowControlFrame(isotp::FlowStatus::kContinue, bs,
                                          static_cast<uint8_t>(Config(c, ISO15765_STMIN)), fcOptions));
    }
    if (r == R::kFirstFrame || r == R::kBlockDone || r == R::kInProgress) {
        // N_Cr: a sender that stops half-way loses its message.
        uint32_t filterId = f->id;
        uint32_t channelId = c.id;
        // The timer captures channel and filter ids rather than pointers, because either may be
        // gone by the time it fires; on expiry it aborts the partial reassembly.
        t.timer = m_Scheduler.At(endUs + isotp::kConsecutiveTimeoutUs, [this, channelId, filterId] {
            Channel* cp = FindChannel(channelId);
            auto it = cp ? cp->transfers.find(filterId) : std::map<uint32_t, RxTransfer>::iterator{};
            if (cp && it != cp->transfers.end()) {
                it->second.timer.reset();
                it->second.receiver->Abort();
            }
        });
        return;
    }
    // The completed message is the head followed by the reassembled payload, with extraDataIndex
    // at the end.
    if (r == R::kComplete) {
        SimPassThruMsg msg;
        msg.protocolId = c.protocolId;
        msg.rxStatus = rxStatus;
        msg.timestamp = static_cast<uint32_t>(endUs);
        msg.data = head;
        const std::vector<uint8_t>& p = t.receiver->Payload();
        msg.data.insert(msg.data.end(), p.begin(), p.end());
        msg.extraDataIndex = static_cast<uint32_t>(msg.data.size());
        Queue(c, std::move(msg));
    }
}

// ---- Transmit ------------------------------------------------------------

void SimJ2534Engine::SendFrame(Channel& c, uint32_t id, bool extended, std::vector<uint8_t> data,
                               std::function<void(uint64_t)> sent)
{
    SimCanFrame frame;
    frame.id = id;
    frame.extended = extended;
    frame.data = std::move(data);
    ++c.stats.messagesTransmitted;
    // With no vehicle, or when the bus refuses the frame, sent runs at once with the current time,
    // so transmit steps such as loop-back and the next transfer still go on.
    if (!m_Vehicle || !m_Vehicle->Bus().Transmit(this, std::move(frame), c.baud, sent)) {
        // Nothing to send on: the frame is gone at once.
        if (sent) {
            sent(m_Scheduler.NowUs());
        }
    }
}

void SimJ2534Engine::LoopBack(Channel& c, const SimPassThruMsg& msg)
{
    if (Config(c, LOOPBACK) == 0) {
        return;
    }
    SimPassThruMsg echo = msg;
    // The echo keeps the sent data, marked with TX_MSG_TYPE and with the id-width and addressing
    // flags moved from txFlags to rxStatus. Its timestamp is the moment the send completed.
    echo.rxStatus = TX_MSG_TYPE | ((msg.txFlags & j2534::CAN_29BIT_ID) ? CAN_29BIT_ID : 0) |
                    ((msg.txFlags & j2534::ISO15765_ADDR_TYPE) ? ISO15765_ADDR_TYPE : 0);
    echo.txFlags = 0;
    echo.timestamp = static_cast<uint32_t>(m_Scheduler.NowUs());
    echo.extraDataIndex = static_cast<uint32_t>(echo.data.size());
    Queue(c, std::move(echo));
}

void SimJ2534Engine::Submit(Channel& c, SimPassThruMsg msg)
{
    ++c.accepted;
    // The high water counts queued jobs, frames in flight and this message.
    c.stats.txHighWater = std::max<uint64_t>(c.stats.txHighWater, c.tx.size() + c.framesInFlight + 1);
    if (c.protocolId == j2534::CAN) {
        bool extended = (msg.txFlags & j2534::CAN_29BIT_ID) != 0;
        uint32_t id = IdOf(msg.data);
        // The four id bytes are stripped; the rest becomes the CAN payload.
        std::vector<uint8_t> payload(msg.data.begin() + 4, msg.data.end());
        ++c.framesInFlight;
        auto step = TxStep(c, [this, msg](Channel& ch) {
            --ch.framesInFlight;
            ++ch.finished;
            LoopBack(ch, msg);
        });
        // framesInFlight stays raised until the bus reports the frame sent. Then the message
        // counts as finished and is looped back.
        SendFrame(c, id, extended, std::move(payload), [step](uint64_t) { step(); });
        return;
    }
    if (c.protocolId == j2534::ISO15765) {
        TxJob job;
        job.msg = std::move(msg);
        c.tx.push_back(std::move(job));
        // Only one ISO 15765 transfer runs at a time; later messages wait in tx until
        // FinishTransfer starts them.
        if (!c.txActive) {
            StartNextTransfer(c);
        }
        return;
    }
    // K-line and J1850: the message leaves at once; nothing on the line answers it.
    ++c.stats.messagesTransmitted;
    ++c.finished;
    LoopBack(c, msg);
}

void SimJ2534Engine::StartNextTransfer(Channel& c)
{
    if (c.txActive || c.tx.empty()) {
        return;
    }
    TxJob& job = c.tx.front();
    c.txActive = true;
    bool extended = (job.msg.txFlags & j2534::CAN_29BIT_ID) != 0;
    bool extAddr = (job.msg.txFlags & j2534::ISO15765_ADDR_TYPE) != 0;
    isotp::FrameOptions options;
    options.pad = (job.msg.txFlags & j2534::ISO15765_FRAME_PAD) != 0;
    // The payload starts after the id bytes, and after the address byte too when extended
    // addressing is used.
    size_t head = 4;
    if (extAddr) {
        options.extendedAddress = job.msg.data[4];
        head = 5;
    }
    uint32_t id = IdOf(job.msg.data);
    job.sender = std::make_unique<isotp::Sender>(
        std::vector<uint8_t>(job.msg.data.begin() + static_cast<ptrdiff_t>(head), job.msg.data.end()), options);
    // The peer's flow control comes on the id of the filter whose flow
    // control message names our id.
    for (const SimJ2534Filter& f : c.filters) {
        // flowControlId is set only if some flow-control filter's flow-control message carries our
        // transmit id; otherwise it is left unchanged.
        if (f.type == j2534::FLOW_CONTROL_FILTER && IdOf(f.flowControl.data) == id) {
            job.flowControlId = id;
        }
    }
    std::vector<uint8_t> first = job.sender->FirstFrame();
    // Done() right after FirstFrame means a single frame carried the whole message, so the
    // transfer finishes once the bus reports it sent.
    bool single = job.sender->Done();
    SendFrame(c, id, extended, std::move(first), TxStepAt(c, [this, single](Channel& ch, uint64_t endUs) {
                  if (single) {
                      FinishTransfer(ch, true);
                      return;
                  }
                  // N_Bs: the peer has this long to send its flow control.
                  ch.txTimer = m_Scheduler.At(endUs + isotp::kFlowControlTimeoutUs,
                                              TxStep(ch, [this](Channel& c2) { FinishTransfer(c2, false); }));
              }));
}

void SimJ2534Engine::SendNextConsecutive(Channel& c)
{
    if (!c.txActive || c.tx.empty() || !c.tx.front().sender) {
        return;
    }
    TxJob& job = c.tx.front();
    std::vector<uint8_t> frame = job.sender->NextConsecutiveFrame();
    // done and awaitFc are read before the frame goes out. Once it is sent: done finishes the
    // transfer, the end of a block waits N_Bs for flow control, and otherwise the next frame
    // follows after sep.
    bool done = job.sender->Done();
    bool awaitFc = job.sender->AwaitingFlowControl();
    uint32_t stMinTx = Config(c, STMIN_TX);
    uint64_t sep = stMinTx == 0xFFFF ? job.sender->SeparationUs() : isotp::StMinUs(static_cast<uint8_t>(stMinTx));
    SendFrame(c, IdOf(job.msg.data), (job.msg.txFlags & j2534::CAN_29BIT_ID) != 0, std::move(frame),
              TxStepAt(c, [this, done, awaitFc, sep](Channel& ch, uint64_t endUs) {
                  if (done) {
                      FinishTransfer(ch, true);
                      return;
                  }
                  uint64_t wait = awaitFc ? isotp::kFlowControlTimeoutUs : sep;
                  ch.txTimer = m_Scheduler.At(endUs + wait, TxStep(ch, [this, awaitFc](Channel& c2) {
                                                  if (awaitFc) {
                                                      FinishTransfer(c2, false);
                                                  } else {
                                                      SendNextConsecutive(c2);
                                                  }
                                              }));
              }));
}

void SimJ2534Engine::FinishTransfer(Channel& c, bool ok)
{
    // The pending timeout, or the next-frame step, is cancelled first so it cannot act on the job
    // that follows.
    if (c.txTimer) {
        m_Scheduler.Cancel(*c.txTimer);
        c.txTimer.reset();
    }
    if (!c.tx.empty()) {
        // Only a successful transfer is looped back. A failure counts in failed and is logged, and
        // either way the job is dropped.
        if (ok) {
            LoopBack(c, c.tx.front().msg);
        } else {
            ++c.failed;
            m_Device.Log("J2534: ISO 15765 transmission abandoned (no flow control)");
        }
        c.tx.pop_front();
    }
    ++c.finished;
    // Bumping the generation makes every step still pending for the finished transfer do nothing
    // when it runs. This happens even when tx was already empty.
    ++c.txGeneration;
    c.txActive = false;
    // Starts the next queued message, if there is one.
    StartNextTransfer(c);
}

}  // namespace kvsim
