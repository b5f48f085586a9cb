// PASS_THRU_IOCTL of the simulated device: the standard IOCTLs.  Every
// request starts with the target (ChannelID, or DeviceID for the voltages)
// and the IOCTL id; every answer with the J2534 status.
//
//   GET_CONFIG      n {Parameter}              -> status n {Parameter Value}
//   SET_CONFIG      n {Parameter Value}        -> status n
//   READ_VBATT, READ_PROG_VOLTAGE              -> status millivolts
//   FIVE_BAUD_INIT  address (1 byte)           -> status KeyWord1 KeyWord2 (bytes)
//   FAST_INIT       hasInput wantOutput [message, flatten type 0]
//                                              -> status [1 message]
//   the clears                                 -> status
//   ADD_TO / DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE n {address byte} -> status
#include "wire/byte_protocol_constants.h"
#include "sim/j2534/sim_j2534_config.h"
#include "sim/j2534/sim_j2534_defs.h"
#include "sim/j2534/sim_j2534_engine.h"

#include <algorithm>

namespace kvsim {

using namespace j2534sim;

namespace {

// A 5-baud address byte takes 2 s on the line; W1 + sync + W2 + key words
// + W4 + inverted key word + inverted address come to about 0.4 s more.
constexpr uint32_t kFiveBaudInitMs = 2400;
// TiniL + TWUP, the StartCommunication request and its answer.
constexpr uint32_t kFastInitMs = 100;

}  // namespace

// Checks the 8-byte header of target and IOCTL id, lets Forced replace the reply, and moves the
// simulated vehicle forward to this request's time with Sync. It then answers the two voltage
// reads against the open DeviceID and passes every other known IOCTL to its handler with the
// channel. An unknown IOCTL id is refused before the channel lookup, so an unknown id on an
// unknown channel reports ERR_INVALID_IOCTL_ID.
SimReply SimJ2534Engine::Ioctl(const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    // Fewer than 8 bytes cannot hold the target and the IOCTL id, so this is a byte-protocol error
    // rather than a J2534 status.
    if (in.size() < 8) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    // When Forced gives a reply for this command, it is returned as is, before the vehicle is
    // synced or any state is read.
    if (auto f = Forced(kvbp::PASS_THRU_IOCTL, 0)) {
        return *f;
    }
    // Syncing first means the clears and FAST_INIT's timestamp act on the state at the moment the
    // request arrived.
    Sync(request.nowMs);
    uint32_t target = GetU32(&in[0]), ioctl = GetU32(&in[4]);
    const SimJ2534State& j = m_Device.J2534();
    // The voltages address the device rather than a channel, and they take no input beyond the
    // 8-byte header.
    if (ioctl == j2534::READ_VBATT || ioctl == j2534::READ_PROG_VOLTAGE) {
        if (in.size() != 8) {
            return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
        }
        if (!j.open || target != j.deviceId) {
            return Status(j2534::ERR_INVALID_DEVICE_ID, "Invalid DeviceID");
        }
        // With no vehicle, READ_VBATT gives 0. READ_PROG_VOLTAGE returns the value last passed to
        // SetProgrammingVoltage, which is 0 when off.
        uint32_t mv = ioctl == j2534::READ_VBATT ? (m_Vehicle ? m_Vehicle->Profile().batteryMv : 0) : m_ProgVoltageMv;
        std::vector<uint8_t> v;
        PutU32(v, mv);
        return Status(j2534::STATUS_NOERROR, "", v);
    }
    // This list only decides between ERR_INVALID_IOCTL_ID and the channel lookup; the second
    // switch below does the dispatch.
    bool known = false;
    switch (ioctl) {
    case j2534::GET_CONFIG:
    case j2534::SET_CONFIG:
    case j2534::FIVE_BAUD_INIT:
    case j2534::FAST_INIT:
    case j2534::CLEAR_TX_BUFFER:
    case j2534::CLEAR_RX_BUFFER:
    case j2534::CLEAR_PERIODIC_MSGS:
    case j2534::CLEAR_MSG_FILTERS:
    case j2534::CLEAR_FUNCT_MSG_LOOKUP_TABLE:
    case j2534::ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case j2534::DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
        known = true;
        break;
    default:
        break;
    }
    if (!known) {
        return Status(j2534::ERR_INVALID_IOCTL_ID, "Invalid IoctlID");
    }
    Channel* c = FindChannel(target);
    if (!c) {
        return Status(j2534::ERR_INVALID_CHANNEL_ID, "Invalid ChannelID");
    }
    switch (ioctl) {
    case j2534::GET_CONFIG:
        return GetConfig(*c, in);
    case j2534::SET_CONFIG:
        return SetConfig(*c, in);
    case j2534::FIVE_BAUD_INIT:
        return FiveBaudInit(*c, in);
    case j2534::FAST_INIT:
        return FastInit(*c, in);
    case j2534::ADD_TO_FUNCT_MSG_LOOKUP_TABLE:
    case j2534::DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE:
        return FunctionalTable(*c, ioctl, in);
    // Only the four clears reach this branch, and they take no input beyond the header.
    default:
        if (in.size() != 8) {
            return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
        }
        return Clear(*c, ioctl);
    }
}

// Input is n followed by n four-byte parameter ids; the answer is n followed by n pairs of
// parameter and value. The first parameter the channel's protocol does not know fails the whole
// request with ERR_NOT_SUPPORTED, and no partial list is returned.
SimReply SimJ2534Engine::GetConfig(Channel& c, const std::vector<uint8_t>& in)
{
    // The size test comes first so that the subtraction cannot wrap. The remainder test rejects
    // stray bytes: with 14 bytes, (14-12)/4 is 0 and would match n = 0, but 2 % 4 is not 0.
    if (in.size() < 12 || (in.size() - 12) / 4 != GetU32(&in[8]) || (in.size() - 12) % 4 != 0) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    uint32_t n = GetU32(&in[8]);
    std::vector<uint8_t> out;
    PutU32(out, n);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t param = GetU32(&in[12 + 4 * i]);
        if (!FindSimConfigParam(param, c.protocolId)) {
            return Status(j2534::ERR_NOT_SUPPORTED, "Parameter not supported on this channel");
        }
        PutU32(out, param);
        PutU32(out, Config(c, param));
    }
    return Status(j2534::STATUS_NOERROR, "", out);
}

// Each entry is a parameter and a value, 8 bytes in all; for example, 28 bytes carry (28-12)/8 = 2
// entries. Every entry is validated in one pass before any entry is stored in a second pass, so
// one bad entry leaves the configuration untouched.
SimReply SimJ2534Engine::SetConfig(Channel& c, const std::vector<uint8_t>& in)
{
    if (in.size() < 12 || (in.size() - 12) % 8 != 0 || (in.size() - 12) / 8 != GetU32(&in[8])) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    uint32_t n = GetU32(&in[8]);
    // Check them all before changing any.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t param = GetU32(&in[12 + 8 * i]), value = GetU32(&in[16 + 8 * i]);
        const SimConfigParamInfo* info = FindSimConfigParam(param, c.protocolId);
        if (!info) {
            return Status(j2534::ERR_NOT_SUPPORTED, "Parameter not supported on this channel");
        }
        if (info->readOnly) {
            return Status(j2534::ERR_NOT_SUPPORTED, std::string(info->name) + " cannot be set");
        }
        // DATA_RATE is checked against the rates the protocol supports; every other parameter is
        // checked against its min and max.
        bool ok = param == DATA_RATE ? SimIsSupportedBaud(c.protocolId, value)
                                     : (value >= info->minValue && value <= info->maxValue);
        // Transmit overrides are a byte, or 0xFFFF for "as the peer asks".
        if ((param == BS_TX || param == STMIN_TX) && value > 0xFF && value != 0xFFFF) {
            ok = false;
        }
        if (!ok) {
            return Status(j2534::ERR_INVALID_IOCTL_VALUE, std::string("Invalid value for ") + info->name);
        }
    }
    // This pass cannot fail. Entries are stored in order, so a parameter listed twice keeps its
    // later value.
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t param = GetU32(&in[12 + 8 * i]), value = GetU32(&in[16 + 8 * i]);
        c.config[param] = value;
        // The data rate is kept in c.baud as well as in the configuration map.
        if (param == DATA_RATE) {
            c.baud = value;
        }
    }
    // The answer echoes the count of parameters that were set.
    std::vector<uint8_t> out;
    PutU32(out, n);
    return Status(j2534::STATUS_NOERROR, "", out);
}

// Takes exactly one address byte after the header and needs a K-line channel. The vehicle gives
// the two key words or nothing. A success and an ECU failure both carry workMs = 2400, since the
// line time passes either way.
SimReply SimJ2534Engine::FiveBaudInit(Channel& c, const std::vector<uint8_t>& in)
{
    if (in.size() != 9) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    if (c.protocolId != j2534::ISO9141 && c.protocolId != j2534::ISO14230) {
        return Status(j2534::ERR_INVALID_IOCTL_ID, "FIVE_BAUD_INIT needs an ISO 9141 or ISO 14230 channel");
    }
    // The flag tells the vehicle whether the channel is ISO 14230 rather than ISO 9141.
    auto keyWords = m_Vehicle ? m_Vehicle->FiveBaudInit(in[8], c.protocolId == j2534::ISO14230) : std::nullopt;
    SimReply reply = keyWords ? Status(j2534::STATUS_NOERROR, "", {keyWords->first, keyWords->second})
                              : Status(j2534::ERR_FAILED, "No sync byte from the ECU after 5-baud initialisation");
    reply.workMs = kFiveBaudInitMs;
    return reply;
}

// The input is hasInput and wantOutput, each 0 or 1, then an optional flattened message. It is
// fully parsed before the protocol checks, so a malformed request is a byte-protocol error on any
// channel.
SimReply SimJ2534Engine::FastInit(Channel& c, const std::vector<uint8_t>& in)
{
    if (in.size() < 16) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    uint32_t hasInput = GetU32(&in[8]), wantOutput = GetU32(&in[12]);
    if (hasInput > 1 || wantOutput > 1) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    SimPassThruMsg input;
    size_t at = 16;
    if (hasInput) {
        // SimUnflattenMsg moves at past the message only on success, and it caps the data at
        // kMaxMsgData.
        SimFlattenResult r = SimUnflattenMsg(in, at, m_Device.ProtocolRevision(), kMaxMsgData, input);
        if (r != SimFlattenResult::kOk) {
            return SimReply::Error(r == SimFlattenResult::kUnsupportedType ? kvbp::ERROR_UNSUPPORTED_FLATTEN_TYPE
                                                                           : kvbp::ERROR_INVALID_COMMAND_DATA);
        }
    }
    // Any bytes left over after the optional message make the request malformed.
    if (at != in.size()) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    if (c.protocolId != j2534::ISO14230) {
        return Status(j2534::ERR_INVALID_IOCTL_ID, "FAST_INIT needs an ISO 14230 channel");
    }
    if (hasInput && input.protocolId != c.protocolId) {
        return Status(j2534::ERR_MSG_PROTOCOL_ID, "Message ProtocolID does not match the channel");
    }
    SimReply reply;
    // With no request message there is nothing to answer, so asking for output fails and not
    // asking succeeds.
    if (!hasInput) {
        // The wake-up pattern alone; nothing answers it.
        reply = wantOutput ? Status(j2534::ERR_FAILED, "No response to the fast initialisation")
                           : Status(j2534::STATUS_NOERROR, "");
    } else {
        auto answer = m_Vehicle ? m_Vehicle->FastInit(input.data) : std::nullopt;
        if (!answer) {
            reply = Status(j2534::ERR_FAILED, "No response to the fast initialisation");
        } else if (!wantOutput) {
            reply = Status(j2534::STATUS_NOERROR, "");
        } else {
            SimPassThruMsg out;
            out.protocolId = c.protocolId;
            // The timestamp is the simulated time plus the 100 ms of the init, in microseconds,
            // cut to 32 bits. For example, NowUs 5,000,000 gives 5,100,000.
            out.timestamp = static_cast<uint32_t>(m_Scheduler.NowUs() + kFastInitMs * 1000);
            out.data = *answer;
            // ExtraDataIndex equals the data length, which marks no extra data.
            out.extraDataIndex = static_cast<uint32_t>(out.data.size());
            std::vector<uint8_t> extra;
            // The answer carries a message count of 1 ahead of the flattened message.
            PutU32(extra, 1);
            // The flatten type is chosen by SimBestReceiveType for the device's protocol revision,
            // as for received messages.
            SimFlattenMsg(extra, out, SimBestReceiveType(out, m_Device.ProtocolRevision()));
            reply = Status(j2534::STATUS_NOERROR, "", extra);
        }
    }
    // Every reply built past the validation, including the failures, costs the 100 ms of line
    // time.
    reply.workMs = kFastInitMs;
    return reply;
}

// The count at offset 8 is a byte count: one address per byte, so in.size() - 12 must equal it.
// Delete removes each listed address that is present. Add appends the addresses not yet present,
// in order, and refuses the whole request if the result would exceed kMaxFunctionalAddresses.
SimReply SimJ2534Engine::FunctionalTable(Channel& c, uint32_t ioctl, const std::vector<uint8_t>& in)
{
    if (in.size() < 12 || in.size() - 12 != GetU32(&in[8])) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    std::vector<uint8_t> addresses(in.begin() + 12, in.end());
    // An empty address list is refused for both add and delete.
    if (addresses.empty()) {
        return Status(j2534::ERR_INVALID_IOCTL_VALUE, "No functional addresses given");
    }
    std::vector<uint8_t>& table = c.functionalTable;
    if (ioctl == j2534::DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE) {
        // Addresses that are not in the table are left alone.
        std::erase_if(table, [&](uint8_t a) { return std::find(addresses.begin(), addresses.end(), a) != addresses.end(); });
        return Status(j2534::STATUS_NOERROR, "");
    }
    // Working on a copy means a refused add leaves the table unchanged.
    std::vector<uint8_t> merged = table;
    for (uint8_t a : addresses) {
        if (std::find(merged.begin(), merged.end(), a) == merged.end()) {
            merged.push_back(a);
        }
    }
    // The limit is counted after duplicates are dropped: a table {0x33} plus {0x33, 0x34} gives
    // two entries, not three.
    if (merged.size() > kMaxFunctionalAddresses) {
        return Status(j2534::ERR_EXCEEDED_LIMIT, "Functional address table full");
    }
    table = std::move(merged);
    return Status(j2534::STATUS_NOERROR, "");
}

SimReply SimJ2534Engine::Clear(Channel& c, uint32_t ioctl)
{
    switch (ioctl) {
    case j2534::CLEAR_TX_BUFFER:
        // Frames already on the bus still go; nothing waiting does.
        if (c.txTimer) {
            // The pending transmit step is cancelled so it cannot run against the emptied queue.
            m_Scheduler.Cancel(*c.txTimer);
            c.txTimer.reset();
        }
        // The discarded jobs and the frames still counted in flight are added to finished, not to
        // failed.
        c.finished += c.tx.size() + c.framesInFlight;
        c.tx.clear();
        c.txActive = false;
        c.framesInFlight = 0;
        ++c.txGeneration;
        break;
    case j2534::CLEAR_RX_BUFFER:
        c.rx.clear();
        // The overflow flag goes with the queue it described.
        c.rxOverflow = false;
        break;
    case j2534::CLEAR_PERIODIC_MSGS:
        // Periodic messages are not simulated: there is never one to clear.
        break;
    case j2534::CLEAR_MSG_FILTERS:
        // Reassembly timers are cancelled before the transfers are dropped, because the transfers
        // are keyed by flow-control filter id and the filters are cleared too.
        for (auto& [id, t] : c.transfers) {
            if (t.timer) {
                m_Scheduler.Cancel(*t.timer);
            }
        }
        c.transfers.clear();
        c.filters.clear();
        break;
    case j2534::CLEAR_FUNCT_MSG_LOOKUP_TABLE:
        c.functionalTable.clear();
        break;
    default:
        break;
    }
    return Status(j2534::STATUS_NOERROR, "");
}

}  // namespace kvsim
