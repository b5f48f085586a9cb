// The simulated firmware's packet handling and fault stage.
#include "sim/sim_device_core.h"

#include <algorithm>
#include <cstdio>

#include "wire/byte_protocol_constants.h"
#include "wire/j2534_constants.h"

namespace kvsim {

namespace {

// Sequenced packets number from 1 to 0x7FFF and wrap back to 1, never to 0, because 0 marks an
// out-of-band packet in HandlePacket; for example 5 gives 6 and 0x7FFF gives 1.
uint16_t NextSequence(uint16_t s)
{
    return s >= 0x7FFF ? 1 : static_cast<uint16_t>(s + 1);
}

// Formats up to `limit` bytes as upper-case two-digit hex separated by single spaces and appends "
// ..." when bytes were left out; {0x01, 0xAB} gives "01 AB". Each piece is at most three
// characters plus the terminator, which is why the buffer holds four.
std::string Hex(const std::vector<uint8_t>& bytes, size_t limit = 64)
{
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    if (bytes.size() > limit) {
        s += " ...";
    }
    return s;
}

}  // namespace

// Only the data is set; HandlePacket sends it back under the request's own command and sequence,
// unless it exceeds kMaxDataLength.
SimReply SimReply::Answer(std::vector<uint8_t> data)
{
    SimReply r;
    r.data = std::move(data);
    return r;
}

// HandlePacket turns this into an answer whose command field is the error code and whose data is
// empty.
SimReply SimReply::Error(uint16_t code)
{
    SimReply r;
    r.kind = Kind::kError;
    r.errorCode = code;
    return r;
}

// HandlePacket sends no answer for this reply and only carries out any close or restart that is
// due after this packet.
SimReply SimReply::None()
{
    SimReply r;
    r.kind = Kind::kNone;
    return r;
}

// Like None, but HandlePacket also closes the link after this packet, as the close-after fault
// does.
SimReply SimReply::Disconnect()
{
    SimReply r;
    r.kind = Kind::kDisconnect;
    return r;
}

// Returns null for an unknown command; the pointer stays valid only while the entry stays in the
// table.
const SimCommandEntry* SimCommandTable::Find(uint16_t command) const
{
    auto it = m_Entries.find(command);
    return it == m_Entries.end() ? nullptr : &it->second;
}

// Fails when the command has no entry or no handler. The new handler receives the previous one as
// its third argument and may call it or not; wrapping the same command again nests, so the latest
// wrap runs first.
bool SimCommandTable::Wrap(uint16_t command, SimWrappingHandler handler)
{
    auto it = m_Entries.find(command);
    if (it == m_Entries.end() || !it->second.handler) {
        return false;
    }
    it->second.handler = [previous = std::move(it->second.handler), handler = std::move(handler)](
                             SimDeviceCore& d, const SimRequest& r) { return handler(d, r, previous); };
    return true;
}

// The random source is seeded from the fault configuration, so the same seed and the same input
// bytes give the same fault decisions.
SimDeviceCore::SimDeviceCore(SimDeviceConfig config)
    : m_Config(std::move(config)), m_Random(m_Config.faults.seed), m_Revision(m_Config.model.protocolRevision)
{
    // SharedSimFirmwareStore stores any store it creates back into m_Config, so the firmware state
    // is shared by whatever else holds that configuration.
    m_Firmware = SharedSimFirmwareStore(m_Config);
    // Basic commands are installed first, then the standard extensions, then the configured ones,
    // so a later installer can Wrap a handler an earlier one installed.
    InstallBasicCommands(m_Commands);
    if (m_Config.standardExtensions) {
        InstallStandardSimExtensions(*this);
    }
    for (auto& install : m_Config.extensions) {
        // Empty installer entries are skipped.
        if (install) {
            install(*this);
        }
    }
}

void SimDeviceCore::Log(const std::string& line) const
{
    // Without a log callback every Log call does nothing.
    if (m_Config.log) {
        m_Config.log(line);
    }
}

// `size` is the encoded length supplied by the caller, for example 0 for a dropped transmission.
void SimDeviceCore::LogPacket(const char* direction, const SimPacket& packet, size_t size) const
{
    if (!Logging()) {
        return;
    }
    char head[160];
    // snprintf truncates the header if the command name makes it longer than the buffer.
    std::snprintf(head, sizeof head, "%s packet seq=0x%04X cmd=0x%04X [%s] src=0x%02X dst=0x%02X len=%zu data=%zu: ",
                  direction, packet.sequence, packet.command, SimCommandName(packet.command).c_str(), packet.source,
                  packet.destination, size, packet.data.size());
    Log(head + (packet.data.empty() ? std::string("(none)") : Hex(packet.data)));
}

// Afterwards the only sequence accepted as new is NextSequence(0), which is 1. The cached answer
// is dropped so a later packet numbered 0 cannot be answered as a retry.
void SimDeviceCore::RestartSequence()
{
    m_HaveSequence = true;
    m_LastSequence = 0;
    m_Cached.reset();
}

// Handlers run in the order added, each time ResetHostSession runs, including on every device
// restart.
void SimDeviceCore::AddSessionResetHandler(std::function<void(SimDeviceCore&)> handler)
{
    m_SessionResetHandlers.push_back(std::move(handler));
}

void SimDeviceCore::ResetHostSession()
{
    // The J2534 state is replaced wholesale before the handlers run, so handlers already see the
    // fresh state.
    if (m_J2534.open) {
        Log("new host session: closing the J2534 device left open");
    }
    m_J2534 = SimJ2534State{};
    for (auto& handler : m_SessionResetHandlers) {
        handler(*this);
    }
}

void SimDeviceCore::ArmFault(SimFault fault, uint32_t count)
{
    // Armed counts add up; Roll uses them one at a time before it falls back to the random rate.
    m_Armed[static_cast<size_t>(fault)] += count;
}

void SimDeviceCore::ForceError(uint16_t command, uint16_t errorCode)
{
    // An error code of 0 removes the forcing. Any other code is answered instead of running the
    // handler, but only after the unknown-command and out-of-band checks have passed.
    if (errorCode == 0) {
        m_ForcedErrors.erase(command);
    } else {
        m_ForcedErrors[command] = errorCode;
    }
}

void SimDeviceCore::ForceJ2534Status(uint16_t command, uint32_t status)
{
    // kNoForcedStatus removes the forcing rather than being stored.
    if (status == kNoForcedStatus) {
        m_ForcedStatus.erase(command);
    } else {
        m_ForcedStatus[command] = status;
    }
}

std::optional<uint32_t> SimDeviceCore::ForcedJ2534Status(uint16_t command) const
{
    auto it = m_ForcedStatus.find(command);
    if (it == m_ForcedStatus.end()) {
        return std::nullopt;
    }
    return it->second;
}

// An armed fault always hits and costs no random draw. Every hit, armed or random, is counted in
// the statistics.
bool SimDeviceCore::Roll(SimFault fault)
{
    size_t i = static_cast<size_t>(fault);
    bool hit = false;
    if (m_Armed[i] > 0) {
        --m_Armed[i];
        hit = true;
    } else {
        double rate = m_Config.faults.rate[i];
        // Draw only when the fault can happen, so enabling one fault does not
        // shift the decisions of the others more than necessary.
        hit = rate > 0.0 && m_Random.NextUnit() < rate;
    }
    if (hit) {
        ++m_Stats.faults[i];
    }
    return hit;
}

void SimDeviceCore::Feed(std::span<const uint8_t> bytes, uint64_t nowMs)
{
    // Once the link is closed, or when nothing was given, the call is ignored entirely, including
    // the receive time-out check.
    if (m_Closed || bytes.empty()) {
        return;
    }
    // A restarting device hears nothing; a link made meanwhile (a new TCP
    // connection) is dropped as the restart's own was.
    if (m_Firmware->IsDown(nowMs)) {
        // Only the first bytes seen while the firmware is down queue a restart signal; later bytes
        // in the same down period are dropped silently. The flag clears with the first bytes heard
        // after the device is back.
        if (!m_RestartSignalled) {
            m_RestartSignalled = true;
            SimOutput out;
            out.dueMs = nowMs;
            out.restart = true;
            Queue(std::move(out));
        }
        return;
    }
    m_RestartSignalled = false;
    // The firmware's receive time-out: a stale partial packet is abandoned
    // before new bytes are looked at.
    Tick(nowMs);
    m_Stats.bytesReceived += bytes.size();
    m_LastDataMs = nowMs;
    if (Logging()) {
        char head[48];
        std::snprintf(head, sizeof head, "RX %zu bytes: ", bytes.size());
        // Copies at most 65 bytes so that Hex, limited to 64, prints " ..." whenever more than 64
        // were received.
        Log(head + Hex(std::vector<uint8_t>(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), 65)), 64));
    }
    // Each slice is appended and parsed to the last complete event before the next slice is
    // appended.
    while (!bytes.empty()) {
        size_t n = std::min(bytes.size(), kFeedSliceBytes);
        m_Receiver.Append(bytes.first(n));
        bytes = bytes.subspan(n);
        SimPacketReceiver::Event event;
        // The junk counter is compared before each event, so skipped bytes are reported just ahead
        // of the packet they preceded.
        uint64_t junkBefore = m_Receiver.JunkBytes();
        // Once a handled packet closes the link, no further events are processed.
        while (!m_Closed && m_Receiver.Next(event)) {
            if (m_Receiver.JunkBytes() != junkBefore) {
                Log("RX skipped " + std::to_string(m_Receiver.JunkBytes() - junkBefore) + " junk bytes");
                junkBefore = m_Receiver.JunkBytes();
            }
            Process(event, nowMs);
        }
    }
}

// Ids start at 1 and only grow. `run` returns the next due time to repeat, or nothing to end the
// timer.
uint32_t SimDeviceCore::StartTimer(uint64_t dueMs, SimTimerFn run)
{
    const uint32_t id = ++m_LastTimerId;
    m_Timers[id] = Timer{dueMs, std::move(run)};
    return id;
}

void SimDeviceCore::CancelTimer(uint32_t id)
{
    m_Timers.erase(id);
}

void SimDeviceCore::RunTimers(uint64_t nowMs)
{
    // A closed link drops every timer without running any of them.
    if (m_Closed) {
        m_Timers.clear();
        return;
    }
    // The due ones first: a timer may start or cancel others, or itself.
    std::vector<uint32_t> due;
    // The due ids are collected first because the callbacks may add or erase entries in the map
    // while it would be iterated.
    for (const auto& [id, timer] : m_Timers) {
        if (timer.dueMs <= nowMs) {
            due.push_back(id);
        }
    }
    for (uint32_t id : due) {
        auto it = m_Timers.find(id);
        if (it == m_Timers.end()) {
            continue;
        }
        // The callable is copied so a timer that cancels itself does not destroy the function
        // while it is still running.
        SimTimerFn run = it->second.run;
        std::optional<uint64_t> next = run(*this, nowMs);
        // The entry is looked up again after the call: if the timer cancelled itself it stays
        // gone, whatever `next` was.
        it = m_Timers.find(id);
        if (it == m_Timers.end()) {
            continue;
        }
        // A returned time reschedules the timer; no time, or a link closed by the callback,
        // removes it.
        if (next && !m_Closed) {
            it->second.dueMs = *next;
        } else {
            m_Timers.erase(it);
        }
    }
}

void SimDeviceCore::Tick(uint64_t nowMs)
{
    RunTimers(nowMs);
    // With the last data at time T, a partial frame is abandoned at the first Tick at or after T +
    // kReceiveTimeoutMs.
    if (m_Receiver.Buffered() == 0 || nowMs < m_LastDataMs + kReceiveTimeoutMs) {
        return;
    }
    SimPacket header;
    // The header has to be read out before Clear discards the buffered bytes.
    bool haveHeader = m_Receiver.PartialHeader(header);
    Log("RX time-out: abandoning " + std::to_string(m_Receiver.Buffered()) + " bytes of a partial packet");
    m_Receiver.Clear();
    // Only a frame that got as far as its header is worth an answer; a stray
    // byte or two is line noise.
    if (haveHeader && !m_Closed) {
        SendError(header.sequence, kvbp::ERROR_RECEIVE_TIMEOUT, nowMs);
    }
}

void SimDeviceCore::Process(SimPacketReceiver::Event& event, uint64_t nowMs)
{
    using K = SimPacketReceiver::EventKind;
    // The checksum, escape and overflow errors are answered under whatever sequence the receiver
    // parsed, while a too-short length is only logged.
    switch (event.kind) {
    case K::kPacket:
        HandlePacket(event.packet, nowMs);
        break;
    case K::kBadCrc:
        ++m_Stats.badChecksums;
        Log("RX checksum failed: " + Hex(event.raw));
        SendError(event.packet.sequence, kvbp::ERROR_BAD_CRC, nowMs);
        break;
    case K::kBadEscape:
        Log("RX invalid escape sequence");
        SendError(event.packet.sequence, kvbp::ERROR_INVALID_DATA_IO, nowMs);
        break;
    case K::kOverflow:
        Log("RX escaped packet too long for the receive buffer");
        SendError(event.packet.sequence, kvbp::ERROR_RECEIVE_BUFFER_OVERFLOW, nowMs);
        break;
    case K::kTooShort:
        Log("RX packet length " + std::to_string(event.packet.packetLength) + " too short, skipped");
        break;
    }
}

SimPacket SimDeviceCore::MakeAnswer(uint16_t sequence, uint16_t command, std::vector<uint8_t> data) const
{
    // Every packet the device sends goes from the device address to the host with flags 0. Error
    // answers put the error code in the command field.
    SimPacket p;
    p.sequence = sequence;
    p.flags = 0;
    p.source = kDeviceAddress;
    p.destination = kHostAddress;
    p.command = command;
    p.data = std::move(data);
    return p;
}

void SimDeviceCore::SendError(uint16_t sequence, uint16_t code, uint64_t nowMs)
{
    // Sent as an answer, so the answer-only faults (the injected host message and the wrong
    // sequence) may apply to it too.
    Transmit(MakeAnswer(sequence, code, {}), nowMs, true);
}

void SimDeviceCore::HandlePacket(const SimPacket& packet, uint64_t nowMs)
{
    ++m_Stats.packetsReceived;
    LogPacket("RX", packet, packet.data.size() + kMinPacketSize);
    // The reset-after fault: this packet is carried out, then the power goes
    // before its answer leaves.
    if (packet.destination != kDeviceAddress && packet.destination != kBroadcastAddress) {
        Log("RX packet for address " + std::to_string(packet.destination) + " ignored");
        return;
    }
    // Both fault counters advance only past the address check, so packets for other addresses
    // never bring a reset or a close nearer.
    const bool resetAfterThis = m_Firmware->CountPacketForReset();
    bool closeAfter = false;
    // A limit of 0 turns the close fault off. With a limit of 3, the third counted packet is
    // processed and answered, and then the link closes.
    if (m_Config.faults.closeAfterPackets != 0 && ++m_PacketsForClose >= m_Config.faults.closeAfterPackets) {
        closeAfter = true;
    }
    // Called on every path from here on. A reset due after this packet takes precedence over a
    // close, and RestartDevice queues the restart after everything already queued.
    auto scheduleClose = [&]() {
        if (resetAfterThis) {
            Log("restarting after this packet (fault)");
            RestartDevice(nowMs, false);
            return;
        }
        if (closeAfter) {
            Log("closing the connection (fault) after " + std::to_string(m_PacketsForClose) + " packets");
            CloseLink(nowMs);
        }
    };

    // Rejected before the sequence checks, so the sequence state is unchanged and the host's retry
    // under the same number is taken as new.
    if (Roll(SimFault::kCorruptIn)) {
        ++m_Stats.badChecksums;
        Log("RX packet damaged on the way in (fault): answering ERROR_BAD_CRC");
        SendError(packet.sequence, kvbp::ERROR_BAD_CRC, nowMs);
        scheduleClose();
        return;
    }

    // The top bit is ignored for the checks, but answers echo packet.sequence exactly as received.
    uint16_t sequence = packet.sequence & 0x7FFF;
    bool outOfBand = sequence == 0;
    if (!outOfBand) {
        // A retry carries the last number and the same command. It gets the cached answer again
        // without rerunning the handler, though Transmit rolls the faults afresh.
        if (m_HaveSequence && sequence == m_LastSequence && m_Cached && m_Cached->requestCommand == packet.command) {
            ++m_Stats.retriesAnswered;
            Log("RX repeated sequence number: answering again");
            Transmit(m_Cached->answer, nowMs, true);
            scheduleClose();
            return;
        }
        // After 5 only 6 is accepted; 7 is answered with an error and leaves the state alone, so 6
        // still works. With no sequence yet, after a restart, any number is accepted.
        if (m_HaveSequence && sequence != NextSequence(m_LastSequence)) {
            ++m_Stats.sequenceErrors;
            char line[96];
            std::snprintf(line, sizeof line, "RX sequence number 0x%04X, expected 0x%04X", sequence,
                          NextSequence(m_LastSequence));
            Log(line);
            SendError(packet.sequence, kvbp::ERROR_INVALID_SEQUENCE_NUMBER, nowMs);
            scheduleClose();
            return;
        }
        m_HaveSequence = true;
        m_LastSequence = sequence;
        m_Cached.reset();
    }

    SimReply reply;
    // Commands with the top bit set are never looked up and count as invalid. The checks run in
    // order: unknown command, out-of-band not allowed, forced error, and only then the handler.
    const SimCommandEntry* entry = (packet.command & 0x8000) ? nullptr : m_Commands.Find(packet.command);
    auto forced = m_ForcedErrors.find(packet.command);
    if (!entry || !entry->handler) {
        reply = SimReply::Error(kvbp::ERROR_INVALID_COMMAND);
    } else if (outOfBand && !entry->outOfBandAllowed) {
        reply = SimReply::Error(kvbp::ERROR_INVALID_SEQUENCE_NUMBER);
    } else if (forced != m_ForcedErrors.end()) {
        reply = SimReply::Error(forced->second);
    } else {
        SimRequest request{packet, outOfBand, nowMs};
        reply = entry->handler(*this, request);
    }

    if (reply.kind == SimReply::Kind::kNone || reply.kind == SimReply::Kind::kDisconnect) {
        closeAfter = closeAfter || reply.kind == SimReply::Kind::kDisconnect;
        scheduleClose();
        return;
    }
    SimPacket answer;
    if (reply.kind == SimReply::Kind::kError) {
        answer = MakeAnswer(packet.sequence, reply.errorCode, {});
    } else if (reply.data.size() > kMaxDataLength) {
        answer = MakeAnswer(packet.sequence, kvbp::ERROR_SEND_BUFFER_OVERFLOW, {});
    } else {
        answer = MakeAnswer(packet.sequence, packet.command, std::move(reply.data));
    }
    // A SYNCHRONIZE handled as a sequenced command restarts the numbering, so
    // its own number is no longer the one a retry would carry.
    if (!outOfBand && m_HaveSequence && m_LastSequence == sequence) {
        m_Cached = CachedAnswer{sequence, packet.command, answer};
    }

    // With the reset-after fault the command's work is done, but its answer, pending answers and
    // any restart it asked for are never queued.
    if (resetAfterThis) {
        scheduleClose();
        return;
    }
    uint64_t answerDue = nowMs;
    // The interval is at least 1 ms, so the division below cannot be by zero. With workMs 250 and
    // interval 100, the count is 3: pending answers at now, now+100 and now+200, and the answer at
    // now+250.
    uint32_t interval = std::max<uint32_t>(1, m_Config.faults.pendingIntervalMs);
    uint32_t pendingCount = 0;
    if (reply.workMs > 0) {
        uint64_t work = reply.workMs;
        uint64_t count = (work + interval - 1) / interval;
        // Very long work (a read with a long time-out) spreads a bounded
        // number of pending answers over its time instead.
        if (count > kMaxPendingAnswers) {
            count = kMaxPendingAnswers;
            interval = static_cast<uint32_t>((work + kMaxPendingAnswers - 1) / kMaxPendingAnswers);
        }
        pendingCount = reply.pendingAnswers ? static_cast<uint32_t>(count) : 0;
        answerDue = nowMs + reply.workMs;
    } else if (Roll(SimFault::kPending)) {
        pendingCount = m_Config.faults.pendingCount;
        answerDue = nowMs + static_cast<uint64_t>(pendingCount) * interval;
    }
    // Pending answers stop being added once the output queue reaches kMaxQueuedOutputs.
    for (uint32_t i = 0; i < pendingCount && m_Outputs.size() < kMaxQueuedOutputs; ++i) {
        SendPending(packet, i, pendingCount, nowMs + static_cast<uint64_t>(i) * interval, answerDue);
    }
    Transmit(answer, answerDue, true);
    if (reply.restart != SimReply::Restart::kNo) {
        // The restart is queued after the final answer, at its due time or later.
        RestartDevice(answerDue, reply.restart == SimReply::Restart::kNeverReturn);
        return;
    }
    scheduleClose();
}

void SimDeviceCore::RestartDevice(uint64_t atMs, bool neverReturn)
{
    // The restart moves to the latest queued output, so everything already queued goes out before
    // the power goes.
    for (const SimOutput& o : m_Outputs) {
        atMs = std::max(atMs, o.dueMs);
    }
    Log(neverReturn ? "restarting, and not coming back (fault)"
                    : "restarting for " + std::to_string(m_Config.model.restartMs) + " ms");
    // A device that never returns stays down for SimFirmwareStore::kNeverMs.
    m_Firmware->Restart(atMs, neverReturn ? SimFirmwareStore::kNeverMs : m_Config.model.restartMs);
    // What the link knew goes with the power: a new host session starts over.
    m_Receiver.Clear();
    m_HaveSequence = false;
    m_LastSequence = 0;
    m_Cached.reset();
    m_Revision = m_Config.model.protocolRevision;
    ResetHostSession();
    m_Timers.clear();  // work on the device's own clock stops with it
    SimOutput out;
    out.dueMs = atMs;
    out.restart = true;
    Queue(std::move(out));
    // Set so the Feed calls made while the device is down do not signal a second restart.
    m_RestartSignalled = true;
}

void SimDeviceCore::SendPending(const SimPacket& request, uint32_t index, uint32_t count, uint64_t dueMs,
                                uint64_t answerDueMs)
{
    std::vector<uint8_t> data;
    uint32_t format = m_Config.faults.pendingFormat;
    // The payload holds the format, the request's sequence and command, and the pending status.
    // Format 2 and above adds a 12-bit progress value and the milliseconds left until the answer.
    PutU32(data, format);
    PutU16(data, request.sequence);
    PutU16(data, request.command);
    PutU32(data, kvbp::STATUS_STILL_WORKING_RESPONSE_PENDING);
    if (format >= 2) {
        // Progress never reaches the top of its range: index 0 of 3 gives 4095/4 = 1023 and index
        // 2 gives 3*4095/4 = 3071.
        uint32_t progress = static_cast<uint32_t>((static_cast<uint64_t>(index) + 1) * 4095 / (count + 1));
        PutU16(data, static_cast<uint16_t>(progress & 0x0FFF));
        PutU32(data, static_cast<uint32_t>(answerDueMs - dueMs));
    }
    // Not sent as an answer, so the answer-only faults leave pending answers alone.
    Transmit(MakeAnswer(request.sequence, kvbp::STATUS_STILL_WORKING_RESPONSE_PENDING, std::move(data)), dueMs, false);
}

void SimDeviceCore::SendHostMessage(std::span<const uint8_t> text, uint64_t nowMs, uint32_t messageType)
{
    std::vector<uint8_t> data;
    PutU32(data, messageType);
    // The message type is followed by the raw text, with no terminator added.
    data.insert(data.end(), text.begin(), text.end());
    SendOutOfBand(kvbp::HOST_MESSAGE, std::move(data), nowMs);
}

void SimDeviceCore::SendHostMessage(std::string_view text, uint64_t nowMs)
{
    SendHostMessage(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), nowMs);
}

void SimDeviceCore::SendOutOfBand(uint16_t command, std::vector<uint8_t> data, uint64_t nowMs, bool damaged)
{
    // Unsolicited packets carry sequence 0 and are discarded silently while the link is closed or
    // the firmware is down.
    if (m_Closed || m_Firmware->IsDown(nowMs)) {
        return;
    }
    Transmit(MakeAnswer(0, command, std::move(data)), nowMs, false, damaged);
}

void SimDeviceCore::CloseLink(uint64_t nowMs)
{
    // Closing twice queues only one disconnect.
    if (m_Closed) {
        return;
    }
    SimOutput out;
    out.dueMs = nowMs;
    // The disconnect goes after every queued output. Once closed, Transmit queues nothing more and
    // the timers stop.
    for (const SimOutput& o : m_Outputs) {
        out.dueMs = std::max(out.dueMs, o.dueMs);
    }
    out.disconnect = true;
    Queue(std::move(out));
    m_Closed = true;
    m_Timers.clear();
}

void SimDeviceCore::Transmit(const SimPacket& packet, uint64_t dueMs, bool isAnswer, bool damaged)
{
    if (m_Closed) {
        return;
    }
    // The injected message is sent as a non-answer, so it cannot inject another. It is queued
    // first at the same due time and survives even if the answer itself is dropped.
    if (isAnswer && Roll(SimFault::kHostMessage)) {
        std::string text = "Simulated device message " + std::to_string(++m_HostMessages);
        std::vector<uint8_t> data;
        PutU32(data, 1);
        data.insert(data.end(), text.begin(), text.end());
        Transmit(MakeAnswer(0, kvbp::HOST_MESSAGE, std::move(data)), dueMs, false);
    }
    if (Roll(SimFault::kDrop)) {
        LogPacket("TX dropped (fault)", packet, 0);
        return;
    }
    SimPacket p = packet;
    // Packets with sequence 0 never get a wrong sequence number.
    if (isAnswer && p.sequence != 0 && Roll(SimFault::kWrongSequence)) {
        p.sequence = NextSequence(p.sequence & 0x7FFF);
        Log("TX wrong sequence number (fault)");
    }
    bool escaped = Roll(SimFault::kEscape);
    std::vector<uint8_t> bytes = EncodePacket(p, escaped);
    if (bytes.empty()) {
        return;
    }
    LogPacket(escaped ? "TX escaped" : "TX", p, bytes.size());
    if (damaged) {
        // In the checksum itself: the frame still parses in either form, only
        // the check fails.
        bytes.back() ^= 0x01;
        Log("TX packet damaged (fault)");
    }
    if (Roll(SimFault::kCorruptOut)) {
        // The XOR mask is offset by one, so a draw of zero still changes the chosen byte.
        uint32_t at = m_Random.Below(static_cast<uint32_t>(bytes.size()));
        bytes[at] ^= static_cast<uint8_t>(1 + m_Random.Below(255));
        Log("TX byte " + std::to_string(at) + " corrupted (fault)");
    }
    if (Roll(SimFault::kJunk)) {
        uint32_t n = 1 + m_Random.Below(8);
        std::vector<uint8_t> junk;
        for (uint32_t i = 0; i < n; ++i) {
            // Never 0xA5, so the junk cannot start a frame of its own.
            uint8_t b = static_cast<uint8_t>(m_Random.Below(255));
            junk.push_back(b >= kSof0 ? static_cast<uint8_t>(b + 1) : b);
        }
        bytes.insert(bytes.begin(), junk.begin(), junk.end());
        Log("TX " + std::to_string(n) + " junk bytes first (fault)");
    }
    if (Roll(SimFault::kDelay)) {
        dueMs += m_Config.faults.delayMs;
        Log("TX delayed " + std::to_string(m_Config.faults.delayMs) + " ms (fault)");
    }
    // A duplicate is two identical outputs with the same due time, delivered back to back.
    bool duplicate = Roll(SimFault::kDuplicate);
    SimOutput out;
    out.dueMs = dueMs;
    out.bytes = std::move(bytes);
    if (duplicate) {
        Log("TX sent twice (fault)");
        Queue(out);
    }
    Queue(std::move(out));
}

void SimDeviceCore::Queue(SimOutput output)
{
    // Disconnect and restart signals bypass the cap, so they are queued even when the queue is
    // full.
    if (m_Outputs.size() >= kMaxQueuedOutputs && !output.disconnect && !output.restart) {
        if (Logging()) {
            Log("TX queue full: transmission dropped");
        }
        return;
    }
    // upper_bound keeps the queue sorted by due time and puts an output after those already queued
    // with the same time, so equal times keep their queue order.
    auto it = std::upper_bound(m_Outputs.begin(), m_Outputs.end(), output.dueMs,
                               [](uint64_t due, const SimOutput& o) { return due < o.dueMs; });
    m_Outputs.insert(it, std::move(output));
}

bool SimDeviceCore::TakeDue(uint64_t nowMs, SimOutput& out)
{
    // Only the front can be due, because the queue is sorted. Disconnect and restart signals are
    // not counted as sent packets.
    if (m_Outputs.empty() || m_Outputs.front().dueMs > nowMs) {
        return false;
    }
    out = std::move(m_Outputs.front());
    m_Outputs.pop_front();
    if (!out.disconnect && !out.restart) {
        ++m_Stats.packetsSent;
        if (Logging()) {
            char head[48];
            std::snprintf(head, sizeof head, "TX %zu bytes: ", out.bytes.size());
            Log(head + Hex(out.bytes));
        }
    }
    return true;
}

std::optional<uint64_t> SimDeviceCore::NextDueMs() const
{
    // The earliest of the next output, any timer and a pending receive time-out, so the device's
    // thread wakes in time to Tick.
    std::optional<uint64_t> next;
    if (!m_Outputs.empty()) {
        next = m_Outputs.front().dueMs;
    }
    for (const auto& [id, timer] : m_Timers) {
        next = next ? std::min(*next, timer.dueMs) : timer.dueMs;
    }
    if (m_Receiver.Buffered() > 0) {
        uint64_t t = m_LastDataMs + kReceiveTimeoutMs;
        next = next ? std::min(*next, t) : t;
    }
    return next;
}

std::shared_ptr<SimFirmwareStore> SharedSimFirmwareStore(SimDeviceConfig& config)
{
    // The store is created only once and written back into the config, so every later call with
    // this config returns the same store.
    if (!config.firmware) {
        config.firmware =
            std::make_shared<SimFirmwareStore>(config.model, config.state, config.faults.resetAfterPackets);
    }
    return config.firmware;
}

}  // namespace kvsim
