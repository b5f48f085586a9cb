// Channels, messages, filters and periodic messages of a device opened
// through the library.  The session carries connect, read, write and start
// filter to the device; stopping one filter and periodic messages are the
// library's own, since the device protocol has no command for them.
#include <algorithm>

#include "device/qrxj2534.h"
#include "j2534api/app_layout.h"
#include "j2534api/driver_registry.h"
#include "j2534api/last_error.h"
#include "j2534api/passthru_device.h"

using namespace j2534;

namespace kvj2534 {

namespace {

using Clock = std::chrono::steady_clock;

// Gives the milliseconds left until deadline, or 0 once it has passed. duration_cast truncates, so
// 1 is added: 2.4 ms left gives 2 + 1 = 3, and a wait of that length does not end early. The
// result is capped at UINT32_MAX to fit the 32-bit time-outs.
uint32_t MsUntil(Clock::time_point deadline) {
    const auto now = Clock::now();
    if (now >= deadline) return 0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
    return static_cast<uint32_t>(std::min<int64_t>(ms + 1, UINT32_MAX));
}

// Converts a duration to fractional milliseconds for the timing log and the lateness statistics.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

// Searches linearly by the application-side handle, not the device's channel id. It returns null
// for an unknown or already forgotten channel.
PassThruDevice::ChannelRecord* PassThruDevice::FindChannelRecord(uint32_t channel) {
    for (auto& c : m_Channels)
        if (c->handle == channel) return c.get();
    return nullptr;
}

// Converts an application message into the session layout in out; on failure it returns Fail's
// status with ToSessionMsg's reason. Only a ProtocolID equal to the channel's application protocol
// is renumbered to the device protocol. Any other value passes unchanged for the device to judge.
long PassThruDevice::ConvertForDevice(const ChannelRecord& channel, const AppMsg& in, PASSTHRU_MSG* out) {
    const char* why = nullptr;
    if (!ToSessionMsg(in, out, &why)) return Fail(ERR_INVALID_MSG, why);
    if (out->ProtocolID == channel.appProtocolId) out->ProtocolID = channel.deviceProtocolId;
    return STATUS_NOERROR;
}

// Reverses ConvertForDevice. A message carrying the device protocol is reported with the protocol
// the application connected with, so a channel carried out under another protocol looks like the
// one requested.
void PassThruDevice::ConvertForApp(const ChannelRecord& channel, const PASSTHRU_MSG& in, AppMsg* out) const {
    ToAppMsg(in, out);
    if (in.ProtocolID == channel.deviceProtocolId) out->ProtocolID = channel.appProtocolId;
}

// Drops everything the library holds for a channel: scheduled sends, periodic records, and the
// channel record with its filters. Finally the registry entry goes, so the handle no longer
// resolves.
void PassThruDevice::ForgetChannel(uint32_t channel) {
    m_Scheduler.RemoveChannel(channel);
    std::erase_if(m_Periodic, [&](const auto& p) { return p->channel == channel; });
    std::erase_if(m_Channels, [&](const auto& c) { return c->handle == channel; });
    Registry::Instance().RemoveChannel(channel);
}

// ---- Channels ---------------------------------------------------------------

long PassThruDevice::Connect(uint32_t protocolID, uint32_t flags, uint32_t baudRate, unsigned long* pChannelID) {
    Call call(*this);
    if (call.Closed()) return InvalidDevice();
    // DeviceProtocolFor may give a different protocol from the one requested. Both ids are kept in
    // the record so that messages can be renumbered in each direction.
    const uint32_t deviceProtocol = DeviceProtocolFor(protocolID);
    if (deviceProtocol != protocolID)
        m_Session->LogMessage("PassThruConnect() CAN FD compatibility layer: ProtocolID %u is carried out as %u.",
                              protocolID, deviceProtocol);
    uint32_t deviceChannel = 0;
    const long status =
        SessionResult(FreshSession().PassThruConnect(m_SessionDeviceId, deviceProtocol, flags, baudRate, &deviceChannel));
    // On failure nothing is recorded and no handle is issued.
    if (status != STATUS_NOERROR) return status;
    auto record = std::make_unique<ChannelRecord>();
    // The application receives a registry handle, not the device's channel id. The registry is
    // given shared_from_this, so this object must already be owned by a shared_ptr.
    record->handle = Registry::Instance().NewHandle();
    record->deviceChannelId = deviceChannel;
    record->appProtocolId = protocolID;
    record->deviceProtocolId = deviceProtocol;
    Registry::Instance().AddChannel(record->handle, shared_from_this());
    *pChannelID = record->handle;
    m_Channels.push_back(std::move(record));
    return STATUS_NOERROR;
}

long PassThruDevice::Disconnect(uint32_t channel) {
    Call call(*this);
    ChannelRecord* c = call.Channel(channel);
    if (!c) return InvalidChannel();
    // Whatever the device says, the channel's periodic messages end here.
    m_Scheduler.RemoveChannel(channel);
    std::erase_if(m_Periodic, [&](const auto& p) { return p->channel == channel; });
    // The periodic messages were already removed, whatever the device answers. If the device
    // refuses the disconnect, the channel record and its filters remain and the handle stays
    // usable; only on success is the channel forgotten.
    const long status = SessionResult(FreshSession().PassThruDisconnect(c->deviceChannelId));
    if (status == STATUS_NOERROR) ForgetChannel(channel);
    return status;
}

// ---- Reading and writing ----------------------------------------------------

long PassThruDevice::ReadSlice(ChannelRecord& channel, AppMsg* pMsg, uint32_t want, uint32_t timeout, uint32_t* got) {
    // count goes in as the requested number and comes back as what the device delivered. It is
    // then clamped to want, so a larger answer cannot convert past the caller's array; ReadMsgs
    // never asks for more than kMessageBatch.
    uint32_t count = want;
    const long status = FreshSession().PassThruReadMsgs(channel.deviceChannelId, m_Scratch.data(), &count, timeout);
    count = std::min(count, want);
    for (uint32_t i = 0; i < count; ++i) ConvertForApp(channel, m_Scratch[i], &pMsg[i]);
    *got = count;
    // The raw session status is returned rather than SessionResult's, so ReadMsgs can tell
    // time-outs and empty buffers apart before deciding what to report.
    return status;
}

long PassThruDevice::ReadMsgs(uint32_t channel, AppMsg* pMsg, uint32_t capacity, uint32_t timeout,
                              unsigned long* pNumMsgs) {
    // One deadline covers the whole call, and each read slice waits at most what is left of it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);
    uint32_t got = 0;
    for (;;) {
        // Reads come in batches of at most kMessageBatch; for example, capacity 100 with 30
        // already read asks for the smaller of 70 and the batch size.
        const uint32_t want = std::min(capacity - got, kMessageBatch);
        uint32_t sliceGot = 0;
        long status;
        {
            // The call lock is held for one slice at a time, not for the whole time-out. The
            // channel is looked up again in each slice and reported invalid if it has gone in
            // between.
            Call call(*this);
            ChannelRecord* c = call.Channel(channel);
            if (!c) return InvalidChannel();
            const uint32_t sliceLimit = m_Scheduler.Empty() ? kReadSliceMs : kReadSliceWithPeriodicMs;
            // With a zero time-out every slice waits 0 ms, so only messages already waiting are
            // read. Otherwise a slice is capped both by the remaining time and by a limit that is
            // shorter when periodic messages are scheduled.
            const uint32_t slice = timeout == 0 ? 0 : std::min(MsUntil(deadline), sliceLimit);
            status = ReadSlice(*c, pMsg + got, want, slice, &sliceGot);
            // Time-out and empty-buffer results only end the slice. Any other status ends the
            // call, still counting the messages read in this slice.
            if (status != STATUS_NOERROR && status != ERR_TIMEOUT && status != ERR_BUFFER_EMPTY) {
                got += sliceGot;
                *pNumMsgs = got;
                return SessionResult(status);
            }
        }
        got += sliceGot;
        *pNumMsgs = got;
        // A full buffer is success, even if the last slice timed out.
        if (got == capacity) return STATUS_NOERROR;
        // Without a time-out, only what is waiting: read on while batches come back full.
        if (timeout == 0) {
            // A full batch may mean more messages are waiting, so another zero-wait read follows;
            // a short batch means the queue is drained.
            if (sliceGot == want) continue;
            break;
        }
        if (Clock::now() >= deadline) break;
    }
    // With a zero time-out, any message read means success and none means ERR_BUFFER_EMPTY. With a
    // time-out, reaching this point means the deadline passed before the buffer filled. That is
    // ERR_TIMEOUT even when some messages were read, and *pNumMsgs still holds the count.
    if (timeout == 0) return got > 0 ? long{STATUS_NOERROR} : Fail(ERR_BUFFER_EMPTY, "No message was waiting.");
    return Fail(ERR_TIMEOUT, got > 0 ? "Fewer messages than asked for came within the time-out."
                                     : "No message came within the time-out.");
}

// Holds the call lock for the whole write and sends in batches through m_Scratch. Each batch is
// converted in full before it is sent, so a message that fails conversion returns its status while
// earlier batches stay sent.
long PassThruDevice::WriteMsgs(uint32_t channel, const AppMsg* pMsg, uint32_t count, uint32_t timeout,
                               unsigned long* pNumMsgs) {
    Call call(*this);
    ChannelRecord* c = call.Channel(channel);
    if (!c) return InvalidChannel();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeout);
    uint32_t sent = 0;
    while (sent < count) {
        const uint32_t batch = std::min(count - sent, kMessageBatch);
        for (uint32_t i = 0; i < batch; ++i)
            if (long s = ConvertForDevice(*c, pMsg[sent + i], &m_Scratch[i]); s != STATUS_NOERROR) return s;
        // A later batch gets what is left of the time-out, at least 1 ms so
        // that it still waits for its messages rather than only queueing them.
        const uint32_t left = timeout == 0 ? 0 : std::max<uint32_t>(MsUntil(deadline), 1);
        uint32_t written = batch;
        const long status =
            SessionResult(FreshSession().PassThruWriteMsgs(c->deviceChannelId, m_Scratch.data(), &written, left));
        // written is clamped to the batch size, so a device that reports more cannot overcount.
        sent += std::min(written, batch);
        *pNumMsgs = sent;
        if (status != STATUS_NOERROR) return status;
        // A short write with a success status ends the loop. The remaining messages are not
        // attempted, and success is returned with *pNumMsgs below count.
        if (written < batch) break;
    }
    return STATUS_NOERROR;
}

// ---- Filters ------------------------------------------------------------------

long PassThruDevice::StartFilterOnDevice(const ChannelRecord& channel, FilterRecord& filter) {
    // Starts a filter again from its stored, already converted messages. The device's new filter
    // id overwrites deviceFilterId.
    return SessionResult(FreshSession().PassThruStartMsgFilter(channel.deviceChannelId, filter.type, &filter.mask,
                                                               &filter.pattern,
                                                               filter.hasFlowControl ? &filter.flowControl : nullptr,
                                                               &filter.deviceFilterId));
}

// The converted mask, pattern and flow-control messages are kept in the FilterRecord, so
// StopMsgFilter can start the filter again after clearing all of the device's filters.
long PassThruDevice::StartMsgFilter(uint32_t channel, uint32_t filterType, const AppMsg* pMask, const AppMsg* pPattern,
                                    const AppMsg* pFlowControl, unsigned long* pFilterID) {
    Call call(*this);
    ChannelRecord* c = call.Channel(channel);
    if (!c) return InvalidChannel();
    auto filter = std::make_unique<FilterRecord>();
    filter->type = filterType;
    filter->hasFlowControl = pFlowControl != nullptr;
    for (auto [in, out] : {std::pair{pMask, &filter->mask}, std::pair{pPattern, &filter->pattern},
                           std::pair{pFlowControl, &filter->flowControl}}) {
        if (in)
            if (long s = ConvertForDevice(*c, *in, out); s != STATUS_NOERROR) return s;
    }
    // The session checks the pointers and the type as the device call does.
    uint32_t deviceFilterId = 0;
    // Absent pointers are passed as null, so the session refuses them as the device would.
    const long status = SessionResult(FreshSession().PassThruStartMsgFilter(
        c->deviceChannelId, filterType, pMask ? &filter->mask : nullptr, pPattern ? &filter->pattern : nullptr,
        pFlowControl ? &filter->flowControl : nullptr, pFilterID ? &deviceFilterId : nullptr));
    if (status != STATUS_NOERROR) return status;
    filter->deviceFilterId = deviceFilterId;
    // The application gets a registry handle rather than the device's id, so its FilterID stays
    // the same when the filter is restarted under a new device id.
    filter->handle = Registry::Instance().NewHandle();
    *pFilterID = filter->handle;
    c->filters.push_back(std::move(filter));
    return STATUS_NOERROR;
}

long PassThruDevice::StopMsgFilter(uint32_t channel, unsigned long filterID) {
    Call call(*this);
    ChannelRecord* c = call.Channel(channel);
    if (!c) return InvalidChannel();
    m_Session->LogMessage("PassThruStopMsgFilter() ChannelID = 0x%08x FilterID = 0x%08x", channel,
                          static_cast<uint32_t>(filterID));
    auto it = std::find_if(c->filters.begin(), c->filters.end(),
                           [&](const auto& f) { return FitsU32(filterID) && f->handle == filterID; });
    if (it == c->filters.end()) {
        return FailCall("PassThruStopMsgFilter", ERR_INVALID_FILTER_ID, "Invalid FilterID.");
    }
    // The device can only clear all of a channel's filters: clear them, then
    // start the others again.  A message arriving in between that only a
    // remaining filter would pass is dropped by the device; so is an
    // ISO 15765 message being reassembled.
    const Clock::time_point start = Clock::now();
    // If clearing fails, nothing has changed in the library's list and the filter remains valid.
    long status = SessionResult(FreshSession().PassThruIoctl(c->deviceChannelId, CLEAR_MSG_FILTERS, nullptr, nullptr));
    if (status != STATUS_NOERROR) return status;
    // The stopped filter is erased after the device has cleared all filters but before the restart
    // loop, so it is not started again.
    c->filters.erase(it);
    std::vector<uint32_t> lost;
    for (auto& filter : c->filters) {
        if (long s = StartFilterOnDevice(*c, *filter); s != STATUS_NOERROR) {
            // The first restart failure becomes the returned status; later failures are only
            // recorded in lost. The requested filter is stopped either way.
            if (status == STATUS_NOERROR) status = s;
            lost.push_back(filter->handle);
        }
    }
    m_Session->LogMessage("PassThruStopMsgFilter() %u other filters started again within %.1f ms.",
                          static_cast<uint32_t>(c->filters.size()), Ms(Clock::now() - start));
    if (!lost.empty()) {
        // Those filters are gone from the device; their ids must not stay valid.
        std::erase_if(c->filters, [&](const auto& f) { return std::count(lost.begin(), lost.end(), f->handle) > 0; });
        m_Session->LogMessage("PassThruStopMsgFilter() %u filters could not be started again.",
                              static_cast<uint32_t>(lost.size()));
        // The text tells the caller that the stop took effect, even though an error status is
        // returned.
        SetLastErrorText("Stopped the filter; another filter could not be restored.");
    }
    return status;
}

// ---- Periodic messages --------------------------------------------------------

long PassThruDevice::StartPeriodicMsg(uint32_t channel, const AppMsg& msg, uint32_t intervalMs, unsigned long* pMsgID) {
    Call call(*this);
    ChannelRecord* c = call.Channel(channel);
    if (!c) return InvalidChannel();
    m_Session->LogMessage("PassThruStartPeriodicMsg() ChannelID = 0x%08x TimeInterval = %u", channel, intervalMs);
    // The check uses the application's protocol, before ConvertForDevice renumbers it.
    if (msg.ProtocolID != c->appProtocolId)
        return FailCall("PassThruStartPeriodicMsg", ERR_MSG_PROTOCOL_ID, "Message ProtocolID does not match the channel.");
    // The count comes from the scheduler's entries for this channel.
    if (m_Scheduler.CountForChannel(channel) >= kMaxPeriodicPerChannel)
        return FailCall("PassThruStartPeriodicMsg", ERR_EXCEEDED_LIMIT, "At most 10 periodic messages per channel.");
    auto record = std::make_unique<PeriodicRecord>();
    if (long s = ConvertForDevice(*c, msg, &record->msg); s != STATUS_NOERROR) return s;
    // The first one goes now, which also lets the device refuse a message
    // it could never send before it is scheduled.
    const Clock::time_point now = Clock::now();
    uint32_t count = 1;
    // With a zero time-out, this first copy is queued and not waited for.
    const long status = SessionResult(FreshSession().PassThruWriteMsgs(c->deviceChannelId, &record->msg, &count, 0));
    if (status != STATUS_NOERROR) return status;
    record->handle = Registry::Instance().NewHandle();
    record->channel = channel;
    // Timing counts from just before the first send; with a 100 ms interval, the second copy is
    // due at now + 100 ms.
    m_Scheduler.Add(record->handle, channel, intervalMs, now + std::chrono::milliseconds(intervalMs));
    *pMsgID = record->handle;
    m_Session->LogMessage("PassThruStartPeriodicMsg() Started periodic message! MsgID = 0x%08X", record->handle);
    m_Periodic.push_back(std::move(record));
    return STATUS_NOERROR;
}

long PassThruDevice::StopPeriodicMsg(uint32_t channel, unsigned long msgID) {
    Call call(*this);
    ChannelRecord* c = call.Channel(channel);
    if (!c) return InvalidChannel();
    m_Session->LogMessage("PassThruStopPeriodicMsg() ChannelID = 0x%08x MsgID = 0x%08x", channel,
                          static_cast<uint32_t>(msgID));
    // The scheduler decides validity, and it matches the id and the channel together, so a MsgID
    // belonging to another channel is refused.
    if (!FitsU32(msgID) || !m_Scheduler.Remove(static_cast<uint32_t>(msgID), channel)) {
        return FailCall("PassThruStopPeriodicMsg", ERR_INVALID_MSG_ID, "Invalid MsgID.");
    }
    // SendPeriodic looks ids up in m_Periodic, so removing the record here stops any send that is
    // still queued for this message.
    std::erase_if(m_Periodic, [&](const auto& p) { return p->handle == msgID; });
    return STATUS_NOERROR;
}

// Runs on the scheduler's thread, given the message id and the time its send was due.
void PassThruDevice::SendPeriodic(uint32_t id, PeriodicScheduler::Clock::time_point due) {
    Call call(*this, false);
    if (call.Closed()) return;
    // Under the call lock a stopped message is gone from the list, so
    // nothing is sent after PassThruStopPeriodicMsg has returned.
    auto it = std::find_if(m_Periodic.begin(), m_Periodic.end(), [&](const auto& p) { return p->handle == id; });
    if (it == m_Periodic.end()) return;
    PeriodicRecord& record = **it;
    ChannelRecord* c = FindChannelRecord(record.channel);
    if (!c) return;
    const double late = Ms(Clock::now() - due);
    // Keeps a running mean updated one send at a time: a mean of 2 ms after 3 sends, then a fourth
    // send 6 ms late, gives 2 + (6 − 2)/4 = 3 ms. The maximum lateness is tracked alongside.
    m_Timing.meanLateMs += (late - m_Timing.meanLateMs) / static_cast<double>(++m_Timing.sends);
    m_Timing.maxLateMs = std::max(m_Timing.maxLateMs, late);
    uint32_t count = 1;
    // The raw status is kept for the stop test below. Any other failure leaves the message
    // scheduled for its next interval.
    const Status status = m_Session->PassThruWriteMsgs(c->deviceChannelId, &record.msg, &count, 0);
    // A device that is gone would fail every send; stop rather than fill
    // the log with the same failure every interval.
    if (status == ERR_DEVICE_NOT_CONNECTED || status == ERR_INVALID_CHANNEL_ID || !m_Session->IsDataPortOpen()) {
        m_Session->LogMessage("PassThruStartPeriodicMsg() Periodic message 0x%08X stopped: the write failed with %s.",
                              id, QRXJ2534Class::GetJ2534StatusName(status));
        // Both the schedule entry and the record are removed, as an explicit stop would do.
        m_Scheduler.Remove(id, record.channel);
        m_Periodic.erase(it);
    }
}

}  // namespace kvj2534
