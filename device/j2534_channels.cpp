// The J2534 message calls over the byte protocol: protocol channels, reading
// and writing PASSTHRU_MSGs, message filters, the last error text, and the
// failure pattern they share with the IOCTLs.
#include <algorithm>
#include <cstring>
#include <memory>

#include "device/qrxj2534.h"

using namespace kvbp;
using qrx::PointerValue;
using namespace j2534;
using namespace j2534flat;

namespace {

// Adds two unsigned values and clamps the sum at UINT32_MAX instead of wrapping. For example,
// UINT32_MAX - 5 plus 10 gives UINT32_MAX. It is used to add the response margin to a caller's
// time-out, so that a very large time-out cannot wrap around into a short one.
uint32_t AddSaturated(uint32_t a, uint32_t b) { return a > UINT32_MAX - b ? UINT32_MAX : a + b; }

// A write request starts with four little fields of 4 bytes each. After the messages are fitted,
// the worker rewrites the count field at offset 4 and, if needed, the flags field at offset 12.
constexpr uint32_t kWriteRequestHeaderSize = 16;  // ChannelID, count, time-out, flags
constexpr uint32_t kWriteHeaderOffsetCount = 4;
constexpr uint32_t kWriteHeaderOffsetFlags = 12;
// PassThruWriteMsgs sets this write-flag bit for any nonzero time-out. The worker clears it again
// when one request cannot carry every remaining message.
constexpr uint32_t WAIT_FOR_TX_COMPLETION = 0x1;
// Tells the device that this request starts a waiting write.
constexpr uint32_t kWriteFlagFirstOfWait = 0x2;
// With protocol revisions at or above kMinExtendedReadRevision, the first byte of a read answer is
// one of these two values and selects how the rest of the answer is laid out.
constexpr uint8_t kReadAnswerStandard = 0;
constexpr uint8_t kReadAnswerExtended = 1;
// In an extended read answer, this byte takes the place of a message and ends the list. It is
// followed by the device status and the message count, 4 bytes each.
constexpr uint8_t kExtendedListEnd = 0xFF;
// Appended as a 17th request byte, only at extended-read revisions, to ask the device for the
// extended answer layout.
constexpr uint8_t kRequestExtendedReadAnswer = 0x01;

}  // namespace

// ---- Common failures -----------------------------------------------------

Status QRXJ2534Class::FailJ2534Call(const char* call, const PString& firstLine, Status status,
                                    const char* description) {
    // Logs both lines and returns the given status unchanged, so callers can write "return
    // FailJ2534Call(...)". The stored last-error text is replaced only when a description is
    // passed.
    LogMessage("%s", firstLine);
    LogMessage("%s() returning %s.", call, GetJ2534StatusName(status));
    if (description) SetLastErrorDescription(PString(description));
    return status;
}

Status QRXJ2534Class::FailDeviceNotOpen(const char* call) {
    return FailJ2534Call(call, PString("Device is not open!"), ERR_INVALID_DEVICE_ID, "Device is not open.");
}

Status QRXJ2534Class::FailChannelNotConnected(const char* call) {
    return FailJ2534Call(call, PString("Channel is not a connected channel id!"), ERR_INVALID_CHANNEL_ID,
                         "Channel is not a connected channel id.");
}

Status QRXJ2534Class::FailNullParameter(const char* call, const char* pointerLine) {
    return FailJ2534Call(call, PString(pointerLine), ERR_NULL_PARAMETER, "NULL parameter passed to API.");
}

// A missing answer is mapped to ERR_DEVICE_NOT_CONNECTED. A malformed answer is mapped to
// ERR_FAILED in FailInvalidResponse below.
Status QRXJ2534Class::FailNoResponse(const char* call) {
    return FailJ2534Call(call, PString::Printf("%s() No response!", call), ERR_DEVICE_NOT_CONNECTED,
                         "No response from device.");
}

Status QRXJ2534Class::FailInvalidResponse(const char* call) {
    return FailJ2534Call(call, PString::Printf("%s() Invalid response!", call), ERR_FAILED,
                         "Invalid response from device.");
}

// The raw device code is cast to Status as it is. Read calls pass setDescription false when some
// messages were delivered, which keeps any existing last-error text.
Status QRXJ2534Class::FailDeviceStatus(const char* call, uint32_t status, bool setDescription) {
    LogMessage("%s() failed with status %d.", call, status);
    LogMessage("%s() returning status %d [%s].", call, status, GetJ2534StatusName(status));
    // ERR_FAILED carries no detail worth a description; the device may have
    // one for PassThruGetLastError.
    if (setDescription && status != ERR_FAILED)
        SetLastErrorDescription(PString::Printf("Device returned error %u.", status));
    return static_cast<Status>(status);
}

// The device-open check comes first, so a closed device reports ERR_INVALID_DEVICE_ID even when
// the channel id is also unknown.
Status QRXJ2534Class::CheckOpenChannel(const char* call, uint32_t channelID) {
    if (!m_DeviceOpen) return FailDeviceNotOpen(call);
    if (!IsChannelConnected(channelID)) return FailChannelNotConnected(call);
    return STATUS_NOERROR;
}

// Checks the answer in a fixed order: no answer, fewer than 4 bytes, a nonzero status word, then a
// length below minLength. Because of this order, a device error answer that is shorter than
// minLength reports the device status rather than an invalid response. On success the answer is
// returned and *status is STATUS_NOERROR. On failure it returns nullptr with the failing status.
// *status is written on every path.
ByteProtocolPacket* QRXJ2534Class::SendJ2534Command(const char* call, uint16_t command, const void* data,
                                                    uint32_t length, uint32_t responseTimeoutMs, uint32_t minLength,
                                                    Status* status) {
    ByteProtocolPacket* answer =
        SendByteProtocolCommand(command, data, length, kPacketTypeSequenced, responseTimeoutMs);
    if (!answer) {
        *status = FailNoResponse(call);
        return nullptr;
    }
    if (answer->DataLength() < 4) {
        *status = FailInvalidResponse(call);
        return nullptr;
    }
    // The first 4 bytes of every answer checked here are the device status.
    uint32_t deviceStatus = qrx::GetU32(answer->Data.Data());
    if (deviceStatus != STATUS_NOERROR) {
        *status = FailDeviceStatus(call, deviceStatus);
        return nullptr;
    }
    if (answer->DataLength() < minLength) {
        *status = FailInvalidResponse(call);
        return nullptr;
    }
    *status = STATUS_NOERROR;
    return answer;
}

// ---- Channels ------------------------------------------------------------

bool QRXJ2534Class::IsChannelConnected(uint32_t channelID) const { return m_ConnectedChannels.Find(channelID) >= 0; }

// A channel counts only if its id is in m_ConnectedChannels and it also has a record. A record
// whose id is no longer connected is ignored, and false is returned. Either output pointer may be
// null.
bool QRXJ2534Class::GetConnectedChannelInfo(uint32_t channelID, uint32_t* protocolID, uint32_t* flags) const {
    if (!IsChannelConnected(channelID)) return false;
    for (const J2534ChannelRecord& record : m_ChannelRecords) {
        if (record.ChannelID != channelID) continue;
        if (protocolID) *protocolID = record.ProtocolID;
        if (flags) *flags = record.Flags;
        return true;
    }
    return false;
}

Status QRXJ2534Class::PassThruConnect(uint32_t deviceID, uint32_t protocolID, uint32_t flags, uint32_t baudRate,
                                      uint32_t* pChannelID) {
    const char* call = "PassThruConnect";
    LogMessage("PassThruConnect() DeviceID = 0x%08x ProtocolID = 0x%02X Flags = 0x%08X BaudRate = %u pChannelID = 0x%08x",
               deviceID, protocolID, flags, baudRate, PointerValue(pChannelID));
    // Validation order is: device open, device id match, then the output pointer. All of these
    // happen before any command is sent, so a failure here leaves no state changed on the device.
    if (!m_DeviceOpen) return FailDeviceNotOpen(call);
    if (deviceID != m_DeviceID)
        return FailJ2534Call(call, PString("Device ID mismatch!"), ERR_INVALID_DEVICE_ID, "Device ID mismatch.");
    if (!pChannelID) return FailNullParameter(call, "pChannelID is NULL!");

    LogMessage("PassThruConnect() Sending PASS_THRU_CONNECT command...");
    // The request holds four 4-byte fields: device id, protocol id mapped through
    // DeviceProtocolID, flags and baud rate. The record stores the caller's unmapped protocolID.
    uint8_t request[16];
    qrx::PutU32(request, deviceID);
    qrx::PutU32(request + 4, DeviceProtocolID(protocolID));
    qrx::PutU32(request + 8, flags);
    qrx::PutU32(request + 12, baudRate);
    Status status = STATUS_NOERROR;
    ByteProtocolPacket* answer =
        SendJ2534Command(call, PASS_THRU_CONNECT, request, sizeof(request), kCommandTimeoutMs, 8, &status);
    if (!answer) return status;
    uint32_t channelID = qrx::GetU32(answer->Data.Data() + 4);
    LogMessage("PassThruConnect() Successfully opened J2534 protocol channel! ChannelID = 0x%08X", channelID);

    // Removes every record with the new id and every record whose channel has left the connected
    // list. After the push below, the vector holds exactly one record for this id.
    std::erase_if(m_ChannelRecords, [&](const J2534ChannelRecord& r) {
        return r.ChannelID == channelID || !IsChannelConnected(r.ChannelID);
    });
    // The device may hand back an id that is already listed, so it is added only once.
    if (!IsChannelConnected(channelID)) m_ConnectedChannels.Add(channelID);
    m_ChannelRecords.push_back({channelID, protocolID, flags});
    *pChannelID = channelID;
    return STATUS_NOERROR;
}

Status QRXJ2534Class::PassThruDisconnect(uint32_t channelID) {
    const char* call = "PassThruDisconnect";
    LogMessage("PassThruDisconnect() ChannelID = 0x%08x", channelID);
    if (Status s = CheckOpenChannel(call, channelID); s != STATUS_NOERROR) return s;

    LogMessage("PassThruDisconnect() Sending PASS_THRU_DISCONNECT command...");
    uint8_t request[4];
    qrx::PutU32(request, channelID);
    Status status = STATUS_NOERROR;
    // Only the status word is expected back. If the command fails, the channel stays in both local
    // lists.
    if (!SendJ2534Command(call, PASS_THRU_DISCONNECT, request, sizeof(request), kCommandTimeoutMs, 4, &status))
        return status;
    // Find cannot return a negative value here, because CheckOpenChannel has just confirmed that
    // the id is connected. Local state is cleared only after the device confirms the disconnect.
    m_ConnectedChannels.RemoveAt(static_cast<size_t>(m_ConnectedChannels.Find(channelID)));
    std::erase_if(m_ChannelRecords, [&](const J2534ChannelRecord& r) { return r.ChannelID == channelID; });
    LogMessage("PassThruDisconnect() Successfully disconnected J2534 protocol channel! ChannelID = 0x%08X", channelID);
    return STATUS_NOERROR;
}

// ---- Reading -------------------------------------------------------------

Status QRXJ2534Class::PassThruReadMsgs(uint32_t channelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t timeout) {
    LogMessage("PassThruReadMsgs() ChannelID = 0x%08x pMsg = 0x%08x pNumMsgs = 0x%08x Timeout = %u", channelID,
               PointerValue(pMsg), PointerValue(pNumMsgs), timeout);
    LogMessage("PassThruReadMsgs() Forwarding call to PassThruReadMsgsEx() using read flags: 0x%08x", 0u);
    // A plain read is an extended read with read flags 0.
    return PassThruReadMsgsEx(channelID, pMsg, pNumMsgs, timeout, 0);
}

Status QRXJ2534Class::PassThruReadMsgsEx(uint32_t channelID, PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs, uint32_t timeout,
                                         uint32_t readFlags) {
    const char* call = "PassThruReadMsgsEx";
    LogMessage("PassThruReadMsgsEx() ChannelID = 0x%08x pMsg = 0x%08x pNumMsgs = 0x%08x Timeout = %u ReadFlags = 0x%08x",
               channelID, PointerValue(pMsg), PointerValue(pNumMsgs), timeout, readFlags);
    // pNumMsgs is checked before anything else. Its value is captured as the capacity, and it is
    // zeroed right away, so every later failure leaves the caller with a count of 0.
    if (!pNumMsgs) return FailNullParameter(call, "pNumMsgs is NULL!");
    uint32_t capacity = *pNumMsgs;
    *pNumMsgs = 0;
    if (Status s = CheckOpenChannel(call, channelID); s != STATUS_NOERROR) return s;
    // A null pMsg is reported only after the channel check passes.
    if (!pMsg) return FailNullParameter(call, "pMsg is NULL!");

    LogMessage("PassThruReadMsgsEx() Sending PASS_THRU_READ_MSGS command...");
    uint8_t request[17];
    qrx::PutU32(request, channelID);
    qrx::PutU32(request + 4, capacity);
    qrx::PutU32(request + 8, timeout);
    qrx::PutU32(request + 12, readFlags);
    uint32_t length = 16;
    // The 17th byte is added only at extended-read revisions, so older devices receive the 16-byte
    // request.
    if (m_ProtocolRevision >= kMinExtendedReadRevision) request[length++] = kRequestExtendedReadAnswer;
    // The device waits up to the caller's time-out, so the host waits that long plus
    // kMessageResponseMarginMs, saturated.
    ByteProtocolPacket* answer = SendByteProtocolCommand(PASS_THRU_READ_MSGS, request, length, kPacketTypeSequenced,
                                                         AddSaturated(timeout, kMessageResponseMarginMs));
    if (!answer) return FailNoResponse(call);
    return ProcessReadMsgsAnswer(*answer, pMsg, capacity, pNumMsgs);
}

// Decodes one of three answer layouts. At older revisions the answer is status and count followed
// by the messages. At newer revisions a type byte comes first. The standard type is then followed
// by the same fields. The extended type is followed by messages and then the end marker, status
// and count. The minimum lengths 8, 9 and 10 are those fixed fields, plus the type byte, plus the
// marker.
Status QRXJ2534Class::ProcessReadMsgsAnswer(const ByteProtocolPacket& answer, PASSTHRU_MSG* pMsg, uint32_t capacity,
                                            uint32_t* pNumMsgs) {
    const char* call = "PassThruReadMsgsEx";
    const uint8_t* d = answer.Data.Data();
    const uint32_t n = answer.DataLength();
    auto invalidMessage = [&] {
        return FailJ2534Call(call, PString("PassThruReadMsgsEx() Invalid message response!"), ERR_FAILED,
                             "Invalid message response from device.");
    };

    bool extended = false;
    uint32_t offset = 0;
    if (m_ProtocolRevision < kMinExtendedReadRevision) {
        if (n < 8) return FailInvalidResponse(call);
    } else {
        if (n < 1) return FailInvalidResponse(call);
        if (d[0] == kReadAnswerStandard) {
            if (n < 9) return FailInvalidResponse(call);
        } else if (d[0] == kReadAnswerExtended) {
            if (n < 10) return FailInvalidResponse(call);
            extended = true;
        } else {
            return FailJ2534Call(call, PString::Printf("PassThruReadMsgsEx() Invalid response! ReadMsgsResponseType = 0x%02X", d[0]),
                                 ERR_FAILED, "Invalid response from device.");
        }
        offset = 1;
    }

    // Logging of each message is controlled by the trace flag. Decoding runs either way.
    const bool dump = (m_TraceFlags & QRX_TRACE_DUMP_READ_MSGS) != 0;
    uint32_t deviceStatus = 0;
    uint32_t count = 0;     // what the device says it returned
    uint32_t returned = 0;  // messages actually present in the answer (as far as decoded)
    uint32_t stored = 0;    // messages in the caller's array
    if (!extended) {
        deviceStatus = qrx::GetU32(d + offset);
        count = qrx::GetU32(d + offset + 4);
        offset += 8;
        LogMessage("PassThruReadMsgsEx() Read %u PASSTHRU_MSGs from device.", count);
        if (dump) LogMessage("Dumping %u PASSTHRU_MSGs:", count);
        // Only as many messages as fit are decoded. Any further ones are left unread. For example,
        // a count of 5 with a capacity of 3 decodes 3 messages and sets returned to 5, which leads
        // to the overflow branch.
        uint32_t toDecode = std::min(count, capacity);
        for (uint32_t i = 0; i < toDecode; ++i) {
            // The unflatten call moves offset past each message, so each message is decoded right
            // after the previous one.
            if (!UnflattenPassThruMsgStructureFromProtocolCommand(answer, &pMsg[i], PASSTHRU_MSG_DATA_SIZE, offset,
                                                                  &offset))
                return invalidMessage();
            ++stored;
            if (dump) {
                LogMessage("PASSTHRU_MSG[%u]:", i);
                DumpPassThruMsg(&pMsg[i]);
            }
        }
        returned = count;
    } else {
        if (dump) LogMessage("Dumping returned PASSTHRU_MSGs:");
        // Messages beyond the capacity are decoded into a single scratch structure, reused for
        // each of them, so parsing can still reach the end marker. It is allocated only when the
        // first such message appears.
        std::unique_ptr<PASSTHRU_MSG> overflow;
        for (;;) {
            // A 0xFF byte where a message would start ends the list. The offset < n test keeps the
            // byte read inside the answer, and it also guarantees that n - offset - 1 on the next
            // line cannot wrap.
            if (offset < n && d[offset] == kExtendedListEnd) {
                if (n - offset - 1 < 8) return FailInvalidResponse(call);
                deviceStatus = qrx::GetU32(d + offset + 1);
                count = qrx::GetU32(d + offset + 5);
                LogMessage("PassThruReadMsgsEx() Read %u PASSTHRU_MSGs from device.", count);
                break;
            }
            PASSTHRU_MSG* target;
            if (returned < capacity) {
                target = &pMsg[returned];
            } else {
                if (!overflow) overflow = std::make_unique<PASSTHRU_MSG>();
                target = overflow.get();
            }
            // Past the end of the answer this fails too: the list needs its end marker.
            if (!UnflattenPassThruMsgStructureFromProtocolCommand(answer, target, PASSTHRU_MSG_DATA_SIZE, offset,
                                                                  &offset))
                return invalidMessage();
            if (dump) {
                if (returned < capacity)
                    LogMessage("PASSTHRU_MSG[%u]:", returned);
                else
                    LogMessage("PASSTHRU_MSG[OVERFLOW: %u]:", returned);
                DumpPassThruMsg(target);
            }
            ++returned;
        }
        // stored is the number of messages that landed in the caller's array, which is at most
        // capacity.
        stored = std::min(returned, capacity);
        if (count > returned)
            LogMessage("PassThruReadMsgsEx() Device reported %u messages but returned only %u!", count, returned);
        // The device's count is also taken into account, so a count above capacity still reports
        // overflow. For example, with capacity 4, 3 messages decoded and a count of 6, the result
        // is overflow with 3 messages handed back.
        returned = std::max(returned, count);
    }

    Status status;
    // On overflow the device's own status is discarded and ERR_BUFFER_OVERFLOW is returned, with
    // the number of messages actually stored.
    if (returned > capacity) {
        LogMessage("PassThruReadMsgsEx() Received more messages than requested! Device returned %u messages and we only asked for %u.",
                   returned, capacity);
        LogMessage("PassThruReadMsgsEx() returning ERR_BUFFER_OVERFLOW.");
        *pNumMsgs = std::min(capacity, stored);
        status = ERR_BUFFER_OVERFLOW;
    } else {
        // Never more than the messages that really arrived in the caller's array.
        *pNumMsgs = std::min(count, stored);
        // Any nonzero device status, such as a time-out, is passed through as the result, together
        // with the count.
        status = static_cast<Status>(deviceStatus);
        if (status == STATUS_NOERROR) {
            LogMessage("PassThruReadMsgsEx() Successfully read %u PASSTHRU_MSGs!", *pNumMsgs);
            return STATUS_NOERROR;
        }
    }
    // Messages read stay with the caller (ERR_TIMEOUT with a partial count).
    return FailDeviceStatus(call, status, *pNumMsgs == 0);
}

// ---- Writing -------------------------------------------------------------

Status QRXJ2534Class::PassThruWriteMsgs(uint32_t channelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                        uint32_t timeout) {
    LogMessage("PassThruWriteMsgs() ChannelID = 0x%08x pMsg = 0x%08x pNumMsgs = 0x%08x Timeout = %u", channelID,
               PointerValue(pMsg), PointerValue(pNumMsgs), timeout);
    // A nonzero time-out turns into a waiting write. A zero time-out writes without waiting.
    uint32_t writeFlags = timeout != 0 ? WAIT_FOR_TX_COMPLETION : 0;
    LogMessage("PassThruWriteMsgs() Forwarding call to PassThruWriteMsgsEx() using write flags: 0x%08x", writeFlags);
    return PassThruWriteMsgsEx(channelID, pMsg, pNumMsgs, timeout, writeFlags);
}

Status QRXJ2534Class::PassThruWriteMsgsEx(uint32_t channelID, const PASSTHRU_MSG* pMsg, uint32_t* pNumMsgs,
                                          uint32_t timeout, uint32_t writeFlags) {
    const char* call = "PassThruWriteMsgsEx";
    LogMessage("PassThruWriteMsgsEx() ChannelID = 0x%08x pMsg = 0x%08x pNumMsgs = 0x%08x Timeout = %u WriteFlags = 0x%08x",
               channelID, PointerValue(pMsg), PointerValue(pNumMsgs), timeout, writeFlags);
    // Same pattern as the read path: the pointer is checked, the count is taken as the amount to
    // write, and the count is zeroed before any other failure can occur.
    if (!pNumMsgs) return FailNullParameter(call, "pNumMsgs is NULL!");
    const uint32_t toWrite = *pNumMsgs;
    *pNumMsgs = 0;
    // The messages are dumped before the open and channel checks, and only when pMsg is non-null.
    if ((m_TraceFlags & QRX_TRACE_DUMP_WRITE_MSGS) && pMsg) {
        LogMessage("Dumping %u PASSTHRU_MSGs:", toWrite);
        for (uint32_t i = 0; i < toWrite; ++i) {
            LogMessage("PASSTHRU_MSG[%u]:", i);
            DumpPassThruMsg(&pMsg[i]);
        }
    }
    if (Status s = CheckOpenChannel(call, channelID); s != STATUS_NOERROR) return s;
    if (!pMsg) return FailNullParameter(call, "pMsg is NULL!");

    LogMessage("PassThruWriteMsgsEx() Writing messages through worker...");
    // Every worker request receives only the part of the caller's time-out that is left, as given
    // by RemainingMs.
    PStopwatch stopwatch;
    stopwatch.Start();
    uint32_t sent = 0;
    Status status = STATUS_NOERROR;
    bool first = true;
    // Each worker call sends as many of the remaining messages as fit in one request. sent grows
    // by the number the device accepted, until all are sent or a call fails.
    while (sent < toWrite) {
        uint32_t flags = writeFlags;
        // Only the first request of a waiting write carries kWriteFlagFirstOfWait. Later requests
        // carry just the caller's flags.
        if (first && (writeFlags & WAIT_FOR_TX_COMPLETION)) flags |= kWriteFlagFirstOfWait;
        first = false;
        uint32_t remainingTime = stopwatch.RemainingMs(timeout);
        uint32_t remaining = toWrite - sent;
        uint32_t written = 0;
        bool ok = PassThruWriteMsgs_Worker(channelID, pMsg + sent, remaining, remainingTime, flags, kWriteRequestLimit,
                                           &written, &status);
        // The count is capped at the number of remaining messages, so sent never passes toWrite.
        // Messages written before a failure still count.
        sent += std::min(written, remaining);
        if (!ok) {
            LogMessage("PassThruWriteMsgsEx() Worker failed with status %d [%s], bailing out!", status,
                       GetJ2534StatusName(status));
            break;
        }
        // A waiting write the device acknowledges without sending anything
        // would otherwise be repeated forever.
        if (written == 0) {
            LogMessage("PassThruWriteMsgsEx() Device reported success but wrote no messages, bailing out!");
            SetLastErrorDescription(PString("Device wrote no messages."));
            status = ERR_FAILED;
            break;
        }
    }

    *pNumMsgs = std::min(toWrite, sent);
    if (status != STATUS_NOERROR)
        LogMessage("PassThruWriteMsgsEx() failed with status %d [%s].", status, GetJ2534StatusName(status));
    else
        LogMessage("PassThruWriteMsgsEx() Successfully wrote %u PASSTHRU_MSGs!", *pNumMsgs);
    return status;
}

// Builds one write request in a scratch buffer: the header, then the messages flattened one at a
// time until the queued size passes requestLimit. The message that crosses the limit stays in the
// buffer, but the length sent stops at the last message that fit. Returns true on success, with
// *written set to the count the device accepted.
bool QRXJ2534Class::PassThruWriteMsgs_Worker(uint32_t channelID, const PASSTHRU_MSG* pMsg, uint32_t count,
                                             uint32_t timeout, uint32_t flags, uint32_t requestLimit,
                                             uint32_t* written, Status* status) {
    const char* call = "PassThruWriteMsgs_Worker";
    *written = 0;
    LogMessage("PassThruWriteMsgs_Worker() Attempting to write %u messages.", count);
    auto bufferFailed = [&] {
        *status = FailJ2534Call(call, PString("PassThruWriteMsgs_Worker() Failed writing to memory buffer!"),
                                ERR_FAILED, "Failed writing to memory buffer.");
        return false;
    };

    // This scratch buffer is shared and cleared on each call, so a request's bytes last only until
    // the next write.
    PFileMemoryBuffer& buffer = m_RequestBuffers[kWriteScratchBuffer];
    buffer.Clear();
    uint8_t header[kWriteRequestHeaderSize];
    qrx::PutU32(header, channelID);
    qrx::PutU32(header + 4, count);
    qrx::PutU32(header + 8, timeout);
    qrx::PutU32(header + 12, flags);
    uint32_t appended = 0;
    if (buffer.Write(header, sizeof(header), &appended) != PFILE_OK || appended != sizeof(header))
        return bufferFailed();

    uint32_t fitted = 0;
    uint32_t requestLength = kWriteRequestHeaderSize;
    for (uint32_t i = 0; i < count; ++i) {
        if (!FlattenPassThruMsgWithBestType(buffer, pMsg[i])) return bufferFailed();
        uint32_t size = buffer.GetQueuedSize();
        // The message that overflows the request is left for the next one.
        if (size > requestLimit) break;
        ++fitted;
        requestLength = size;
    }
    // A single message whose flattened size goes past the limit fails the whole write, because no
    // request can carry it.
    if (fitted == 0) {
        *status = FailJ2534Call(call, PString("PassThruWriteMsgs_Worker() Couldn't fit any messages into the buffer!"),
                                ERR_FAILED, "Failed writing to memory buffer.");
        return false;
    }

    LogMessage("PassThruWriteMsgs_Worker() Fit %u messages into request buffer.", fitted);
    // The header is patched in place in the buffer's own storage after all appends are done.
    uint8_t* request = buffer.GetBuffer();
    qrx::PutU32(request + kWriteHeaderOffsetCount, fitted);
    if (fitted < count && (flags & WAIT_FOR_TX_COMPLETION)) {
        // Waiting for one part of a longer write would only stall it.
        LogMessage("PassThruWriteMsgs_Worker() Removing WAIT_FOR_TX_COMPLETION flag due to low MessageCountInBuffer.");
        flags &= ~WAIT_FOR_TX_COMPLETION;
        qrx::PutU32(request + kWriteHeaderOffsetFlags, flags);
    }

    ByteProtocolPacket* answer = SendByteProtocolCommand(PASS_THRU_WRITE_MSGS, request, requestLength,
                                                         kPacketTypeSequenced,
                                                         AddSaturated(timeout, kMessageResponseMarginMs));
    if (!answer) {
        *status = FailNoResponse(call);
        return false;
    }
    // The answer must hold the device status and the written count, 4 bytes each.
    if (answer->DataLength() < 8) {
        *status = FailInvalidResponse(call);
        return false;
    }
    uint32_t deviceStatus = qrx::GetU32(answer->Data.Data());
    uint32_t deviceWritten = qrx::GetU32(answer->Data.Data() + 4);
    // The caller counts these as sent: never more than this request carried.
    *written = std::min(deviceWritten, fitted);
    *status = static_cast<Status>(deviceStatus);
    if (deviceStatus != STATUS_NOERROR) {
        LogMessage("PassThruWriteMsgs_Worker() command failed with status %d [%s].", deviceStatus,
                   GetJ2534StatusName(deviceStatus));
        // ERR_FAILED leaves the last-error text alone, matching FailDeviceStatus.
        if (deviceStatus != ERR_FAILED)
            SetLastErrorDescription(PString::Printf("Device returned error %u.", deviceStatus));
        return false;
    }
    // A waiting request that succeeds counts as success whatever written count the device reports.
    if (flags & WAIT_FOR_TX_COMPLETION) {
        LogMessage("PassThruWriteMsgs_Worker() Successfully wrote %u PASSTHRU_MSGs (in one or more commands)!",
                   deviceWritten);
        return true;
    }
    // Without waiting, a partial write returns false while *status is still STATUS_NOERROR.
    // PassThruWriteMsgsEx then stops and reports the partial count with that status.
    if (deviceWritten == fitted) {
        LogMessage("PassThruWriteMsgs_Worker() Successfully wrote %u PASSTHRU_MSGs!", deviceWritten);
        return true;
    }
    LogMessage("PassThruWriteMsgs_Worker() Only wrote %u messages when we sent down %u messages! Returning FALSE...",
               deviceWritten, fitted);
    return false;
}

// ---- Filters -------------------------------------------------------------

Status QRXJ2534Class::PassThruStartMsgFilter(uint32_t channelID, uint32_t filterType, const PASSTHRU_MSG* pMaskMsg,
                                             const PASSTHRU_MSG* pPatternMsg, const PASSTHRU_MSG* pFlowControlMsg,
                                             uint32_t* pFilterID) {
    const char* call = "PassThruStartMsgFilter";
    LogMessage("PassThruStartMsgFilter() ChannelID = 0x%08x FilterType = 0x%02X pMaskMsg = 0x%08x pPatternMsg = 0x%08x pFlowControlMsg = 0x%08x pFilterID = 0x%08x",
               channelID, filterType, PointerValue(pMaskMsg), PointerValue(pPatternMsg), PointerValue(pFlowControlMsg),
               PointerValue(pFilterID));
    // The dump runs before any validation. DumpPassThruMsg handles null pointers.
    if (m_TraceFlags & QRX_TRACE_DUMP_FILTER_MSGS) {
        LogMessage("Dumping mask msg:");
        DumpPassThruMsg(pMaskMsg);
        LogMessage("Dumping pattern msg:");
        DumpPassThruMsg(pPatternMsg);
        LogMessage("Dumping flow control msg:");
        DumpPassThruMsg(pFlowControlMsg);
    }
    if (Status s = CheckOpenChannel(call, channelID); s != STATUS_NOERROR) return s;
    // Only pass, block and flow-control filters are accepted. Any other type fails before the
    // message pointers are checked.
    if (filterType != PASS_FILTER && filterType != BLOCK_FILTER && filterType != FLOW_CONTROL_FILTER)
        return FailJ2534Call(call, PString("PassThruStartMsgFilter() This is not a supported filter type!"), ERR_FAILED,
                             "Unsupported filter type.");
    if (!pMaskMsg) return FailNullParameter(call, "pMaskMsg is NULL!");
    if (!pPatternMsg) return FailNullParameter(call, "pPatternMsg is NULL!");
    // A flow-control filter needs its third message. Every other type must leave it null, and a
    // non-null one is reported as ERR_NULL_PARAMETER.
    if (filterType == FLOW_CONTROL_FILTER && !pFlowControlMsg) return FailNullParameter(call, "pFlowControlMsg is NULL!");
    if (filterType != FLOW_CONTROL_FILTER && pFlowControlMsg)
        return FailJ2534Call(call, PString("pFlowControlMsg is *NOT* NULL!"), ERR_NULL_PARAMETER,
                             "non-NULL parameter passed to API.");
    if (!pFilterID) return FailNullParameter(call, "pFilterID is NULL!");

    LogMessage("PassThruStartMsgFilter() Sending PASS_THRU_START_MSG_FILTER command...");
    // The request is the channel id and the filter type, followed by the mask, the pattern and,
    // for flow control only, the flow-control message, each flattened with FLATTEN_FULL.
    PFileMemoryBuffer& buffer = m_RequestBuffers[kFilterScratchBuffer];
    buffer.Clear();
    uint8_t header[8];
    qrx::PutU32(header, channelID);
    qrx::PutU32(header + 4, filterType);
    uint32_t appended = 0;
    // The && chain stops at the first append that fails, and any such failure gives the same
    // buffer error.
    bool ok = buffer.Write(header, sizeof(header), &appended) == PFILE_OK && appended == sizeof(header) &&
              FlattenPassThruMsgStructureToEndOfMemoryBuffer(buffer, *pMaskMsg, FLATTEN_FULL) &&
              FlattenPassThruMsgStructureToEndOfMemoryBuffer(buffer, *pPatternMsg, FLATTEN_FULL) &&
              (filterType != FLOW_CONTROL_FILTER ||
               FlattenPassThruMsgStructureToEndOfMemoryBuffer(buffer, *pFlowControlMsg, FLATTEN_FULL));
    if (!ok)
        return FailJ2534Call(call, PString("PassThruStartMsgFilter() Failed writing to memory buffer!"), ERR_FAILED,
                             "Failed writing to memory buffer.");

    Status status = STATUS_NOERROR;
    // A minLength of 8 covers the status and the new filter id. The id is returned to the caller
    // without being kept locally.
    ByteProtocolPacket* answer = SendJ2534Command(call, PASS_THRU_START_MSG_FILTER, buffer.GetBuffer(),
                                                  buffer.GetQueuedSize(), kCommandTimeoutMs, 8, &status);
    if (!answer) return status;
    uint32_t filterID = qrx::GetU32(answer->Data.Data() + 4);
    LogMessage("PassThruStartMsgFilter() Successfully started message filter! FilterID = 0x%08X", filterID);
    *pFilterID = filterID;
    return STATUS_NOERROR;
}

// ---- Last error ----------------------------------------------------------

Status QRXJ2534Class::PassThruGetLastError(char* pErrorDescription) {
    const char* call = "PassThruGetLastError";
    LogMessage("PassThruGetLastError() pErrorDescription = 0x%08x", PointerValue(pErrorDescription));
    // A null buffer returns directly, without FailJ2534Call, so any stored description is kept for
    // a later call.
    if (!pErrorDescription) {
        LogMessage("pErrorDescription is NULL!");
        LogMessage("PassThruGetLastError() returning ERR_NULL_PARAMETER.");
        return ERR_NULL_PARAMETER;
    }
    // The caller's buffer is taken to hold kLastErrorTextSize bytes. It is zeroed, and copyOut
    // copies at most one byte less, so the text always ends with a terminator.
    std::memset(pErrorDescription, 0, kLastErrorTextSize);
    auto copyOut = [&](const PNarrowString& text) {
        std::memcpy(pErrorDescription, text.c_str(), std::min<size_t>(text.Length(), kLastErrorTextSize - 1));
    };

    // A stored description takes priority. The device is asked only when none is stored, and the
    // shown code does not clear the stored text here.
    if (!m_LastErrorDescription.IsEmpty()) {
        LogMessage("We already have an error description: %s", m_LastErrorDescription);
        // The stored text is wide and is converted to Latin-1 before it is copied out.
        copyOut(WideToLatin1(m_LastErrorDescription.view()));
        LogMessage("PassThruGetLastError() returning STATUS_NOERROR.");
        return STATUS_NOERROR;
    }
    LogMessage("PassThruGetLastError() we don't have a last error description - asking device for one.");
    // The device-open check is reached only when no description is stored, so a stored text can
    // still be read after the device is closed.
    if (!m_DeviceOpen) {
        LogMessage("Device is not open!");
        LogMessage("PassThruGetLastError() returning ERR_INVALID_DEVICE_ID.");
        return ERR_INVALID_DEVICE_ID;
    }

    LogMessage("PassThruGetLastError() Sending PASS_THRU_GET_LAST_ERROR command...");
    ByteProtocolPacket* answer =
        SendByteProtocolCommand(PASS_THRU_GET_LAST_ERROR, nullptr, 0, kPacketTypeSequenced, kCommandTimeoutMs);
    if (!answer) {
        LogMessage("PassThruGetLastError() No response!");
        LogMessage("PassThruGetLastError() returning ERR_DEVICE_NOT_CONNECTED.");
        return ERR_DEVICE_NOT_CONNECTED;
    }
    const uint8_t* d = answer->Data.Data();
    const uint32_t n = answer->DataLength();
    // An error answer needs only its 4-byte status. A success answer needs at least one byte of
    // text after the status.
    if (n < 4 || (qrx::GetU32(d) == STATUS_NOERROR && n < 5)) return FailInvalidResponse(call);
    uint32_t status = qrx::GetU32(d);
    if (status != STATUS_NOERROR) {
        LogMessage("PassThruGetLastError() failed with status %d.", status);
        LogMessage("PassThruGetLastError() returning status %d [%s].", status, GetJ2534StatusName(status));
        // Device failures here do not set a last-error description.
        return static_cast<Status>(status);
    }
    // The error text is read from all bytes after the status word.
    PNarrowString text = qrx::GetFieldText(d + 4, n - 4);
    LogMessage("PassThruGetLastError() Successfully read last error from device! ErrorDescription = %s", text);
    copyOut(text);
    return STATUS_NOERROR;
}

// ---- Dump ----------------------------------------------------------------

void QRXJ2534Class::DumpPassThruMsg(const PASSTHRU_MSG* msg) {
    // Nothing is formatted when logging is off, so dump calls cost little on the read and write
    // paths.
    if (!IsLogging()) return;
    LogMessage("Dumping PASSTHRU_MSG:");
    if (!msg) {
        LogMessage("PASSTHRU_MSG is NULL!");
        return;
    }
    LogMessage("\tProtocolID: %u", msg->ProtocolID);
    LogMessage("\tRxStatus: 0x%08X", msg->RxStatus);
    LogMessage("\tTxFlags: 0x%08X", msg->TxFlags);
    LogMessage("\tTimestamp: 0x%08X", msg->Timestamp);
    LogMessage("\tDataSize: 0x%08X", msg->DataSize);
    LogMessage("\tExtraDataIndex: 0x%08X", msg->ExtraDataIndex);
    // A caller's DataSize may claim more than the structure holds.
    uint32_t size = std::min(msg->DataSize, PASSTHRU_MSG_DATA_SIZE);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(size * 3);
    // Each byte becomes two uppercase hex digits followed by a space, which is why three
    // characters per byte are reserved.
    for (uint32_t i = 0; i < size; ++i) {
        hex += kHex[msg->Data[i] >> 4];
        hex += kHex[msg->Data[i] & 0xF];
        hex += ' ';
    }
    LogMessage("\tData: %s", hex);
}
