// The J2534 message commands of the simulated device: connect, disconnect,
// read, write and start filter, with their request and answer layouts.
//
//   PASS_THRU_CONNECT     DeviceID ProtocolID Flags BaudRate -> status ChannelID
//   PASS_THRU_DISCONNECT  ChannelID -> status
//   PASS_THRU_READ_MSGS   ChannelID capacity Timeout ReadFlags [01] ->
//       standard: status count {flattened message}
//       extended: {flattened message} FF status count
//       from protocol revision 3 on the answer starts with 00 (standard) or
//       01 (extended, asked for by the trailing 01)
//   PASS_THRU_WRITE_MSGS  ChannelID count Timeout WriteFlags {flattened message}
//       -> status written
//   PASS_THRU_START_MSG_FILTER  ChannelID FilterType mask pattern [flow control]
//       (flatten type 0 each) -> status FilterID
// All numbers are u32, big-endian.
#include <algorithm>

#include "wire/byte_protocol_constants.h"
#include "sim/j2534/sim_j2534_config.h"
#include "sim/j2534/sim_j2534_defs.h"
#include "sim/j2534/sim_j2534_engine.h"

namespace kvsim {

using namespace j2534sim;

namespace {

// WriteFlags bit that makes WriteMsgs hold its answer until the submitted messages have finished
// or the timeout has passed.
constexpr uint32_t kWaitForTxCompletion = 0x00000001;
constexpr uint8_t kExtendedReadRequest = 0x01;
// In an extended read answer this byte follows the last message, ahead of the status and the
// count.
constexpr uint8_t kExtendedListEnd = 0xFF;
// From this protocol revision on, every read answer begins with a type byte, and a trailing 01 in
// the request is honoured.
constexpr uint32_t kExtendedReadMinRevision = 3;
// Room for the answer's own fields next to the messages.
constexpr size_t kReadAnswerReserve = 16;

// Any unflatten result other than these two, including a malformed message, becomes
// ERROR_INVALID_COMMAND_DATA.
uint16_t FlattenError(SimFlattenResult r)
{
    switch (r) {
    case SimFlattenResult::kUnsupportedType:
        return kvbp::ERROR_UNSUPPORTED_FLATTEN_TYPE;
    case SimFlattenResult::kTooLarge:
        return kvbp::ERROR_PASSTHRU_MSG_TOO_LARGE;
    default:
        return kvbp::ERROR_INVALID_COMMAND_DATA;
    }
}

// Reads the first four data bytes big-endian as the CAN identifier. Callers pass data already
// checked to hold at least four bytes: a message through Validate's size test, or a flow control
// filter through StartMsgFilter's id-size test.
uint32_t IdOf(const std::vector<uint8_t>& d)
{
    return (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
}

}  // namespace

// The answer is the status followed by extra. The error text goes to lastError and the log only
// for a failing status with non-empty text, so a success leaves lastError as it was.
SimReply SimJ2534Engine::Status(uint32_t status, const std::string& error, std::vector<uint8_t> extra)
{
    if (status != j2534::STATUS_NOERROR && !error.empty()) {
        m_Device.J2534().lastError = error;
        m_Device.Log("J2534: " + error);
    }
    std::vector<uint8_t> data;
    PutU32(data, status);
    data.insert(data.end(), extra.begin(), extra.end());
    return SimReply::Answer(std::move(data));
}

// A forced failure answers with extraZeroBytes zero bytes after the status, so its answer has the
// same length as a real one. For example, connect gets 4 bytes where a ChannelID would be.
std::optional<SimReply> SimJ2534Engine::Forced(uint16_t command, size_t extraZeroBytes)
{
    std::optional<uint32_t> forced = m_Device.ForcedJ2534Status(command);
    if (!forced || *forced == j2534::STATUS_NOERROR) {
        return std::nullopt;
    }
    return Status(*forced, "Forced error", std::vector<uint8_t>(extraZeroBytes, 0));
}

SimReply SimJ2534Engine::Connect(const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    // Exactly four u32 fields: DeviceID, ProtocolID, Flags and BaudRate.
    if (in.size() != 16) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    if (auto f = Forced(kvbp::PASS_THRU_CONNECT, 4)) {
        return *f;
    }
    Sync(request.nowMs);
    uint32_t deviceId = GetU32(&in[0]), protocolId = GetU32(&in[4]), flags = GetU32(&in[8]), baud = GetU32(&in[12]);
    // Every failing connect still carries a zero ChannelID, keeping the answer length fixed.
    const std::vector<uint8_t> noId(4, 0);
    const SimJ2534State& j = m_Device.J2534();
    if (!j.open || deviceId != j.deviceId) {
        return Status(j2534::ERR_INVALID_DEVICE_ID, "Invalid DeviceID", noId);
    }
    // Each accepted protocol names the connect flags it allows, and any other bit is refused
    // below. For example, CAN with ISO9141_NO_CHECKSUM gets ERR_INVALID_FLAGS.
    uint32_t allowedFlags = 0;
    switch (protocolId) {
    case j2534::CAN:
    case j2534::ISO15765:
        allowedFlags = j2534::CAN_29BIT_ID | j2534::CAN_ID_BOTH;
        break;
    case j2534::ISO9141:
    case j2534::ISO14230:
        allowedFlags = j2534::ISO9141_NO_CHECKSUM | j2534::ISO9141_K_LINE_ONLY;
        break;
    case j2534::J1850VPW:
    case j2534::J1850PWM:
        // A silent J1850 line: enough for the vendor statistics and the break.
        allowedFlags = 0;
        break;
    case j2534::SCI_A_ENGINE:
    case j2534::SCI_A_TRANS:
    case j2534::SCI_B_ENGINE:
    case j2534::SCI_B_TRANS:
        // The SCI protocols are refused with ERR_NOT_SUPPORTED, while IDs outside every case get
        // ERR_INVALID_PROTOCOL_ID.
        return Status(j2534::ERR_NOT_SUPPORTED, "Protocol not supported by this device", noId);
    default:
        return Status(j2534::ERR_INVALID_PROTOCOL_ID, "Invalid ProtocolID", noId);
    }
    if (flags & ~allowedFlags) {
        return Status(j2534::ERR_INVALID_FLAGS, "Invalid connect flags", noId);
    }
    if (!SimIsSupportedBaud(protocolId, baud)) {
        return Status(j2534::ERR_INVALID_BAUDRATE, "Unsupported baud rate", noId);
    }
    // Only one channel per ProtocolID, whatever its flags or baud rate. This test comes before the
    // channel limit, so a repeat connect reports ERR_CHANNEL_IN_USE even when the limit is also
    // reached.
    for (const auto& c : m_Channels) {
        if (c->protocolId == protocolId) {
            return Status(j2534::ERR_CHANNEL_IN_USE, "Protocol already connected", noId);
        }
    }
    if (m_Channels.size() >= kMaxChannels) {
        return Status(j2534::ERR_EXCEEDED_LIMIT, "Too many channels", noId);
    }
    auto c = std::make_unique<Channel>();
    // Channel IDs come from m_NextChannelId, which each successful connect advances, so a
    // disconnected channel's ID is not handed out again by this code.
    c->id = m_NextChannelId++;
    c->protocolId = protocolId;
    c->flags = flags;
    c->baud = baud;
    c->config = SimDefaultConfig(protocolId, baud);
    std::vector<uint8_t> id;
    PutU32(id, c->id);
    m_Device.Log("J2534: channel " + std::to_string(c->id) + " connected, protocol " + std::to_string(protocolId) +
                 " at " + std::to_string(baud));
    m_Channels.push_back(std::move(c));
    return Status(j2534::STATUS_NOERROR, "", id);
}

SimReply SimJ2534Engine::Disconnect(const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    if (in.size() != 4) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    if (auto f = Forced(kvbp::PASS_THRU_DISCONNECT, 0)) {
        return *f;
    }
    Sync(request.nowMs);
    uint32_t id = GetU32(&in[0]);
    for (auto it = m_Channels.begin(); it != m_Channels.end(); ++it) {
        if ((*it)->id == id) {
            Channel& c = **it;
            // The channel's transmit timer and each transfer timer are cancelled before the
            // channel is erased, so none of them stays scheduled for it.
            if (c.txTimer) {
                m_Scheduler.Cancel(*c.txTimer);
            }
            for (auto& [fid, t] : c.transfers) {
                if (t.timer) {
                    m_Scheduler.Cancel(*t.timer);
                }
            }
            m_Channels.erase(it);
            m_Device.Log("J2534: channel " + std::to_string(id) + " disconnected");
            return Status(j2534::STATUS_NOERROR, "");
        }
    }
    // No channel has this ID, so the answer is the status alone, with no extra bytes.
    return Status(j2534::ERR_INVALID_CHANNEL_ID, "Invalid ChannelID");
}

SimReply SimJ2534Engine::ReadMsgs(const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    // Four u32 fields, optionally followed by one byte that asks for an extended answer.
    if (in.size() != 16 && in.size() != 17) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    uint32_t revision = m_Device.ProtocolRevision();
    // Before revision 3 a trailing 01 is accepted but ignored, giving a standard answer. A
    // trailing byte above 01 is refused on any revision.
    bool typed = revision >= kExtendedReadMinRevision;
    bool extended = false;
    if (in.size() == 17) {
        if (in[16] > kExtendedReadRequest) {
            return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
        }
        extended = typed && in[16] == kExtendedReadRequest;
    }
    // The standard layout is status, count, then the messages. The extended layout is the
    // messages, FF, status and count. Each message is flattened with the best receive type for
    // this revision.
    auto answer = [&](uint32_t status, const std::vector<SimPassThruMsg>& msgs, uint32_t workMs) {
        std::vector<uint8_t> data;
        if (typed) {
            data.push_back(extended ? 1 : 0);
        }
        if (!extended) {
            PutU32(data, status);
            PutU32(data, static_cast<uint32_t>(msgs.size()));
        }
        for (const SimPassThruMsg& m : msgs) {
            SimFlattenMsg(data, m, SimBestReceiveType(m, revision));
        }
        if (extended) {
            data.push_back(kExtendedListEnd);
            PutU32(data, status);
            PutU32(data, static_cast<uint32_t>(msgs.size()));
        }
        SimReply r = SimReply::Answer(std::move(data));
        r.workMs = workMs;
        return r;
    };
    // A forced status is answered through the same layout with no messages. lastError is set here
    // directly because Status() is not used for read answers.
    if (auto forced = m_Device.ForcedJ2534Status(kvbp::PASS_THRU_READ_MSGS)) {
        if (*forced != j2534::STATUS_NOERROR) {
            m_Device.J2534().lastError = "Forced error";
            return answer(*forced, {}, 0);
        }
    }
    Sync(request.nowMs);
    uint32_t channelId = GetU32(&in[0]), capacity = GetU32(&in[4]), timeout = GetU32(&in[8]);
    Channel* c = FindChannel(channelId);
    if (!c) {
        m_Device.J2534().lastError = "Invalid ChannelID";
        return answer(j2534::ERR_INVALID_CHANNEL_ID, {}, 0);
    }
    uint32_t workMs = 0;
    // The read waits only when it wants messages, allows a timeout, and finds fewer than capacity
    // queued. RunUntil stops once the queue holds capacity messages or the limit is reached.
    if (capacity > 0 && timeout > 0 && c->rx.size() < capacity) {
        uint32_t id = c->id;
        // The limit is in thousandths of a millisecond, with the timeout capped at kMaxWaitMs. For
        // nowMs 5000 and a 200 ms timeout under that cap, the limit is 5,200,000.
        uint64_t limit = request.nowMs * 1000 + uint64_t(std::min(timeout, kMaxWaitMs)) * 1000;
        std::optional<uint64_t> at = RunUntil(
            [&] {
                Channel* ch = FindChannel(id);
                return ch && ch->rx.size() >= capacity;
            },
            limit);
        // workMs covers the time from the request to the moment the predicate held, or to the
        // limit when it never did.
        workMs = WorkMs(request.nowMs, at.value_or(limit));
        c = FindChannel(id);
    }
    // Take what fits in the capacity and in one answer.
    std::vector<SimPassThruMsg> msgs;
    // The reserve leaves room for the type byte, FF, status and count. Messages are taken in order
    // until capacity is reached or the next one would pass kMaxDataLength. The rest stay queued
    // for a later read.
    size_t size = kReadAnswerReserve;
    while (!c->rx.empty() && msgs.size() < capacity) {
        std::vector<uint8_t> probe;
        SimFlattenMsg(probe, c->rx.front(), SimBestReceiveType(c->rx.front(), revision));
        if (size + probe.size() > kvbp::kMaxDataLength) {
            break;
        }
        size += probe.size();
        msgs.push_back(std::move(c->rx.front()));
        c->rx.pop_front();
    }
    uint32_t status = j2534::STATUS_NOERROR;
    // Overflow takes precedence and is reported once, even alongside returned messages. Next comes
    // an empty queue with zero timeout, then a short read with a timeout. For example, capacity 5,
    // timeout 100 and 3 messages gives ERR_TIMEOUT with those 3. Capacity 0 always gives
    // STATUS_NOERROR.
    if (c->rxOverflow) {
        c->rxOverflow = false;
        status = j2534::ERR_BUFFER_OVERFLOW;
        m_Device.J2534().lastError = "Receive queue overflowed; messages were lost";
    } else if (msgs.empty() && capacity > 0 && timeout == 0) {
        status = j2534::ERR_BUFFER_EMPTY;
        m_Device.J2534().lastError = "Receive queue empty";
    } else if (msgs.size() < capacity && timeout > 0) {
        status = j2534::ERR_TIMEOUT;
        m_Device.J2534().lastError = "Read timed out";
    }
    return answer(status, msgs, workMs);
}

// Returns a J2534 status and fills error on failure. The message's ProtocolID must match the
// channel, and non-CAN channels accept 1 to 260 data bytes.
uint32_t SimJ2534Engine::Validate(const Channel& c, const SimPassThruMsg& msg, std::string& error) const
{
    if (msg.protocolId != c.protocolId) {
        error = "Message ProtocolID does not match the channel";
        return j2534::ERR_MSG_PROTOCOL_ID;
    }
    if (!IsCanLike(c)) {
        if (msg.data.empty() || msg.data.size() > 260) {
            error = "Invalid message size";
            return j2534::ERR_INVALID_MSG;
        }
        return j2534::STATUS_NOERROR;
    }
    // ISO 15765 extended addressing adds a fifth header byte after the four-byte CAN ID. A CAN
    // frame must be 4 to 12 bytes, while ISO 15765 needs at least one payload byte after the
    // header and at most kMaxPayload.
    bool extAddr = c.protocolId == j2534::ISO15765 && (msg.txFlags & j2534::ISO15765_ADDR_TYPE);
    size_t head = extAddr ? 5 : 4;
    size_t minSize = c.protocolId == j2534::CAN ? 4 : head + 1;
    size_t maxSize = c.protocolId == j2534::CAN ? 12 : head + isotp::kMaxPayload;
    if (msg.data.size() < minSize || msg.data.size() > maxSize) {
        error = "Invalid message size";
        return j2534::ERR_INVALID_MSG;
    }
    bool is29 = (msg.txFlags & j2534::CAN_29BIT_ID) != 0;
    bool both = (c.flags & j2534::CAN_ID_BOTH) != 0;
    bool only29 = (c.flags & j2534::CAN_29BIT_ID) != 0;
    uint32_t id = IdOf(msg.data);
    // Unless the channel allows CAN_ID_BOTH, the message's 29-bit flag must equal the channel's.
    // The ID must also fit 11 or 29 bits, so for example 0x800 without CAN_29BIT_ID is refused.
    if ((!both && is29 != only29) || id > (is29 ? 0x1FFFFFFFu : 0x7FFu)) {
        error = "CAN identifier does not suit the channel";
        return j2534::ERR_INVALID_MSG;
    }
    if (c.protocolId == j2534::ISO15765) {
        isotp::FrameOptions o;
        if (extAddr) {
            o.extendedAddress = msg.data[4];
        }
        // A segmented message needs a peer whose flow control we can hear.
        if (msg.data.size() - head > isotp::SingleFrameCapacity(o)) {
            bool found = false;
            for (const SimJ2534Filter& f : c.filters) {
                // A match is a flow control filter whose flow control message carries this
                // message's CAN ID.
                found = found || (f.type == j2534::FLOW_CONTROL_FILTER && IdOf(f.flowControl.data) == id);
            }
            if (!found) {
                error = "No flow control filter for this CAN identifier";
                return j2534::ERR_NO_FLOW_CONTROL;
            }
        }
    }
    return j2534::STATUS_NOERROR;
}

SimReply SimJ2534Engine::WriteMsgs(const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    // The four u32 fields come first, then count flattened messages.
    if (in.size() < 16) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    uint32_t channelId = GetU32(&in[0]), count = GetU32(&in[4]), timeout = GetU32(&in[8]), flags = GetU32(&in[12]);
    // Decode everything first: a malformed request sends nothing.
    std::vector<SimPassThruMsg> msgs;
    size_t at = 16;
    // Both more messages than count and fewer are refused. Count 0 with no message bytes passes.
    while (at < in.size()) {
        if (msgs.size() >= count) {
            return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
        }
        SimPassThruMsg m;
        SimFlattenResult r = SimUnflattenMsg(in, at, m_Device.ProtocolRevision(), kMaxMsgData, m);
        if (r != SimFlattenResult::kOk) {
            return SimReply::Error(FlattenError(r));
        }
        msgs.push_back(std::move(m));
    }
    if (msgs.size() != count) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    std::vector<uint8_t> zero(4, 0);
    // A forced status is applied only after the request decodes, so a malformed request still gets
    // a byte-protocol error.
    if (auto f = Forced(kvbp::PASS_THRU_WRITE_MSGS, 4)) {
        return *f;
    }
    Sync(request.nowMs);
    Channel* c = FindChannel(channelId);
    if (!c) {
        return Status(j2534::ERR_INVALID_CHANNEL_ID, "Invalid ChannelID", zero);
    }
    uint32_t status = j2534::STATUS_NOERROR;
    std::string error;
    uint32_t written = 0;
    // This is the channel's accepted count before these messages. The wait below treats firstIndex
    // + written finished messages as the point where these are all done.
    uint64_t firstIndex = c->accepted;
    // Messages are submitted in order until the first that fails validation or meets a full queue.
    // The earlier ones stay submitted, written counts them, and the failing status is returned.
    // For example, three messages with an invalid second give written 1 and ERR_INVALID_MSG.
    for (SimPassThruMsg& m : msgs) {
        status = Validate(*c, m, error);
        if (status == j2534::STATUS_NOERROR &&
            (c->tx.size() >= kTxQueueLimit || c->framesInFlight >= kTxQueueLimit)) {
            status = j2534::ERR_BUFFER_FULL;
            error = "Transmit queue full";
            ++c->stats.txOverflows;
        }
        if (status != j2534::STATUS_NOERROR) {
            break;
        }
        Submit(*c, std::move(m));
        ++written;
    }
    uint32_t workMs = 0;
    // The wait happens only when asked and only if something was submitted. After a validation
    // failure it still waits for the messages already written, but keeps that failure's status.
    if ((flags & kWaitForTxCompletion) && written > 0) {
        // Answer once these messages have left (or been given up).
        uint32_t id = c->id;
        uint64_t target = firstIndex + written;
        uint64_t failedBefore = c->failed;
        uint64_t limit = request.nowMs * 1000 + uint64_t(std::min(timeout, kMaxWaitMs)) * 1000;
        std::optional<uint64_t> done = RunUntil(
            [&] {
                Channel* ch = FindChannel(id);
                return !ch || ch->finished >= target;
            },
            limit);
        workMs = WorkMs(request.nowMs, done.value_or(limit));
        c = FindChannel(id);
        // A timeout, or any message failing during the wait, turns a clean status into
        // ERR_TIMEOUT. Written then becomes the finished messages minus the failed ones: with
        // written 4, 3 finished and 1 failed, it reports 2.
        if (status == j2534::STATUS_NOERROR && (!done || (c && c->failed != failedBefore))) {
            uint64_t finished = c ? c->finished : target;
            uint64_t failed = c ? c->failed - failedBefore : 0;
            written = static_cast<uint32_t>(std::min<uint64_t>(written, finished - firstIndex) - failed);
            status = j2534::ERR_TIMEOUT;
            // A wait that finished but saw failures is reported as abandoned for lack of flow
            // control, and a wait that reached the limit as a timeout.
            error = done ? "Transmission abandoned: no flow control from the peer" : "Write timed out";
        }
    }
    std::vector<uint8_t> extra;
    PutU32(extra, written);
    SimReply reply = Status(status, error, extra);
    reply.workMs = workMs;
    return reply;
}

SimReply SimJ2534Engine::StartMsgFilter(const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    if (in.size() < 8) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    uint32_t channelId = GetU32(&in[0]), type = GetU32(&in[4]);
    SimJ2534Filter filter;
    filter.type = type;
    size_t at = 8;
    SimPassThruMsg* parts[3] = {&filter.mask, &filter.pattern, &filter.flowControl};
    // A flow control filter carries a third flattened message, and other types carry only mask and
    // pattern. Bytes left over after them are refused.
    size_t partCount = type == j2534::FLOW_CONTROL_FILTER ? 3 : 2;
    for (size_t i = 0; i < partCount; ++i) {
        SimFlattenResult r = SimUnflattenMsg(in, at, m_Device.ProtocolRevision(), kMaxMsgData, *parts[i]);
        if (r != SimFlattenResult::kOk) {
            return SimReply::Error(FlattenError(r));
        }
    }
    if (at != in.size()) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    std::vector<uint8_t> zero(4, 0);
    if (auto f = Forced(kvbp::PASS_THRU_START_MSG_FILTER, 4)) {
        return *f;
    }
    Sync(request.nowMs);
    Channel* c = FindChannel(channelId);
    if (!c) {
        return Status(j2534::ERR_INVALID_CHANNEL_ID, "Invalid ChannelID", zero);
    }
    // Checks run in a fixed order, so an unknown channel is reported before a bad filter type, and
    // a bad type before any message problem.
    if (type != j2534::PASS_FILTER && type != j2534::BLOCK_FILTER && type != j2534::FLOW_CONTROL_FILTER) {
        return Status(j2534::ERR_FAILED, "Invalid filter type", zero);
    }
    if (type == j2534::FLOW_CONTROL_FILTER && c->protocolId != j2534::ISO15765) {
        return Status(j2534::ERR_INVALID_MSG, "Flow control filters are for ISO 15765 channels", zero);
    }
    for (size_t i = 0; i < partCount; ++i) {
        if (parts[i]->protocolId != c->protocolId) {
            return Status(j2534::ERR_MSG_PROTOCOL_ID, "Filter message ProtocolID does not match the channel", zero);
        }
    }
    size_t maskSize = filter.mask.data.size();
    // Mask and pattern must be the same length, from 1 to 12 bytes.
    if (maskSize == 0 || maskSize > 12 || filter.pattern.data.size() != maskSize) {
        return Status(j2534::ERR_INVALID_MSG, "Mask and pattern must have the same size (1 to 12 bytes)", zero);
    }
    if (type == j2534::FLOW_CONTROL_FILTER) {
        // For flow control, mask, pattern and flow control message hold only the CAN ID. That is 4
        // bytes, or 5 when the pattern sets ISO15765_ADDR_TYPE.
        size_t idSize = (filter.pattern.txFlags & ISO15765_ADDR_TYPE) ? 5 : 4;
        if (maskSize != idSize || filter.flowControl.data.size() != idSize) {
            return Status(j2534::ERR_INVALID_MSG, "Flow control filter messages must hold the CAN id only", zero);
        }
        // On one channel no two flow control filters may share a pattern or a flow control
        // message.
        for (const SimJ2534Filter& f : c->filters) {
            if (f.type == j2534::FLOW_CONTROL_FILTER &&
                (f.pattern.data == filter.pattern.data || f.flowControl.data == filter.flowControl.data)) {
                return Status(j2534::ERR_NOT_UNIQUE, "Flow control filter pattern or id already in use", zero);
            }
        }
    }
    // This counts existing filters of the new filter's kind, because flow control filters and
    // pass/block filters have separate limits.
    size_t same = 0;
    for (const SimJ2534Filter& f : c->filters) {
        same += (f.type == j2534::FLOW_CONTROL_FILTER) == (type == j2534::FLOW_CONTROL_FILTER);
    }
    if (same >= (type == j2534::FLOW_CONTROL_FILTER ? kMaxFlowControlFilters : kMaxPassBlockFilters)) {
        return Status(j2534::ERR_EXCEEDED_LIMIT, "Too many filters", zero);
    }
    // Filter IDs come from m_NextFilterId, one counter shared by every channel of this engine.
    filter.id = m_NextFilterId++;
    std::vector<uint8_t> id;
    PutU32(id, filter.id);
    c->filters.push_back(std::move(filter));
    return Status(j2534::STATUS_NOERROR, "", id);
}

}  // namespace kvsim
