// The simulated KVTP8 module: its link side and its boot loader.
#include "sim/peripherals/sim_kvtp8_module.h"

#include <algorithm>
#include <cstdio>

namespace kvsim {

namespace {

// The module's generator is its own, so the device's fault decisions do not
// shift when the module draws.
constexpr uint64_t kModuleSeedSalt = 0x4B56545038ull;
// The module's flash: a download beyond it is refused.
constexpr size_t kMaxImageBytes = 1u << 20;

// Values answered for link parameters 5, 6 and 7. Each goes out as two bytes, high byte first: 333
// becomes 0x01 0x4D, 1500 becomes 0x05 0xDC, and 500 becomes 0x01 0xF4.
constexpr uint16_t kHeartbeatBeforeFirstFrameMs = 333;
constexpr uint16_t kHeartbeatWhileRecentMs = 1500;
constexpr uint16_t kHeartbeatIdleMs = 500;

// Appends the low `bytes` bytes of value, most significant first. PutBe(out, 0x1234, 2) appends
// 0x12 then 0x34, and any bits above the bytes asked for are dropped.
void PutBe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A frame is the start byte, the total length, the sequence, the command, the payload and a CRC-8.
// The total length is the payload size plus kKvtp8FrameOverhead, the same figure the receiver
// checks against its byte count. The CRC is taken over every byte before it. The length is a
// single byte, so the payload must be small enough for the sum to fit.
std::vector<uint8_t> Encode(uint8_t sequence, uint8_t command, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> frame = {kKvtp8StartByte, static_cast<uint8_t>(payload.size() + kKvtp8FrameOverhead),
                                  sequence, command};
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(Kvtp8Crc8(frame.data(), frame.size()));
    return frame;
}

}  // namespace

// The generator is seeded from the fault seed mixed with the module's salt. An image kept by an
// earlier run is loaded from the state store, so Image() reports it before any reflash.
SimKvtp8Module::SimKvtp8Module(const SimDeviceConfig& config, TransmitFn transmit)
    : m_Transmit(std::move(transmit)),
      m_Faults(config.faults),
      m_Random(config.faults.seed ^ kModuleSeedSalt),
      m_State(config.state),
      m_Log(config.log)
{
    // With no state store, or no entry under kStateKey, the module starts with an empty image.
    if (m_State) {
        if (std::optional<std::string> image = m_State->Get(kStateKey)) {
            m_Image.assign(image->begin(), image->end());
        }
    }
}

void SimKvtp8Module::Log(const std::string& line) const
{
    if (m_Log) {
        m_Log("KVTP8 module: " + line);
    }
}

// Counts add up: arming a fault twice with count 2 forces its next four chances.
void SimKvtp8Module::ArmFault(SimFault fault, uint32_t count)
{
    m_Armed[static_cast<size_t>(fault)] += count;
}

// Armed counts are used up first and draw nothing from the generator. Otherwise the generator is
// drawn only when the fault's rate is above zero, so faults at rate 0 leave the random sequence
// untouched. Every hit, armed or drawn, is counted in the stats.
bool SimKvtp8Module::Roll(SimFault fault)
{
    const size_t i = static_cast<size_t>(fault);
    bool hit = false;
    if (m_Armed[i] > 0) {
        --m_Armed[i];
        hit = true;
    } else {
        const double rate = m_Faults.rate[i];
        hit = rate > 0.0 && m_Random.NextUnit() < rate;
    }
    if (hit) {
        ++m_Stats.faults[i];
    }
    return hit;
}

// Expires a stale partial frame before appending, so a byte that arrives after a long gap starts
// afresh instead of completing the old fragment. Every event the new byte completes is then
// handled in order.
void SimKvtp8Module::Receive(uint8_t byte, uint64_t atNs)
{
    Tick(atNs);
    m_Receiver.Append(byte, atNs);
    SimKvtp8FrameReceiver::Event event;
    while (m_Receiver.Next(event)) {
        Handle(event, atNs);
    }
}

void SimKvtp8Module::Tick(uint64_t nowNs)
{
    SimKvtp8FrameReceiver::Event event;
    if (m_Receiver.Expire(nowNs, event)) {
        Handle(event, nowNs);
    }
}

// Turns one receiver event into the module's reaction: a report for a damaged or expired frame,
// silence for host reports and answers, the stored answer for a repeated request, or else the
// query or request handler.
void SimKvtp8Module::Handle(const SimKvtp8FrameReceiver::Event& event, uint64_t atNs)
{
    using K = SimKvtp8FrameReceiver::EventKind;
    const SimKvtp8Frame& frame = event.frame;
    switch (event.kind) {
    case K::kBadCrc:
        ++m_Stats.badFrames;
        Log("frame with a wrong CRC");
        Report(frame.sequence, kKvtp8ErrorBadCrc, {frame.command}, atNs);
        return;
    case K::kIncomplete: {
        ++m_Stats.badFrames;
        Log("incomplete frame abandoned");
        // The sequence byte is taken from the head when at least three bytes arrived, with the
        // answer bit set. With fewer, the report carries only the answer bit, and the command goes
        // in the detail only when a fourth byte arrived.
        const uint8_t sequence = event.headLength >= 3 ? (event.head[2] | kKvtp8AnswerBit) : kKvtp8AnswerBit;
        std::vector<uint8_t> detail;
        if (event.headLength >= 4) {
            detail.push_back(event.head[3]);
        }
        Report(sequence, kKvtp8ErrorIncompleteFrame, detail, atNs);
        return;
    }
    case K::kFrame:
        break;
    }
    ++m_Stats.framesReceived;
    // Reports from the host concern frames the module sent; it has no request
    // of its own to retry, so it only notes them.
    if (frame.command == Kvtp8Command::LINK_ERROR) {
        ++m_Stats.hostReportsReceived;
        Log("error report from the host");
        return;
    }
    // Answers (and anything naming no request) need nothing from the module.
    if (frame.sequence == 0 || (frame.sequence & kKvtp8AnswerBit) != 0) {
        return;
    }
    // A repeat matches only a stored answer. Error reports are stored under LINK_ERROR, and
    // reports with sequence 0 lack the answer bit. So a request resent after an error report is
    // handled afresh, while one resent after a lost answer gets that answer again. The resent
    // answer is still open to the drop and corruption faults.
    if (m_LastAnswer && (m_LastAnswer->sequence & kKvtp8AnswerBit) != 0 &&
        (m_LastAnswer->sequence & kKvtp8SequenceMask) == frame.sequence && m_LastAnswer->command == frame.command) {
        ++m_Stats.repeatsAnswered;
        Log("repeated request: the last answer again");
        Send(*m_LastAnswer, true, atNs);
        return;
    }
    if (frame.command == Kvtp8Command::LINK_CONTROL) {
        HandleQuery(frame, atNs);
    } else {
        HandleRequest(frame, atNs);
    }
}

// A keep-alive gets nothing back and leaves the stored last answer as it was. A parameter query is
// answered with the function byte, the parameter and its value; anything else gets a report.
void SimKvtp8Module::HandleQuery(const SimKvtp8Frame& frame, uint64_t atNs)
{
    const uint8_t answerSequence = frame.sequence | kKvtp8AnswerBit;
    const std::vector<uint8_t>& p = frame.payload;
    // A payload with no function byte is malformed, and so is a parameter query without its
    // parameter byte.
    if (p.empty() || (p[0] == kKvtp8QueryParameter && p.size() < 2)) {
        Report(answerSequence, kKvtp8ErrorMalformedQuery, {Kvtp8Command::LINK_CONTROL}, atNs);
        return;
    }
    if (p[0] == kKvtp8KeepAlive) {
        return;  // the module keeps no request waiting for the host
    }
    if (p[0] != kKvtp8QueryParameter) {
        Report(answerSequence, kKvtp8ErrorUnknownFunction, {p[0]}, atNs);
        return;
    }
    const uint8_t parameter = p[1];
    std::vector<uint8_t> answer = {kKvtp8QueryParameter, parameter};
    // Parameters 1 and 2 answer the single byte 1. Parameters 3 and 4 answer kRingCapacity in four
    // bytes, 512 as 00 00 02 00. Any number outside 1 to 7 gets an unknown-parameter report with
    // the number as detail.
    switch (parameter) {
    case 1:
    case 2: answer.push_back(1); break;
    case 3:
    case 4: PutBe(answer, kRingCapacity, 4); break;
    case 5: PutBe(answer, kHeartbeatBeforeFirstFrameMs, 2); break;
    case 6: PutBe(answer, kHeartbeatWhileRecentMs, 2); break;
    case 7: PutBe(answer, kHeartbeatIdleMs, 2); break;
    default: Report(answerSequence, kKvtp8ErrorUnknownParameter, {parameter}, atNs); return;
    }
    Answer(frame, std::move(answer), atNs);
}

void SimKvtp8Module::HandleRequest(const SimKvtp8Frame& frame, uint64_t atNs)
{
    const uint8_t answerSequence = frame.sequence | kKvtp8AnswerBit;
    // The three fault rolls come before the command is looked at, in this order. A later fault is
    // rolled only when the earlier ones missed, so an armed count for it waits until a request
    // gets that far. Unknown commands are exposed to these faults too.
    if (Roll(SimFault::kKvtp8ErrorFinal)) {
        Log("final error report instead of an answer (fault)");
        Report(answerSequence, kErrorWrongState, {frame.command}, atNs);
        return;
    }
    if (Roll(SimFault::kKvtp8ErrorRetry)) {
        Log("retryable error report instead of an answer (fault)");
        Report(answerSequence, kErrorBusy, {frame.command}, atNs);
        return;
    }
    if (Roll(SimFault::kKvtp8ErrorNoSeq)) {
        Log("error report naming no request instead of an answer (fault)");
        Report(0, kErrorBusy, {frame.command}, atNs);
        return;
    }
    const std::vector<uint8_t>& p = frame.payload;
    bool accepted = false;
    switch (frame.command) {
    case Kvtp8Command::ENTRE_BOOTLOADER_MODE:
        // An empty payload changes nothing and falls through to a wrong-state report.
        if (!p.empty()) {
            m_InBootLoader = true;
            m_Mode = p[0];
            accepted = true;
            // The text frame goes out here, before the answer sent at the end, so the host sees
            // the text first on the line.
            SendText("KVTP8 boot loader active (mode " + std::to_string(m_Mode) + ")", atNs);
        }
        break;
    case Kvtp8Command::EXIT_BOOTLOADER_MODE:
        // Always accepted, in the boot loader or not, and it also abandons a reflash in progress
        // along with its staged bytes.
        m_InBootLoader = false;
        m_Reflashing = false;
        m_Staging.clear();
        accepted = true;
        break;
    case Kvtp8Command::BOOTLOADER_BEGIN_FIRMWARE_REFLASH:
        if (m_InBootLoader) {
            m_Reflashing = true;
            m_Staging.clear();
            accepted = true;
        }
        break;
    case Kvtp8Command::BOOTLOADER_DOWNLOAD_FIRMWARE_FLASH_HEX:
        // A chunk sent outside a reflash is refused whole, as is one that would take the staged
        // image past kMaxImageBytes; the staged bytes stay as they were. With 1,048,000 bytes
        // staged, a 600-byte chunk is refused, while a 576-byte chunk fits exactly.
        if (m_Reflashing && m_Staging.size() + p.size() <= kMaxImageBytes) {
            m_Staging.insert(m_Staging.end(), p.begin(), p.end());
            accepted = true;
        }
        break;
    case Kvtp8Command::BOOTLOADER_END_FIRMWARE_REFLASH:
        if (m_Reflashing) {
            // Only here does the staged image replace the kept one, so a begin followed directly
            // by an end stores an empty image. The image is written to the state store as a byte
            // string, and the constructor reads it back on the next run.
            m_Image = m_Staging;
            m_Reflashing = false;
            ++m_Reflashes;
            if (m_State) {
                m_State->Set(kStateKey, std::string(m_Image.begin(), m_Image.end()));
            }
            accepted = true;
            SendText("KVTP8 firmware image stored (" + std::to_string(m_Image.size()) + " bytes)", atNs);
        }
        break;
    default:
        Report(answerSequence, kErrorUnknownCommand, {frame.command}, atNs);
        return;
    }
    // A request refused because of the current state gets kErrorWrongState with the command as
    // detail. Only accepted requests count in requestsDone and get the one-byte answer 0x00.
    if (!accepted) {
        Report(answerSequence, kErrorWrongState, {frame.command}, atNs);
        return;
    }
    ++m_Stats.requestsDone;
    Answer(frame, {0x00}, atNs);
}

void SimKvtp8Module::Answer(const SimKvtp8Frame& request, std::vector<uint8_t> payload, uint64_t atNs)
{
    // The answer is stored before it is sent, so a repeated request can still fetch it even when
    // the drop fault swallows it.
    m_LastAnswer = SentFrame{static_cast<uint8_t>(request.sequence | kKvtp8AnswerBit), request.command,
                             std::move(payload)};
    Send(*m_LastAnswer, true, atNs);
}

void SimKvtp8Module::Report(uint8_t sequence, uint16_t code, std::vector<uint8_t> detail, uint64_t atNs)
{
    // A detail longer than kKvtp8MaxErrorDetail is not cut short; the whole report becomes a
    // detail-too-long report with detail 1.
    if (detail.size() > kKvtp8MaxErrorDetail) {
        code = kKvtp8ErrorDetailTooLong;
        detail = {1};
    }
    std::vector<uint8_t> payload;
    // The payload is the two-byte code, high byte first, then the detail; kErrorBusy (9) becomes
    // 00 09.
    PutBe(payload, code, 2);
    payload.insert(payload.end(), detail.begin(), detail.end());
    // The report replaces the stored answer. Reports go out with isAnswer false, so the drop fault
    // never applies to them, though corruption still can.
    m_LastAnswer = SentFrame{sequence, Kvtp8Command::LINK_ERROR, std::move(payload)};
    Send(*m_LastAnswer, false, atNs);
}

void SimKvtp8Module::SendText(const std::string& text, uint64_t atNs)
{
    std::vector<uint8_t> payload = {kTextMessageType};
    // The text is cut so that, together with the leading type byte, the payload stays within
    // kKvtp8MaxPayload bytes.
    payload.insert(payload.end(), text.begin(),
                   text.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(text.size(), kKvtp8MaxPayload - 1)));
    Send(SentFrame{0, Kvtp8Command::HOST_TEXT_MESSAGE, std::move(payload)}, false, atNs);
}

void SimKvtp8Module::Send(const SentFrame& frame, bool isAnswer, uint64_t atNs)
{
    // Only answers can be dropped. A dropped frame is not counted in framesSent and never reaches
    // the transmit callback.
    if (isAnswer && Roll(SimFault::kKvtp8Drop)) {
        Log("answer not sent (fault)");
        return;
    }
    std::vector<uint8_t> bytes = Encode(frame.sequence, frame.command, frame.payload);
    // Corruption happens after the CRC is computed and may hit any byte, the CRC included, so the
    // host sees a failing check or broken framing. The mask is 1 plus the draw, which keeps it off
    // zero for draws under 255.
    if (Roll(SimFault::kKvtp8Corrupt)) {
        const uint32_t at = m_Random.Below(static_cast<uint32_t>(bytes.size()));
        bytes[at] ^= static_cast<uint8_t>(1 + m_Random.Below(255));
        Log("byte " + std::to_string(at) + " of a frame damaged (fault)");
    }
    ++m_Stats.framesSent;
    // With no transmit callback the frame still counts as sent but goes nowhere.
    if (m_Transmit) {
        m_Transmit(bytes, atNs);
    }
}

}  // namespace kvsim
