// Dump OBD-II Info through the J2534 API of a device session.
#include "app/operations/obd_dump.h"

#include <algorithm>
#include <cstring>

#include "app/operations/device_open.h"
#include "app/operations/translate.h"
#include "wire/j2534_constants.h"
#include "device/j2534_messages.h"
#include "device/qrxj2534.h"
#include "foundation/ptime.h"

namespace {

using namespace j2534;

// Both the raw CAN detection channels and the ISO 15765 channel are connected at this rate.
constexpr uint32_t kObdBaudRate = 500000;
// Fixed listening windows: every module that is going to answer does so well
// within them, and they bound the whole dump to a few seconds.
constexpr uint32_t kDetectWindowMs = 500;
// Each read inside a window may itself wait this long. A read that starts just before the window
// ends can therefore stretch the loop to nearly twice the window.
constexpr uint32_t kPidWindowMs = 600;
constexpr uint32_t kWriteTimeoutMs = 1000;

// The two functional request IDs. Answers are accepted on 0x7E8 to 0x7EF for 11-bit, and for
// 29-bit on IDs whose top three bytes equal k29BitResponseBase's.
constexpr uint32_t kFunctional11 = 0x7DF;
constexpr uint32_t kFunctional29 = 0x18DB33F1;
constexpr uint32_t kFirst11BitResponse = 0x7E8;
constexpr uint32_t kLast11BitResponse = 0x7EF;
// Compared against id & 0xFFFFFF00. For example, 0x18DAF110 matches, and its low byte 0x10 is the
// module.
constexpr uint32_t k29BitResponseBase = 0x18DAF100;

constexpr uint8_t kServiceVehicleInfo = 0x09;
constexpr uint8_t kVehicleInfoAnswer = 0x49;
constexpr uint8_t kPidVin = 0x02;
constexpr uint8_t kPidCalIds = 0x04;
constexpr uint8_t kPidCvns = 0x06;
// CAL IDs are 16-byte text items and CVNs are 4-byte binary items. Both follow the count byte at
// offset 6.
constexpr size_t kCalIdItemBytes = 16;
constexpr size_t kCvnItemBytes = 4;

// The first four data bytes of every message here hold the CAN ID, most significant byte first.
// PutId writes 0x7DF as 00 00 07 DF, and GetId reads it back.
void PutId(uint8_t* data, uint32_t id) {
    data[0] = static_cast<uint8_t>(id >> 24);
    data[1] = static_cast<uint8_t>(id >> 16);
    data[2] = static_cast<uint8_t>(id >> 8);
    data[3] = static_cast<uint8_t>(id);
}

uint32_t GetId(const uint8_t* data) {
    return (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
}

// Copies the listed bytes to the front of Data and sets DataSize to their count. The remaining
// fields stay zeroed.
PASSTHRU_MSG MakeMessage(uint32_t protocol, uint32_t flags, std::initializer_list<uint8_t> bytes) {
    PASSTHRU_MSG msg{};
    msg.ProtocolID = protocol;
    msg.TxFlags = flags;
    msg.DataSize = static_cast<uint32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), msg.Data);
    return msg;
}

// 11-bit responders get padded frames only; otherwise the 29-bit flag is added. Every message on
// the ISO channel thereby uses the addressing found at detection.
uint32_t IsoFlags(const ObdResponders& responders) {
    return responders.Uses11Bit() ? ISO15765_FRAME_PAD : (ISO15765_FRAME_PAD | CAN_29BIT_ID);
}

// One detection pass holds the flags for the raw CAN messages, the pass filter's mask and pattern
// over the four ID bytes, and the 12-byte request. It also says which ObdResponders list receives
// the matches.
struct DetectionPlan {
    uint32_t msgFlags;
    std::initializer_list<uint8_t> mask;
    std::initializer_list<uint8_t> pattern;
    std::initializer_list<uint8_t> request;
    bool wants29Bit;
};

// A service $01 PID $00 answer: more than 6 bytes, a length above 1, 0x41 0x00.
bool IsPid00Answer(const PASSTHRU_MSG& msg) {
    // Bytes 0 to 3 are the ID, so the checks begin at byte 4. DataSize above 6 guarantees that
    // byte 6 exists.
    return msg.DataSize > 6 && msg.Data[4] > 1 && msg.Data[5] == 0x41 && msg.Data[6] == 0x00;
}

// Clearing comes first, so a failed pass leaves an empty list and a 29-bit pass after an 11-bit
// one starts from nothing. Every exit after the connect disconnects the channel.
bool Detect(QRXJ2534Class& session, uint32_t deviceId, ObdResponders& responders, const DetectionPlan& plan) {
    responders.Clear();
    uint32_t channel = 0;
    if (session.PassThruConnect(deviceId, CAN, CAN_ID_BOTH, kObdBaudRate, &channel) != STATUS_NOERROR) return false;

    PASSTHRU_MSG mask = MakeMessage(CAN, plan.msgFlags, plan.mask);
    PASSTHRU_MSG pattern = MakeMessage(CAN, plan.msgFlags, plan.pattern);
    uint32_t filterId = 0;
    if (session.PassThruStartMsgFilter(channel, PASS_FILTER, &mask, &pattern, nullptr, &filterId) !=
        STATUS_NOERROR) {
        session.PassThruDisconnect(channel);
        return false;
    }

    PASSTHRU_MSG request = MakeMessage(CAN, plan.msgFlags, plan.request);
    uint32_t count = 1;
    // The count is both input and output: one message is offered, and anything other than exactly
    // one sent fails the pass.
    if (session.PassThruWriteMsgs(channel, &request, &count, kWriteTimeoutMs) != STATUS_NOERROR || count != 1) {
        session.PassThruDisconnect(channel);
        return false;
    }

    std::vector<uint32_t>& list = plan.wants29Bit ? responders.ids29 : responders.ids11;
    PStopwatch window;
    window.Start();
    // Reading goes on until the window has passed, not just until the first answer, so every
    // module answering within it is collected. Empty reads and messages that are too short or
    // oversized are skipped.
    while (window.ElapsedMs() < kDetectWindowMs) {
        PASSTHRU_MSG answer{};
        uint32_t read = 1;
        session.PassThruReadMsgs(channel, &answer, &read, kDetectWindowMs);
        // A device that went away answers nothing more; asking again for the
        // rest of the window would only fill the log.
        if (!session.IsDataPortOpen()) break;
        if (read != 1 || answer.DataSize < 4 || answer.DataSize > sizeof(answer.Data)) continue;
        const bool is29 = (answer.RxStatus & CAN_29BIT_ID) != 0;
        const uint32_t id = GetId(answer.Data);
        // The filter already narrows the IDs. This check also requires the 29-bit receive flag to
        // agree with the pass.
        const bool idMatches = plan.wants29Bit ? (is29 && (id & 0xFFFFFF00u) == k29BitResponseBase)
                                               : (!is29 && id >= kFirst11BitResponse && id <= kLast11BitResponse);
        // The same ID may be added more than once; ResponderModules removes duplicates later. The
        // list stops growing at kMaxEntries.
        if (idMatches && IsPid00Answer(answer) && list.size() < ObdResponders::kMaxEntries) list.push_back(id);
    }
    session.PassThruDisconnect(channel);
    return !list.empty();
}

// Carries the service $09 PID, the item that selects the decoder and result list, the line shown
// when no module answers, and the name used in the dump's errors.
struct PidPlan {
    uint8_t pid;
    ObdItem item;
    const char* failureLine;
    const char* itemName;  // for the reasons of an incomplete dump
};

// The module numbers of the responders, each once, in detection order.
std::vector<uint32_t> ResponderModules(const ObdResponders& responders) {
    // Uses11Bit picks which list applies. 29-bit IDs reduce to their low byte, so two IDs with the
    // same low byte count as one module.
    const bool uses11 = responders.Uses11Bit();
    std::vector<uint32_t> modules;
    for (uint32_t id : uses11 ? responders.ids11 : responders.ids29) {
        const uint32_t module = ObdModuleNumber(id, uses11);
        if (std::find(modules.begin(), modules.end(), module) == modules.end()) modules.push_back(module);
    }
    return modules;
}

// Notes an item that was not read in full: the dump's reason, and an error on
// each responder that did not deliver it.
void RecordItemFailure(ObdDumpResult* result, const ObdResponders& responders, const PidPlan& plan,
                       const std::vector<uint32_t>& answered, const PString& reason) {
    if (!result) return;
    // The dump-level error reads, for example, "VIN: no module answered", and CloseDump shows the
    // first such entry. Responders that did answer get no module error.
    result->errors.push_back(PString::Printf("%s: %s", plan.itemName, reason));
    for (uint32_t module : ResponderModules(responders)) {
        if (std::find(answered.begin(), answered.end(), module) != answered.end()) continue;
        result->Module(module).errors.emplace_back(plan.item, reason);
    }
}

// Once the data port has closed, the lost-connection text replaces the given reason.
PString LostOr(const QRXJ2534Class& session, const char* otherwise) {
    return session.IsDataPortOpen() ? Tr(otherwise) : Tr("the device closed the connection");
}

bool ReadPid(QRXJ2534Class& session, uint32_t channelId, const ObdResponders& responders, OutputSink& out,
             ObdDumpResult* result, const PidPlan& plan) {
    const bool uses11 = responders.Uses11Bit();
    PASSTHRU_MSG request{};
    request.ProtocolID = ISO15765;
    request.TxFlags = IsoFlags(responders);
    request.DataSize = 6;
    // The functional ID addresses all modules with one request. DataSize 6 covers the four ID
    // bytes, service $09 and the PID.
    PutId(request.Data, uses11 ? kFunctional11 : kFunctional29);
    request.Data[4] = kServiceVehicleInfo;
    request.Data[5] = plan.pid;
    uint32_t count = 1;
    // A failed send is recorded against every responder, because no module has answered yet.
    if (session.PassThruWriteMsgs(channelId, &request, &count, kWriteTimeoutMs) != STATUS_NOERROR || count == 0) {
        RecordItemFailure(result, responders, plan, {}, LostOr(session, "the request could not be sent"));
        return false;
    }

    bool any = false;
    std::vector<uint32_t> answered;
    PStopwatch window;
    window.Start();
    while (window.ElapsedMs() < kPidWindowMs) {
        PASSTHRU_MSG answer{};
        uint32_t read = 1;
        session.PassThruReadMsgs(channelId, &answer, &read, kPidWindowMs);
        if (!session.IsDataPortOpen()) break;  // nothing more can come
        // DataSize must exceed 6 so that the answer byte at 4, the PID at 5 and the count byte at
        // 6 all exist.
        if (read != 1 || answer.DataSize <= 6 || answer.DataSize > sizeof(answer.Data)) continue;
        // Only answers to this PID are used; a late answer to an earlier PID is skipped.
        if (answer.Data[4] != kVehicleInfoAnswer || answer.Data[5] != plan.pid) continue;
        any = true;
        const uint32_t module = ObdModuleNumber(GetId(answer.Data), uses11);
        if (std::find(answered.begin(), answered.end(), module) == answered.end()) answered.push_back(module);
        // The pointer is taken anew for each answer, because Module may append to the modules
        // vector and move its entries.
        ObdModuleData* data = result ? &result->Module(module) : nullptr;
        switch (plan.item) {
            case ObdItem::Vin: {
                const PString vin = DecodeObdVin(answer.Data, answer.DataSize);
                out.AppendOutput(PString::Printf(Tr("Received %d character VIN from module %X: %s"),
                                                 static_cast<int>(vin.Length()), module, vin));
                if (data) data->vins.push_back(vin);
                break;
            }
            case ObdItem::CalIds:
                for (const PString& cal : DecodeObdCalIds(answer.Data, answer.DataSize)) {
                    out.AppendOutput(PString::Printf(Tr("Received %d character CAL ID from module %X: %s"),
                                                     static_cast<int>(cal.Length()), module, cal));
                    if (data) data->calIds.push_back(cal);
                }
                break;
            case ObdItem::Cvns:
                for (const PString& cvn : DecodeObdCvns(answer.Data, answer.DataSize)) {
                    out.AppendOutput(PString::Printf(Tr("Received CVN from module %X: %s"), module, cvn));
                    if (data) data->cvns.push_back(cvn);
                }
                break;
        }
    }
    // The failure line appears only when no module answered at all. If the port closed mid-window,
    // modules that had not yet answered get an error even when others did.
    if (!any) out.AppendOutput(Tr(plan.failureLine));
    // Cut short, the window may have missed modules that were still to answer.
    if (!session.IsDataPortOpen())
        RecordItemFailure(result, responders, plan, answered, Tr("the device closed the connection"));
    else if (!any)
        RecordItemFailure(result, responders, plan, answered, Tr("no module answered"));
    // True when any module answered, even if others were then marked failed.
    return any;
}

bool IsAsciiAlnum(uint8_t b) { return (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

// Walks the items after the count byte: each takes up to itemBytes bytes,
// fewer when the message ends; an item count beyond the message stops there.
template <typename Fn>
void ForEachItem(const uint8_t* data, size_t size, size_t itemBytes, Fn&& fn) {
    // For a 15-byte CVN answer with count 2 at byte 6, the items are bytes 7 to 10 and 11 to 14. A
    // count of 3 would stop after those two, since offset then equals size.
    constexpr size_t kCountByte = 6;
    if (size <= kCountByte) return;
    size_t offset = kCountByte + 1;
    for (unsigned item = 0; item < data[kCountByte] && offset < size; ++item) {
        const size_t n = std::min(itemBytes, size - offset);
        fn(data + offset, n);
        offset += n;
    }
}

}  // namespace

// Returns the empty string for a value outside the three enumerators.
const char* ObdItemKey(ObdItem item) {
    switch (item) {
        case ObdItem::Vin: return "vin";
        case ObdItem::CalIds: return "cal_ids";
        case ObdItem::Cvns: return "cvns";
    }
    return "";
}

// Searches linearly, then appends a new entry for an unseen number. A returned reference stays
// valid only until a later call adds a module.
ObdModuleData& ObdDumpResult::Module(uint32_t number) {
    for (auto& m : modules)
        if (m.module == number) return m;
    modules.push_back(ObdModuleData{});
    modules.back().module = number;
    return modules.back();
}

// For 11-bit, 0x7E8 stays 0x7E8. For 29-bit, 0x18DAF110 becomes 0x10.
uint32_t ObdModuleNumber(uint32_t canId, bool uses11Bit) { return uses11Bit ? canId : (canId & 0xFF); }

PString DecodeObdVin(const uint8_t* data, size_t size) {
    PString vin;
    // Starts at byte 7, past the count byte. Any byte that is not an ASCII letter or digit shows
    // as '-', so the text has exactly size - 7 characters.
    for (size_t i = 7; i < size; ++i) vin += IsAsciiAlnum(data[i]) ? static_cast<PChar>(data[i]) : u'-';
    return vin;
}

std::vector<PString> DecodeObdCalIds(const uint8_t* data, size_t size) {
    std::vector<PString> items;
    ForEachItem(data, size, kCalIdItemBytes, [&](const uint8_t* item, size_t n) {
        PString text;
        for (size_t i = 0; i < n; ++i) {
            // Zero bytes are dropped rather than replaced, so a zero-padded 16-byte item yields
            // only its text. Other bytes outside printable ASCII become '-'.
            if (item[i] == 0x00) continue;
            text += (item[i] >= 0x20 && item[i] <= 0x7E) ? static_cast<PChar>(item[i]) : u'-';
        }
        items.push_back(text);
    });
    return items;
}

std::vector<PString> DecodeObdCvns(const uint8_t* data, size_t size) {
    std::vector<PString> items;
    ForEachItem(data, size, kCvnItemBytes, [&](const uint8_t* item, size_t n) {
        PString text;
        // Each byte becomes two uppercase hex digits, so 12 AB 00 FF gives "12AB00FF". A last item
        // cut short by the message end gives fewer digits.
        for (size_t i = 0; i < n; ++i) text.AppendFormat("%02X", item[i]);
        items.push_back(text);
    });
    return items;
}

bool DetectObd11Bit(QRXJ2534Class& session, uint32_t deviceId, ObdResponders& responders) {
    // Mask FF FF FF F0 with pattern 00 00 07 E0 passes IDs 0x7E0 to 0x7EF. The request is service
    // $01 PID $00 sent to 0x7DF, padded to eight data bytes.
    return Detect(session, deviceId, responders,
                  {0,
                   {0xFF, 0xFF, 0xFF, 0xF0},
                   {0x00, 0x00, 0x07, 0xE0},
                   {0x00, 0x00, 0x07, 0xDF, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                   false});
}

bool DetectObd29Bit(QRXJ2534Class& session, uint32_t deviceId, ObdResponders& responders) {
    // The mask and pattern pass any ID whose third byte is 0xF1, such as 0x18DAF110. The same
    // request goes to 0x18DB33F1 with the 29-bit flag set.
    return Detect(session, deviceId, responders,
                  {CAN_29BIT_ID,
                   {0x00, 0x00, 0xFF, 0x00},
                   {0x00, 0x00, 0xF1, 0x00},
                   {0x18, 0xDB, 0x33, 0xF1, 0x02, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                   true});
}

bool SetupFlowControlFilters(QRXJ2534Class& session, uint32_t, uint32_t channelId,
                             const ObdResponders& responders) {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    if (responders.Uses11Bit()) {
        // For 11-bit, a module's flow-control ID is its response ID minus 8, so 0x7E8 pairs with
        // 0x7E0.
        for (uint32_t r : responders.ids11) pairs.emplace_back(r, r - 8);
    } else {
        // For 29-bit, the two low bytes are swapped, so 0x18DAF110 pairs with 0x18DA10F1.
        for (uint32_t r : responders.ids29)
            pairs.emplace_back(r, (r & 0xFFFF0000u) | ((r & 0xFF) << 8) | ((r >> 8) & 0xFF));
    }
    const uint32_t flags = IsoFlags(responders);
    // Each filter matches exactly one response ID, since the mask is all ones, and answers on its
    // partner ID. The first failure stops the loop and leaves the earlier filters in place.
    for (const auto& [response, flowControl] : pairs) {
        PASSTHRU_MSG mask = MakeMessage(ISO15765, flags, {0xFF, 0xFF, 0xFF, 0xFF});
        PASSTHRU_MSG pattern = MakeMessage(ISO15765, flags, {0, 0, 0, 0});
        PASSTHRU_MSG fc = MakeMessage(ISO15765, flags, {0, 0, 0, 0});
        PutId(pattern.Data, response);
        PutId(fc.Data, flowControl);
        uint32_t filterId = 0;
        if (session.PassThruStartMsgFilter(channelId, FLOW_CONTROL_FILTER, &mask, &pattern, &fc, &filterId) !=
            STATUS_NOERROR)
            return false;
    }
    return true;
}

// The device ID is unused; only the channel matters once connected. The same holds for the CAL ID
// and CVN readers.
bool ReadObdVin(QRXJ2534Class& session, uint32_t, uint32_t channelId, const ObdResponders& responders,
                OutputSink& out, ObdDumpResult* result) {
    return ReadPid(session, channelId, responders, out, result, {kPidVin, ObdItem::Vin, "Failed to read VIN!", "VIN"});
}

bool ReadObdCalIds(QRXJ2534Class& session, uint32_t, uint32_t channelId, const ObdResponders& responders,
                   OutputSink& out, ObdDumpResult* result) {
    return ReadPid(session, channelId, responders, out, result,
                   {kPidCalIds, ObdItem::CalIds, "Failed to read CAL IDs!", "CAL IDs"});
}

bool ReadObdCvns(QRXJ2534Class& session, uint32_t, uint32_t channelId, const ObdResponders& responders,
                 OutputSink& out, ObdDumpResult* result) {
    return ReadPid(session, channelId, responders, out, result,
                   {kPidCvns, ObdItem::Cvns, "Failed to read CVNs!", "CVNs"});
}

namespace {

// The closing line: whether everything asked for was read, and if not, the
// first thing that went wrong.
bool CloseDump(OutputSink& out, const ObdDumpResult& result) {
    if (result.Complete()) {
        out.AppendOutput(Tr("OBD-II information dump complete."));
        return true;
    }
    // The reason is the first recorded error if there is one. Otherwise it names the first stage
    // not reached: the open, then detection, then the ISO 15765 connect.
    const PString reason = !result.errors.empty() ? result.errors.front()
                           : !result.opened       ? Tr("the device did not open")
                           : !result.detected     ? Tr("no vehicle answered on 11-bit or 29-bit CAN")
                                                  : Tr("the OBD-II connection did not open");
    out.AppendOutput(PString::Printf(Tr("OBD-II information dump incomplete: %s."), reason));
    return false;
}

}  // namespace

bool DumpObdInfo(const SessionFactory& makeSession, OutputSink& out, const PString& dataPort, ObdDumpResult* result) {
    ObdDumpResult local;
    // A null result is replaced by a local one so the code below can always write to it. The
    // result is reset either way.
    if (!result) result = &local;
    *result = ObdDumpResult{};
    out.AppendOutput(Tr("Opening Korvane OBD-II Interface..."));
    std::unique_ptr<QRXJ2534Class> session = makeSession();
    uint32_t deviceId = 0;
    const uint32_t status = session->PassThruOpen(dataPort, &deviceId, 0, 0);
    if (status != STATUS_NOERROR) {
        out.AppendOutput(
            PString::Printf(Tr("Failed to open, status: %s"), DescribeDeviceOpenFailure(*session, status, dataPort)));
        // Even a failed open records whether the connection was lost, before CloseDump reports the
        // first missing stage.
        result->connectionLost = session->WasConnectionLost();
        return CloseDump(out, *result);
    }
    result->opened = true;

    PNarrowString manufacturer, product, model, serial, hardwareId;
    uint32_t deviceType = 0;
    session->ReadDeviceInfo_ProductInfo(manufacturer, product, model, serial, hardwareId, deviceType);
    // When either the serial or the product name is missing, the generic success line is shown
    // instead.
    if (serial.IsEmpty() || product.IsEmpty()) {
        out.AppendOutput(Tr("Successfully opened device."));
    } else {
        out.AppendOutput(PString::Printf(Tr("Successfully opened %s device (S/N %s)."), Latin1ToWide(product.view()),
                                         Latin1ToWide(serial.view())));
    }

    out.AppendOutput(Tr("Opening OBD-II connection..."));
    out.AppendOutput(Tr("Checking 11-bit CAN..."));
    ObdResponders responders;
    bool detected = DetectObd11Bit(*session, deviceId, responders);
    if (detected) {
        out.AppendOutput(Tr("11-bit CAN success"));
    } else {
        out.AppendOutput(Tr("Checking 29-bit CAN..."));
        // 29-bit detection is tried only while the data port is still open, because a device that
        // is gone cannot answer.
        detected = session->IsDataPortOpen() && DetectObd29Bit(*session, deviceId, responders);
        out.AppendOutput(detected ? Tr("29-bit CAN success") : Tr("Failed to detect OBD-II protocol!"));
    }

    if (detected) {
        result->detected = true;
        // Every module that answered is listed, also one that then delivers
        // nothing, so a reader sees which modules an error concerns.
        for (uint32_t module : ResponderModules(responders)) result->Module(module);
        uint32_t channel = 0;
        const uint32_t connect = session->PassThruConnect(deviceId, ISO15765, CAN_ID_BOTH, kObdBaudRate, &channel);
        if (connect != STATUS_NOERROR) {
            out.AppendOutput(PString::Printf(Tr("Failed to open OBD-II connection, status: %u"), connect));
        } else {
            result->connected = true;
            out.AppendOutput(Tr("Successfully opened OBD-II connection."));
            // A filter failure is reported, but the reads still go ahead.
            if (!SetupFlowControlFilters(*session, deviceId, channel, responders))
                out.AppendOutput(Tr("Failed to apply flow control filters!"));
            // Each item is read whatever happened to the ones before it, so one failing PID does
            // not hide the others.
            if (!ReadObdVin(*session, deviceId, channel, responders, out, result))
                out.AppendOutput(Tr("Failed to get mode $09 data!"));
            if (!ReadObdCalIds(*session, deviceId, channel, responders, out, result))
                out.AppendOutput(Tr("Failed to get mode $09 data!"));
            if (!ReadObdCvns(*session, deviceId, channel, responders, out, result))
                out.AppendOutput(Tr("Failed to get mode $09 data!"));
        }
    } else if (session->WasConnectionLost()) {
        // When detection failed because the device went away, this becomes the first error.
        // CloseDump then reports the lost connection rather than "no vehicle answered".
        result->errors.push_back(Tr("the device closed the connection"));
    }
    // Closing the device releases its channels too.
    session->PassThruClose(deviceId);
    // Read after the close, so a loss that happened anywhere during the dump is reported.
    result->connectionLost = session->WasConnectionLost();
    return CloseDump(out, *result);
}
