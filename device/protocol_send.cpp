// Sending a command and waiting for its answer: packet building, write
// retries, send attempts, error answers and response-pending answers.
#include <algorithm>
#include <cstring>

#include "wire/crc16.h"
#include "device/qrxj2534.h"

using namespace kvbp;

bool QRXJ2534Class::BuildByteProtocolCommandSendBuffer(uint16_t command, const void* data, uint32_t dataLength,
                                                       uint32_t packetType) {
    // The sum is widened to 64 bits so that a dataLength near 4 GiB cannot wrap past
    // kMaxPacketLength. Both limits must hold before anything is written into m_SendBuffer.
    if (static_cast<uint64_t>(dataLength) + kPacketOverhead > kMaxPacketLength || dataLength > kMaxDataLength) {
        LogMessage("BuildByteProtocolCommandSendBuffer() Packet is too big for send buffer!");
        return false;
    }
    if (packetType != kPacketTypeSequenced && packetType != kPacketTypeOutOfBand) {
        LogMessage("BuildByteProtocolCommandSendBuffer() Unknown packet type!");
        return false;
    }
    // Out-of-band packets always carry the fixed kOutOfBandSequenceNumber. Sequenced packets carry
    // the current counter, which SendByteProtocolCommand advances only after a successful write.
    uint16_t sequenceNumber = packetType == kPacketTypeOutOfBand ? kOutOfBandSequenceNumber : m_SequenceCounter;
    uint8_t* p = m_SendBuffer.data();
    uint32_t packetLength = dataLength + static_cast<uint32_t>(kPacketOverhead);
    p[0] = kStartOfFrameByte0;
    p[1] = kStartOfFrameByte1;
    qrx::PutU16(p + kOffsetPacketLength, static_cast<uint16_t>(packetLength));
    qrx::PutU16(p + kOffsetSequenceNumber, sequenceNumber);
    qrx::PutU16(p + kOffsetFlags, kHostFlags);
    p[kOffsetSourceAddress] = kHostAddress;
    p[kOffsetDestinationAddress] = kDeviceAddress;
    qrx::PutU16(p + kOffsetCommand, command);
    // With a non-zero length but null data, the data area is zero-filled instead of copied.
    if (dataLength != 0 && data) std::memcpy(p + kHeaderSize, data, dataLength);
    else if (dataLength != 0) std::memset(p + kHeaderSize, 0, dataLength);
    // The CRC covers the start bytes, the header fields and the data, and is stored directly after
    // the data.
    qrx::PutU16(p + kHeaderSize + dataLength, CalculateCrc16(p, kHeaderSize + dataLength));
    // SendByteProtocolCommand matches answers and error answers against this number. m_SendLength
    // tells SendByteProtocolCommandBuffer how many bytes to write.
    m_SequenceNumberSent = sequenceNumber;
    m_SendLength = packetLength;
    return true;
}

// Writes the prepared buffer, retrying with a pause between attempts. It returns true on the first
// write that succeeds. On failure the data port is gone: either the peer was lost, the wait was
// cancelled, or kMaxWriteAttempts writes failed.
bool QRXJ2534Class::SendByteProtocolCommandBuffer() {
    for (int failedWrites = 0;;) {
        // This is checked on every pass, so a missing port fails at once without any pause.
        if (!m_DataPort) {
            LogMessage("SendByteProtocolCommandBuffer() Data port is NULL!");
            return false;
        }
        if (m_DataPort->LoggedWrite(m_SendBuffer.data(), m_SendLength)) return true;
        LogMessage("SendByteProtocolCommandBuffer() Write error!");
        if (m_DataPort->IsPeerLost()) {
            // Writing again cannot help a stream the device has closed.
            NoteConnectionLost("SendByteProtocolCommandBuffer()");
            return false;
        }
        ++failedWrites;
        // The pause also follows the last failed write. With kMaxWriteAttempts at 5, that means
        // five writes and five 500 ms pauses, about 2.5 s, before the port is deleted.
        int cancelled = SleepWithCallback(kWriteRetryPauseMs, QRX_WAIT_REASON_WRITE_RETRY, m_WaitCallback);
        // Recording the cancellation lets WasCancelled tell callers looping over many commands to
        // stop.
        if (cancelled != 0) m_Cancelled = true;
        if (cancelled != 0 || failedWrites >= kMaxWriteAttempts) {
            LogMessage("SendByteProtocolCommandBuffer() Write failed after five attempts, closing data port connection!");
            DeleteDataPort();
            return false;
        }
    }
}

// Builds the packet once and sends it up to kMaxSendAttempts times. After each send it waits up to
// responseTimeoutMs, which answers flagged as pending can stretch. The returned pointer is the
// packet ReceiveByteProtocolCommandPacket produced.
ByteProtocolPacket* QRXJ2534Class::SendByteProtocolCommand(uint16_t command, const void* data, uint32_t dataLength,
                                                           uint32_t packetType, uint32_t responseTimeoutMs) {
    LogMessage("SendByteProtocolCommand() Command = 0x%04X [%s] DataLength = %u ResponseTimeout = %u", command,
               GetByteProtocolCommandName(command), dataLength, responseTimeoutMs);
    // This clears any pending mark left by an earlier command, so that mark cannot extend this
    // command's wait.
    m_PendingSinceMs = 0;
    if (!BuildByteProtocolCommandSendBuffer(command, data, dataLength, packetType)) {
        LogMessage("SendByteProtocolCommand() Failed to build send buffer!");
        return nullptr;
    }

    bool counterAdvanced = false;
    for (int attempt = 0; attempt < kMaxSendAttempts; ++attempt) {
        if (attempt > 0) {
            LogMessage("SendByteProtocolCommand() Response not received, retrying...");
            // Bytes left from the previous attempt are dropped, so a late or partial answer cannot
            // be taken for the resent command.
            ClearReceiveQueue();
        }
        // A failed write is counted as a used attempt. Once the port has been deleted, every
        // remaining attempt fails immediately here.
        if (!SendByteProtocolCommandBuffer()) continue;
        m_TimeOfLastSendMs = GetMonotonicMs();
        // Retries resend the same number, so the counter moves once per command.
        if (!counterAdvanced) {
            counterAdvanced = true;
            if (m_SequenceNumberSent != kOutOfBandSequenceNumber) {
                ++m_SequenceCounter;
                // The counter wraps from kLastSequenceNumber back to kFirstSequenceNumber, never
                // to zero or to the out-of-band number.
                if (m_SequenceCounter > kLastSequenceNumber) m_SequenceCounter = kFirstSequenceNumber;
            }
        }

        // Each attempt gets its own stopwatch, so every resend waits the full responseTimeoutMs
        // again.
        PStopwatch stopwatch;
        stopwatch.Start();
        uint32_t limit = responseTimeoutMs;
        // Nothing has elapsed before the first wait; later ones read the clock.
        bool firstWait = true;
        for (;;) {
            uint32_t elapsed = firstWait ? 0 : stopwatch.ElapsedMs();
            firstWait = false;
            // This is the time left of the limit, floored below. For example, with a limit of 500
            // and 490 ms elapsed, 10 ms remain and are raised to 20. Once elapsed reaches the
            // limit the result is 0, which is also raised to 20.
            uint32_t receiveTimeout = elapsed < limit ? limit - elapsed : 0;
            if (receiveTimeout < kMinReceiveTimeoutMs) {
                LogMessage("SendByteProtocolCommand() Receive timeout too low (%ums). Setting to 20ms.", receiveTimeout);
                receiveTimeout = kMinReceiveTimeoutMs;
            }
            uint32_t status = QRX_READ_NOTHING;
            ByteProtocolPacket* packet = ReceiveByteProtocolCommandPacket(&status, receiveTimeout);
            if (packet) {
                LogMessage("SendByteProtocolCommand() Received response with sequence number 0x%04X and command 0x%04X.",
                           packet->SequenceNumber, packet->Command);
                // Only the bits in kSequenceNumberMask are compared; the log line above shows the
                // raw value.
                uint16_t sequenceNumber = packet->SequenceNumber & kSequenceNumberMask;
                // An answer counts only when both sequence number and command match. Any other
                // packet that is not an error answer is ignored, and the wait goes on.
                if (sequenceNumber == m_SequenceNumberSent && packet->Command == command) {
                    LogMessage("SendByteProtocolCommand() Done!");
                    return packet;
                }
                if (packet->Command & kErrorBit) {
                    LogMessage("SendByteProtocolCommand() Got an error response command.");
                    switch (GetErrorClass(packet->Command)) {
                    case ErrorClass::Transmission: {
                        LogMessage("SendByteProtocolCommand() This is a transmission error, retrying...");
                        // The pause lasts at least the whole limit, and the stopwatch is not
                        // restarted. So after a transmission error the elapsed-time check below
                        // ends this attempt, unless a pending extension holds, and the next
                        // attempt resends the command.
                        int cancelled = SleepWithCallback(std::max(limit, kTransmissionErrorPauseMs),
                                                          QRX_WAIT_REASON_TRANSMISSION_ERROR, m_WaitCallback);
                        if (m_DataPort) m_DataPort->LoggedFlush();
                        uint32_t queued = m_ReceiveQueue.GetQueuedSize();
                        if (queued != 0)
                            LogMessage("SendByteProtocolCommand() Discarding %u bytes from receive queue.", queued);
                        ClearReceiveQueue();
                        if (cancelled != 0) {
                            m_Cancelled = true;
                            return nullptr;
                        }
                        limit = responseTimeoutMs;
                        break;
                    }
                    case ErrorClass::Command:
                        // A command error ends the command only when it carries our sequence
                        // number. Errors for other requests are skipped.
                        if (sequenceNumber == m_SequenceNumberSent) {
                            LogMessage("SendByteProtocolCommand() This is a command error, returning NULL!");
                            return nullptr;
                        }
                        LogMessage("SendByteProtocolCommand() This error response command was for some other request.");
                        break;
                    case ErrorClass::Sequence:
                        // A sequence error on a sequenced packet drops the data port and fails the
                        // command. For an out-of-band packet it is ignored, since that packet
                        // carries no counter value.
                        if (m_SequenceNumberSent != kOutOfBandSequenceNumber) {
                            LogMessage("SendByteProtocolCommand() This is a sequence number error, closing data port "
                                       "connection and returning NULL!");
                            DeleteDataPort();
                            return nullptr;
                        }
                        LogMessage("SendByteProtocolCommand() Received sequence number error response to out-of-band "
                                   "packet, ignoring...");
                        break;
                    case ErrorClass::Pending:
                        // Only an answer that passes validation refreshes m_PendingSinceMs. Each
                        // valid pending answer therefore restarts the extension measured below.
                        if (IsValidErrorStatusResponsePendingPacket(m_SequenceNumberSent, command, *packet)) {
                            m_PendingSinceMs = GetMonotonicMs();
                            LogMessage("SendByteProtocolCommand() Response still pending, waiting at least 500ms longer...");
                        }
                        break;
                    case ErrorClass::Unknown:
                        LogMessage("SendByteProtocolCommand() Unknown error. Returning NULL!");
                        return nullptr;
                    }
                }
            } else if (status == QRX_READ_CANCELLED || !m_DataPort) {
                // Cancelled, or the link is gone and nothing more can arrive.
                return nullptr;
            } else if (!m_DataPort) {
                break;  // the device is gone: nothing more can arrive
            }
            // The attempt keeps waiting while the stopwatch is under the limit.
            if (stopwatch.ElapsedMs() < limit) continue;
            if (m_PendingSinceMs != 0) {
                int64_t sincePending = GetMonotonicMs() - m_PendingSinceMs;
                // Past the limit, waiting continues only while the latest valid pending answer is
                // under kResponsePendingExtensionMs old. A negative difference ends the attempt.
                if (sincePending >= 0 && sincePending < kvbp::kResponsePendingExtensionMs) continue;
            }
            break;
        }
    }
    // Reached after every attempt ended without a matching answer.
    return nullptr;
}

// Accepts a response-pending error answer only under protocol revisions from
// kResponsePendingMinRevision on, and only in one of the two known data formats. The answer must
// name the sequence number or the command that was sent.
bool QRXJ2534Class::IsValidErrorStatusResponsePendingPacket(uint16_t sequenceNumberSent, uint16_t commandSent,
                                                            const ByteProtocolPacket& packet) {
    if (m_ProtocolRevision < kResponsePendingMinRevision) {
        LogMessage("IsValidErrorStatusResponsePendingPacket() Invalid protocol revision! ProtocolRevision = %u",
                   m_ProtocolRevision);
        return false;
    }
    const uint8_t* d = packet.Data.Data();
    uint32_t n = packet.DataLength();
    // Four bytes are needed to read the big-endian format word.
    if (n < 4) {
        LogMessage("IsValidErrorStatusResponsePendingPacket() Packet too small!");
        return false;
    }
    uint32_t format = qrx::GetU32(d);
    LogMessage("IsValidErrorStatusResponsePendingPacket() Received packet with data format: 0x%08X", format);
    uint16_t sequenceNumber = 0, command = 0;
    // Both formats carry the sequence number at offset 4, the command at 6 and a status value at
    // 8. Format 2 adds a progress word at 12 and remaining milliseconds at 14, which are logged
    // only.
    if (format == kResponsePendingFormat1 || format == kResponsePendingFormat2) {
        if (format == kResponsePendingFormat1 && n < kResponsePendingFormat1Size) {
            LogMessage("IsValidErrorStatusResponsePendingPacket() Packet too small for revision 1!");
            return false;
        }
        if (format == kResponsePendingFormat2 && n < kResponsePendingFormat2Size) {
            LogMessage("IsValidErrorStatusResponsePendingPacket() Packet too small for revision 2!");
            return false;
        }
        sequenceNumber = qrx::GetU16(d + 4);
        command = qrx::GetU16(d + 6);
        uint32_t statusValue = qrx::GetU32(d + 8);
        LogMessage("IsValidErrorStatusResponsePendingPacket() Received response pending for: SEQ: 0x%04X CMD: 0x%04X "
                   "StatusValue: 0x%08X",
                   sequenceNumber, command, statusValue);
        if (format == kResponsePendingFormat2) {
            uint16_t progress = qrx::GetU16(d + 12);
            uint32_t remainingMs = qrx::GetU32(d + 14);
            // The progress word's masked bits are scaled against kResponsePendingProgressFull. For
            // example, masked progress equal to half of that full value logs as 50.00 %.
            double percent = (progress & kResponsePendingProgressMask) * 100.0 / kResponsePendingProgressFull;
            LogMessage("IsValidErrorStatusResponsePendingPacket() Percent complete:   %10.2f %%      [0x%04X]", percent,
                       progress);
            // A remaining time of zero is shown as unknown rather than 0.000 seconds.
            PString remaining = remainingMs == 0 ? PString("    UNKNOWN   ")
                                                 : PString::Printf("%10.3f sec", remainingMs / 1000.0);
            LogMessage("IsValidErrorStatusResponsePendingPacket() Time remaining:     %s    [0x%08X]", remaining,
                       remainingMs);
        }
    } else {
        LogMessage("IsValidErrorStatusResponsePendingPacket() Unknown/unsupported data format!");
        return false;
    }
    // Either field matching is enough: a matching command with a different sequence number is
    // still accepted.
    if (sequenceNumber == sequenceNumberSent || command == commandSent) {
        LogMessage("IsValidErrorStatusResponsePendingPacket() Error/status packet is valid.");
        return true;
    }
    LogMessage("IsValidErrorStatusResponsePendingPacket() Error/status packet does not match our previously sent packet!");
    return false;
}
