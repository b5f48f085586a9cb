// The vendor IOCTLs of the simulated device, written from the answer layouts.
#include "sim/vendor/sim_vendor_ioctl.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "sim/j2534/sim_j2534_engine.h"
#include "sim/vendor/sim_user_data.h"
#include "sim/vendor/sim_vendor_data.h"
#include "wire/byte_protocol_constants.h"
#include "wire/j2534_constants.h"
#include "wire/vendor_ioctl_constants.h"

namespace kvsim {

namespace {

using namespace j2534;
using namespace kvvendor;

// Erasing the whole store takes the firmware this long; the host waits up to
// 15.5 s, kept alive by response-pending answers.
constexpr uint32_t kReformatMs = 3000;
// Used when the fault configuration leaves vpwStatsRevision at 0.
constexpr uint32_t kDefaultVpwStatsRevision = kVpwStatsRevision2;
constexpr uint32_t kWaveformAccuracyNs = 250;
// Sentinel for firstTextEnd, meaning the answer holds no text yet.
constexpr size_t kNoText = static_cast<size_t>(-1);

// An answer under construction: the status first, then the IOCTL's fields.
struct Answer {
    std::vector<uint8_t> data;
    // Only the first text's end is recorded, so the missing-zero fault truncates there and drops
    // that zero along with every field after it.
    size_t firstTextEnd = kNoText;  // offset of the first text's zero

    // Every answer starts with its status word; a refusal is built with an error status and gets
    // no further fields.
    explicit Answer(uint32_t status = STATUS_NOERROR) { PutU32(data, status); }
    Answer& U32(uint32_t v)
    {
        PutU32(data, v);
        return *this;
    }
    // Each text is followed by a single 0 byte; only the first call sets firstTextEnd.
    Answer& Text(std::string_view text)
    {
        data.insert(data.end(), text.begin(), text.end());
        if (firstTextEnd == kNoText) {
            firstTextEnd = data.size();
        }
        data.push_back(0);
        return *this;
    }
};

// One instance per device, owned by the wrapper that InstallSimVendorIoctls puts in the command
// table; it keeps the user data store and the random source for vendor faults across requests.
class SimVendorIoctls {
public:
    SimVendorIoctls(SimDeviceCore& device, std::shared_ptr<SimJ2534Engine> engine)
        : m_Engine(std::move(engine)),
          m_UserData(device.Config().state, [&device](const std::string& line) { device.Log(line); }),
          m_Random(device.Config().faults.seed ^ 0x56454E444F52ull)
    {
    }

    // Null when the identifier is not one of ours.
    std::optional<SimReply> Handle(SimDeviceCore& device, const SimRequest& request);

private:
    SimReply Refuse(SimDeviceCore& device, uint32_t status, const std::string& error);
    SimReply Finish(SimDeviceCore& device, Answer answer);
    // A rate of 0 or below never draws a number, so a disabled fault leaves the random sequence of
    // the others unchanged.
    bool Roll(double rate) { return rate > 0.0 && m_Random.NextUnit() < rate; }

    SimReply DeviceInfo(SimDeviceCore& device);
    SimReply UserData(SimDeviceCore& device, uint32_t ioctl, const std::vector<uint8_t>& in);
    SimReply ChannelIoctl(SimDeviceCore& device, uint32_t ioctl, const SimRequest& request);
    SimReply Korvane(SimDeviceCore& device, uint32_t ioctl, const std::vector<uint8_t>& in);

    std::shared_ptr<SimJ2534Engine> m_Engine;
    SimUserDataStore m_UserData;
    SimRandom m_Random;
};

// These IOCTLs take a ChannelID as their target and are checked against the engine instead of the
// open device.
bool IsChannelIoctl(uint32_t ioctl)
{
    return ioctl == QRX_IOCTL_GET_CAN_STATS || ioctl == QRX_IOCTL_GET_J1850_VPW_STATS ||
           ioctl == QRX_IOCTL_GET_J1850_PWM_STATS || ioctl == QRX_IOCTL_GENERATE_J1850_ACTIVE_BREAK ||
           ioctl == KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS;
}

// Request data after the target and the identifier, by IOCTL; -1: anything
// from 8 bytes on (WRITE checks its own size).
int RequestBytes(uint32_t ioctl)
{
    // Gives the byte count after the 8-byte header. For example, DEFAULT_PAGE_DEFINITION carries a
    // display and a page, 16 bytes in all, while GET_DEVICE_INFO carries nothing, 8 bytes in all.
    switch (ioctl) {
    case QRX_IOCTL_GET_USER_DATA_ITEM_SIZE:
    case QRX_IOCTL_READ_USER_DATA_ITEM:
    case QRX_IOCTL_ERASE_USER_DATA_ITEM:
    case QRX_IOCTL_GET_KORVANE_DISPLAY_INFO:
    case QRX_IOCTL_GET_KORVANE_PID_INFO:
    case QRX_IOCTL_GENERATE_J1850_ACTIVE_BREAK:
    case KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS:
        return 4;
    case QRX_IOCTL_GET_KORVANE_DEFAULT_PAGE_DEFINITION:
        return 8;
    case QRX_IOCTL_WRITE_USER_DATA_ITEM:
        // WRITE needs at least the id and size, 16 bytes in all; UserData checks its size field
        // against the bytes that follow.
        return -1;
    default:
        return 0;
    }
}

std::optional<SimReply> SimVendorIoctls::Handle(SimDeviceCore& device, const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    // A request too short to hold a target and an identifier is not treated as vendor and goes to
    // the standard handler.
    if (in.size() < 8) {
        return std::nullopt;
    }
    const uint32_t target = GetU32(&in[0]), ioctl = GetU32(&in[4]);
    // Values outside the vendor range go to the standard handler; values inside it with no case
    // here reach the switch default below and do the same.
    if (ioctl < QRX_IOCTL_GET_DEVICE_INFO || ioctl > KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS) {
        return std::nullopt;
    }
    const int bytes = RequestBytes(ioctl);
    // A wrong length gets a protocol-level error rather than a J2534 status, and it bypasses
    // Finish, so no vendor fault applies.
    if ((bytes >= 0 && in.size() != 8 + static_cast<size_t>(bytes)) || (bytes < 0 && in.size() < 16)) {
        return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
    }
    // A forced PASS_THRU_IOCTL status also covers vendor identifiers, and because it is checked
    // before any target it wins over an invalid-id refusal.
    if (auto forced = device.ForcedJ2534Status(kvbp::PASS_THRU_IOCTL); forced && *forced != STATUS_NOERROR) {
        return Refuse(device, *forced, "Forced error");
    }
    // Channel IOCTLs are routed before the device check because their target is a ChannelID, not
    // the DeviceID.
    if (IsChannelIoctl(ioctl)) {
        return ChannelIoctl(device, ioctl, request);
    }
    const SimJ2534State& j = device.J2534();
    if (!j.open || target != j.deviceId) {
        return Refuse(device, ERR_INVALID_DEVICE_ID, "Invalid DeviceID");
    }
    switch (ioctl) {
    case QRX_IOCTL_GET_DEVICE_INFO:
        return DeviceInfo(device);
    case QRX_IOCTL_GET_KORVANE_INFO:
    case QRX_IOCTL_GET_KORVANE_DISPLAY_INFO:
    case QRX_IOCTL_GET_KORVANE_PID_INFO:
    case QRX_IOCTL_GET_KORVANE_DEFAULT_PAGE_DEFINITION:
        return Korvane(device, ioctl, in);
    case QRX_IOCTL_GET_USER_DATA_STORAGE_INFO:
    case QRX_IOCTL_GET_USER_DATA_ITEM_SIZE:
    case QRX_IOCTL_READ_USER_DATA_ITEM:
    case QRX_IOCTL_WRITE_USER_DATA_ITEM:
    case QRX_IOCTL_ERASE_USER_DATA_ITEM:
    case QRX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA:
        return UserData(device, ioctl, in);
    default:
        return std::nullopt;
    }
}

// A refusal records lastError and is logged, then still passes through Finish, so the answer-cut
// fault can shorten it as well; having no text, it is never hit by the missing-zero fault.
SimReply SimVendorIoctls::Refuse(SimDeviceCore& device, uint32_t status, const std::string& error)
{
    device.J2534().lastError = error;
    device.Log("vendor IOCTL: " + error);
    return Finish(device, Answer(status));
}

// Every vendor answer passes the vendor faults on its way out.
SimReply SimVendorIoctls::Finish(SimDeviceCore& device, Answer answer)
{
    // Both faults may hit one answer: the text cut comes first, then the byte cut. A 20-byte
    // answer with a cut of 8 leaves 12 bytes, and a cut larger than the answer leaves it empty.
    const SimFaultConfig& faults = device.Faults();
    if (answer.firstTextEnd != kNoText && Roll(faults.textWithoutZeroRate)) {
        answer.data.resize(answer.firstTextEnd);
        device.Log("vendor IOCTL: text sent without its zero (fault)");
    }
    if (faults.vendorAnswerCutBytes != 0) {
        size_t cut = std::min<size_t>(faults.vendorAnswerCutBytes, answer.data.size());
        answer.data.resize(answer.data.size() - cut);
        device.Log("vendor IOCTL: answer cut short by " + std::to_string(cut) + " bytes (fault)");
    }
    return SimReply::Answer(std::move(answer.data));
}

SimReply SimVendorIoctls::DeviceInfo(SimDeviceCore& device)
{
    const SimModel& m = device.Model();
    const SimVendorData& v = SimVendorDataFor(m);
    Answer a;
    a.U32(v.signature).U32(v.apiRevision);
    a.Text(m.manufacturerName).Text(m.productName).Text(m.modelNumber).Text(m.serialNumber).Text(m.hardwareId);
    a.U32(m.deviceType);
    return Finish(device, std::move(a));
}

SimReply SimVendorIoctls::UserData(SimDeviceCore& device, uint32_t ioctl, const std::vector<uint8_t>& in)
{
    // STORAGE_INFO and REFORMAT carry no id and get 0, which they never use; for the other IOCTLs
    // the length checks in Handle guarantee bytes 8–11.
    const uint32_t id = in.size() >= 12 ? GetU32(&in[8]) : 0;
    char idText[16];
    // Printed as at least four hex digits, for example 0x002A; the 16-byte buffer also fits
    // 0xFFFFFFFF and its terminator.
    std::snprintf(idText, sizeof idText, "0x%04X", id);
    const std::string notFound = std::string("User data item ") + idText + " not found";
    switch (ioctl) {
    case QRX_IOCTL_GET_USER_DATA_STORAGE_INFO: {
        // bad is never set by the store, so it always answers 0.
        SimUserDataStore::Info info = m_UserData.GetInfo();
        Answer a;
        a.U32(info.total).U32(info.free).U32(info.used).U32(info.reserved).U32(info.bad).U32(info.items);
        return Finish(device, std::move(a));
    }
    case QRX_IOCTL_GET_USER_DATA_ITEM_SIZE:
    case QRX_IOCTL_READ_USER_DATA_ITEM: {
        std::optional<std::vector<uint8_t>> item = m_UserData.Read(id);
        if (!item) {
            return Refuse(device, ERR_FAILED, notFound);
        }
        Answer a;
        // The fault enlarges only this local copy, to 1025 bytes of filler, and reports that size;
        // the stored item is unchanged.
        if (ioctl == QRX_IOCTL_READ_USER_DATA_ITEM && Roll(device.Faults().read1025Rate)) {
            device.Log("vendor IOCTL: READ claims 1025 bytes (fault)");
            item->resize(kMaxUserDataItemSize + 1, 0xA5);
        }
        // SIZE answers with the length alone, while READ follows it with the bytes.
        a.U32(static_cast<uint32_t>(item->size()));
        if (ioctl == QRX_IOCTL_READ_USER_DATA_ITEM) {
            a.data.insert(a.data.end(), item->begin(), item->end());
        }
        return Finish(device, std::move(a));
    }
    case QRX_IOCTL_WRITE_USER_DATA_ITEM: {
        const uint32_t size = GetU32(&in[12]);
        // The declared size must match the bytes after the 16-byte header exactly: 26 bytes with a
        // size of 10 pass, and 27 do not. Sizes above 1024 are refused by Write.
        if (in.size() - 16 != size) {
            return SimReply::Error(kvbp::ERROR_INVALID_COMMAND_DATA);
        }
        switch (m_UserData.Write(id, std::vector<uint8_t>(in.begin() + 16, in.end()))) {
        case SimUserDataStore::WriteResult::kTooLarge:
            return Refuse(device, ERR_INVALID_IOCTL_VALUE, "User data item larger than 1024 bytes");
        case SimUserDataStore::WriteResult::kFull:
            return Refuse(device, ERR_EXCEEDED_LIMIT, "User data storage area full");
        case SimUserDataStore::WriteResult::kOk:
            break;
        }
        return Finish(device, Answer());
    }
    case QRX_IOCTL_ERASE_USER_DATA_ITEM:
        if (!m_UserData.Erase(id)) {
            return Refuse(device, ERR_FAILED, notFound);
        }
        return Finish(device, Answer());
    // Handle routes only the six user-data identifiers here, so the default case can only be
    // REFORMAT.
    default: {  // QRX_IOCTL_REFORMAT_USER_DATA_STORAGE_AREA
        m_UserData.Format();
        device.Log("vendor IOCTL: user data storage area reformatted");
        SimReply reply = Finish(device, Answer());
        // workMs is set on the finished reply, after the faults were applied; the store is already
        // empty at this point.
        reply.workMs = kReformatMs;
        return reply;
    }
    }
}

SimReply SimVendorIoctls::Korvane(SimDeviceCore& device, uint32_t ioctl, const std::vector<uint8_t>& in)
{
    // Sensor modules get data with no displays or PIDs, so INFO answers 0 and 0 for them and every
    // display or PID lookup is refused.
    const SimVendorData& v = SimVendorDataFor(device.Model());
    Answer a;
    switch (ioctl) {
    case QRX_IOCTL_GET_KORVANE_INFO:
        // One bit per display number: displays 1 and 2 give 0x6.
        a.U32(v.SupportedDisplays()).U32(static_cast<uint32_t>(v.pids.size()));
        break;
    case QRX_IOCTL_GET_KORVANE_DISPLAY_INFO: {
        // Displays are looked up by their number, not by their position in the list.
        const SimKorvaneDisplay* d = v.FindDisplay(GetU32(&in[8]));
        if (!d) {
            return Refuse(device, ERR_INVALID_IOCTL_VALUE, "Unknown vehicle display");
        }
        a.U32(d->number).U32(static_cast<uint32_t>(d->pages.size())).U32(d->lines).U32(d->lineCharacters);
        break;
    }
    case QRX_IOCTL_GET_KORVANE_PID_INFO: {
        const uint32_t index = GetU32(&in[8]);
        // PIDs are looked up by position, from 0 to count − 1: in the vehicle set index 11 is PID
        // 0x142, and 12 is refused.
        if (index >= v.pids.size()) {
            return Refuse(device, ERR_INVALID_IOCTL_VALUE, "PID index out of range");
        }
        const SimKorvanePid& p = v.pids[index];
        // Three texts follow; the missing-zero fault cuts the answer right after the acronym.
        a.U32(index).U32(p.number).U32(p.precision).Text(p.acronym).Text(p.units).Text(p.name);
        break;
    }
    default: {  // QRX_IOCTL_GET_KORVANE_DEFAULT_PAGE_DEFINITION
        const uint32_t number = GetU32(&in[8]), page = GetU32(&in[12]);
        const SimKorvaneDisplay* d = v.FindDisplay(number);
        // A missing display is reported before the page is checked.
        if (!d || page >= d->pages.size()) {
            return Refuse(device, ERR_INVALID_IOCTL_VALUE, d ? "Unknown page" : "Unknown vehicle display");
        }
        a.U32(number).U32(page).Text(d->pages[page]);
        break;
    }
    }
    return Finish(device, std::move(a));
}

SimReply SimVendorIoctls::ChannelIoctl(SimDeviceCore& device, uint32_t ioctl, const SimRequest& request)
{
    const std::vector<uint8_t>& in = request.packet.data;
    const uint32_t channelId = GetU32(&in[0]);
    // The snapshot is taken at the request's time; null means the engine has no such channel.
    std::optional<SimChannelSnapshot> c = m_Engine->Snapshot(channelId, request.nowMs);
    if (!c) {
        return Refuse(device, ERR_INVALID_CHANNEL_ID, "Invalid ChannelID");
    }
    const SimChannelStats& s = c->stats;
    // Saturates 64-bit counters at 0xFFFFFFFF rather than letting them wrap.
    auto u32 = [](uint64_t v) { return static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
    // CAN statistics accept both raw CAN and ISO 15765 channels.
    const bool can = c->protocolId == CAN || c->protocolId == ISO15765;
    const bool j1850 = c->protocolId == J1850VPW || c->protocolId == J1850PWM;
    Answer a;
    switch (ioctl) {
    case QRX_IOCTL_GET_CAN_STATS:
        if (!can) {
            return Refuse(device, ERR_NOT_SUPPORTED, "CAN statistics need a CAN channel");
        }
        a.U32(c->rxQueued).U32(c->txPending).U32(u32(s.rxOverflows)).U32(u32(s.txOverflows));
        a.U32(u32(s.messagesReceived)).U32(u32(s.messagesTransmitted)).U32(u32(s.rxHighWater));
        a.U32(u32(s.txHighWater)).U32(c->filters);
        break;
    case QRX_IOCTL_GET_J1850_VPW_STATS:
    case QRX_IOCTL_GET_J1850_PWM_STATS: {
        const bool vpw = ioctl == QRX_IOCTL_GET_J1850_VPW_STATS;
        // Each J1850 statistics IOCTL needs its own exact protocol, so a PWM channel is refused
        // for VPW statistics and the other way round.
        if (c->protocolId != (vpw ? J1850VPW : J1850PWM)) {
            return Refuse(device, ERR_NOT_SUPPORTED,
                          vpw ? "VPW statistics need a J1850 VPW channel" : "PWM statistics need a J1850 PWM channel");
        }
        const uint32_t configured = device.Faults().vpwStatsRevision;
        // PWM always reports its fixed revision; VPW uses the configured revision, or the default
        // when that is 0.
        const uint32_t revision = vpw ? (configured ? configured : kDefaultVpwStatsRevision) : kPwmStatsRevision;
        // Counter indexes of the two layouts.  The line is silent, so only
        // what the channel itself did counts; the rest stay 0.
        struct Layout {
            size_t count, rxHighWater, txHighWater, breaks, filters;
        };
        // From revision 2 on, VPW has one extra counter, and each layout keeps its high-water,
        // break and filter counters at different indexes.
        const Layout layout = vpw ? Layout{kVpwStatsRevision1CounterCount + (revision >= kVpwStatsRevision2 ? 1u : 0u),
                                           7, 8, 9, 24}
                                  : Layout{kPwmStatsCounterCount, 8, 9, 11, 27};
        std::vector<uint32_t> counters(layout.count, 0);
        counters[0] = c->rxQueued;
        counters[1] = c->txPending;
        counters[2] = u32(s.rxOverflows);
        counters[3] = u32(s.txOverflows);
        counters[4] = u32(s.messagesReceived);
        counters[5] = u32(s.messagesTransmitted);
        if (!vpw) {
            // For PWM, counter 6 copies the transmitted count.
            counters[6] = u32(s.messagesTransmitted);  // nobody answers with an in-frame response
        }
        counters[layout.rxHighWater] = u32(s.rxHighWater);
        counters[layout.txHighWater] = u32(s.txHighWater);
        counters[layout.breaks] = u32(s.breaksSent);
        counters[layout.filters] = c->filters;
        // The revision word comes before the counters.
        a.U32(revision);
        for (uint32_t v : counters) {
            a.U32(v);
        }
        break;
    }
    case QRX_IOCTL_GENERATE_J1850_ACTIVE_BREAK:
        if (!j1850) {
            return Refuse(device, ERR_NOT_SUPPORTED, "A break needs a J1850 channel");
        }
        // The request is only counted; the answer carries the status alone.
        ++m_Engine->Stats(channelId)->breaksSent;
        break;
    default: {  // KV_IOCTL_ENABLE_PROTOCOL_WAVEFORM_ANALYSIS
        // Any nonzero value enables the analysis; disabling it answers with the status alone.
        const bool on = GetU32(&in[8]) != 0;
        m_Engine->Stats(channelId)->waveformAnalysis = on;
        if (on) {
            a.U32(kWaveformInfoRevision).U32(kWaveformAccuracyNs);
        }
        break;
    }
    }
    return Finish(device, std::move(a));
}

}  // namespace

void InstallSimVendorIoctls(SimDeviceCore& device, std::shared_ptr<SimJ2534Engine> engine)
{
    SimCommandTable& table = device.Commands();
    // Nothing is installed without an existing PASS_THRU_IOCTL handler to wrap or without an
    // engine, so the engine's handler must be registered first.
    if (!table.Find(kvbp::PASS_THRU_IOCTL) || !engine) {
        return;
    }
    // The wrapper lambda holds the shared pointer, which keeps this object alive as long as the
    // table entry exists.
    auto vendor = std::make_shared<SimVendorIoctls>(device, std::move(engine));
    table.Wrap(kvbp::PASS_THRU_IOCTL,
               [vendor](SimDeviceCore& d, const SimRequest& r, const SimCommandHandler& standard) {
                   // The vendor handler runs first; when it returns null, the same request goes on
                   // to the standard engine handler.
                   if (std::optional<SimReply> reply = vendor->Handle(d, r)) {
                       return std::move(*reply);
                   }
                   return standard(d, r);
               });
}

}  // namespace kvsim
