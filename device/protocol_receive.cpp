// The receive queue: reading the data port, resynchronising on A5 5A,
// finding complete known-length and escaped packets, extracting them into
// the current packet, and the packet dump.
//
// Every index into the queue is checked against its queued size: the bytes
// come from the peer and may be anything.
#include <algorithm>
#include <cstring>

#include "device/qrxj2534.h"

using namespace kvbp;

namespace {

// Offset of the first A5 5A pair, or `size` when there is none.
uint32_t FindStartOfFrame(const uint8_t* p, uint32_t size) {
    uint32_t i = 0;
    while (size >= 2 && i + 1 < size) {
        const void* hit = std::memchr(p + i, kStartOfFrameByte0, size - 1 - i);
        if (!hit) break;
        i = static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - p);
        if (p[i + 1] == kStartOfFrameByte1) return i;
        ++i;
    }
    return size;
}

}  // namespace

void QRXJ2534Class::ConsumeReceiveQueue(uint32_t count) {
    m_ReceiveQueue.Consume(count);
    m_ReceiveIndex.Consume(count);
}

void QRXJ2534Class::ClearReceiveQueue() {
    m_ReceiveQueue.Clear();
    m_ReceiveIndex.Reset();
}

void QRXJ2534Class::LogHashLine(uint32_t count) {
    if (!m_LogCallback) return;
    EmitLogLine(PString(u'#', count));
}

void QRXJ2534Class::AppendToReceiveQueue(const uint8_t* data, uint32_t length) {
    m_TimeOfLastDataMs = GetMonotonicMs();
    uint32_t written = 0;
    m_ReceiveQueue.Write(data, length, &written);
}

void QRXJ2534Class::NoteConnectionLost(const char* where) {
    LogMessage("%s The device closed the connection!", where);
    m_ConnectionLost = true;
    DeleteDataPort();
}

uint32_t QRXJ2534Class::ReadDataPortIntoReceiveQueue(uint32_t timeoutMs) {
    if (!m_DataPort) return QRX_READ_NOTHING;
    auto readOnce = [&](uint32_t readTimeoutMs) {
        uint32_t received = 0;
        const bool ok = m_DataPort->LoggedRead(m_ReadBuffer.data(), kReadChunkSize, &received, readTimeoutMs);
        // What arrived before a loss still counts: a device that answers and
        // then restarts (into its boot loader) leaves its answer behind.
        if (ok && received > 0) {
            AppendToReceiveQueue(m_ReadBuffer.data(), std::min(received, kReadChunkSize));
            return true;
        }
        // A port reports its lost peer; a stream that reads 0 bytes
        // successfully has lost it too, whether or not it says so.  Nothing
        // more can arrive, and every later read would return at once: give
        // the port up, so the waits above end now instead of spinning until
        // their time-outs.
        if (ok || m_DataPort->IsPeerLost()) NoteConnectionLost("ReadDataPortIntoReceiveQueue()");
        return false;
    };
    if (!m_WaitCallback) return readOnce(timeoutMs) ? QRX_READ_DATA : QRX_READ_NOTHING;

    PStopwatch stopwatch;
    stopwatch.Start();
    for (;;) {
        uint32_t elapsedAtStart = stopwatch.ElapsedMs();
        uint32_t remaining = elapsedAtStart < timeoutMs ? timeoutMs - elapsedAtStart : 0;
        uint32_t slice = m_WaitCallback->maxSliceMs;
        uint32_t readTimeout = slice != 0 ? std::min(remaining, slice) : remaining;
        if (readOnce(readTimeout)) return QRX_READ_DATA;
        if (m_WaitCallback->callback && m_WaitCallback->callback(QRX_WAIT_REASON_RECEIVE, m_WaitCallback) != 0) {
            m_Cancelled = true;
            return QRX_READ_CANCELLED;
        }
        if (!m_DataPort || elapsedAtStart >= timeoutMs) break;
    }
    return QRX_READ_NOTHING;
}

bool QRXJ2534Class::IsCommandPacketInReceiveQueue() {
    uint32_t size = m_ReceiveQueue.GetQueuedSize();
    if (size >= 2) {
        const uint8_t* p = m_ReceiveQueue.GetBuffer();
        uint32_t start = FindStartOfFrame(p, size);
        // Without a pair the last byte may be the first half of one.
        uint32_t junk = start < size ? start : size - 1;
        if (junk != 0) {
            LogMessage("IsCommandPacketInReceiveQueue() Skipping %u bytes of junk data.", junk);
            ConsumeReceiveQueue(junk);
            size = m_ReceiveQueue.GetQueuedSize();
        }
    }
    if (size >= kMinPacketLength) {
        const uint8_t* p = m_ReceiveQueue.GetBuffer();
        uint16_t packetLength = qrx::GetU16(p + kOffsetPacketLength);
        if (packetLength != kUnknownPacketLength) {
            if (size >= packetLength) return true;
        } else {
            // Complete once the extraction can decide: the data end with
            // the checksum there, or they are bad or too long (it refuses
            // them and resynchronisation moves past).
            using Kind = ReceiveQueueIndex::EscapedEnd::Kind;
            const ReceiveQueueIndex::EscapedEnd end =
                m_ReceiveIndex.FindEscapedEnd(p, size, kHeaderSize, kMaxEscapedPacketLength);
            if (end.kind == Kind::Terminator && size >= end.offset + 1 + kChecksumSize) return true;
            if (end.kind == Kind::InvalidEscape || end.kind == Kind::TooLong) return true;
        }
    }
    if (size != 0) {
        int64_t silence = GetMonotonicMs() - m_TimeOfLastDataMs;
        if (silence > static_cast<int64_t>(kStaleDataTimeoutMs)) {
            LogHashLine(154);
            LogHashLine(154);
            LogMessage("IsCommandPacketInReceiveQueue() Max receive timeout reached! Dumping receive buffer.");
            LogHashLine(154);
            LogHashLine(154);
            ClearReceiveQueue();
        }
    }
    return false;
}

bool QRXJ2534Class::ExtractCommandPacketFromReceiveQueue() {
    const uint8_t* p = m_ReceiveQueue.GetBuffer();
    uint32_t size = m_ReceiveQueue.GetQueuedSize();
    ByteProtocolPacket& packet = m_CurrentPacket;
    packet.Data.Clear();
    if (!p || size < kHeaderSize) {
        LogMessage("ExtractCommandPacketFromReceiveQueue() ERROR: Out of bytes in receive queue!");
        return false;
    }
    packet.StartOfFrame = qrx::GetU16(p + kOffsetStartOfFrame);
    packet.PacketLength = qrx::GetU16(p + kOffsetPacketLength);
    packet.SequenceNumber = qrx::GetU16(p + kOffsetSequenceNumber);
    packet.Flags = qrx::GetU16(p + kOffsetFlags);
    packet.SourceAddress = p[kOffsetSourceAddress];
    packet.DestinationAddress = p[kOffsetDestinationAddress];
    packet.Command = qrx::GetU16(p + kOffsetCommand);

    // Every check below costs the same whatever the packet's length: the
    // checksum comes from the queue's index, and the data are copied only
    // once it has matched.  Garbage that announces long packets, tried at
    // each of its A5 5A pairs, therefore costs time in proportion to its size.
    m_ReceiveIndex.Update(p, size);
    uint32_t checksumOffset = 0;
    uint32_t escapedEnd = 0;  // offset of the terminator of escaped data
    if (packet.PacketLength != kUnknownPacketLength) {
        if (packet.PacketLength >= kMinPacketLength && packet.PacketLength > size) {
            LogMessage("ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid length (too long)!");
            return false;
        }
        if (packet.PacketLength >= kMinPacketLength) {
            checksumOffset = packet.PacketLength - static_cast<uint32_t>(kChecksumSize);
        } else {
            LogMessage("ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid length (too "
                       "short)! CRC and/or other errors will likely follow!");
            checksumOffset = kHeaderSize;
        }
    } else {
        LogMessage("ExtractCommandPacketFromReceiveQueue() Received command packet with unknown length. Processing escape "
                   "bytes...");
        if (size <= kHeaderSize) {
            LogMessage("ExtractCommandPacketFromReceiveQueue() ERROR: Out of bytes in receive queue!");
            return false;
        }
        using Kind = ReceiveQueueIndex::EscapedEnd::Kind;
        const ReceiveQueueIndex::EscapedEnd end =
            m_ReceiveIndex.FindEscapedEnd(p, size, kHeaderSize, kMaxEscapedPacketLength);
        switch (end.kind) {
            case Kind::Terminator:
                break;
            case Kind::InvalidEscape:
                LogMessage("ExtractCommandPacketFromReceiveQueue() ERROR: Received command packet with invalid "
                           "escaped byte 0x%02X!",
                           p[end.offset + 1]);
                return false;
            case Kind::TooLong:
                LogMessage("ExtractCommandPacketFromReceiveQueue() ERROR: Escaped command packet is too long!");
                return false;
            case Kind::Incomplete:
                if (end.offset < size && p[end.offset] == kEscapePrefix)
                    LogMessage("ExtractCommandPacketFromReceiveQueue() ERROR: Out of escaped bytes in receive queue!");
                else
                    LogMessage("ExtractCommandPacketFromReceiveQueue() ERROR: Out of bytes in receive queue!");
                return false;
        }
        escapedEnd = end.offset;
        checksumOffset = end.offset + 1;
    }

    if (static_cast<uint64_t>(checksumOffset) + kChecksumSize > size) {
        LogMessage("ExtractCommandPacketFromReceiveQueue() ERROR: Out of bytes in receive queue!");
        return false;
    }
    packet.Checksum = qrx::GetU16(p + checksumOffset);
    if (packet.Checksum != m_ReceiveIndex.Crc(0, checksumOffset)) {
        LogHashLine(154);
        LogHashLine(154);
        LogMessage("ExtractCommandPacketFromReceiveQueue() Checksum failed!");
        LogHashLine(154);
        LogHashLine(154);
        return false;
    }

    if (packet.PacketLength != kUnknownPacketLength) {
        if (packet.PacketLength >= kMinPacketLength)
            packet.Data.Append(p + kHeaderSize, packet.PacketLength - kPacketOverhead);
    } else {
        // The walk that found the terminator checked every escape on the way.
        for (uint32_t i = kHeaderSize; i < escapedEnd; ++i) {
            if (p[i] == kEscapePrefix) ++i;
            packet.Data.Add(p[i]);
        }
    }

    m_TimeOfLastPacketMs = GetMonotonicMs();
    uint32_t packetSize = checksumOffset + static_cast<uint32_t>(kChecksumSize);
    ConsumeReceiveQueue(packetSize);
    if (size < packetSize) {  // cannot happen with the checks above; kept as the protocol's alarm
        LogHashLine(77);
        LogMessage("ExtractCommandPacketFromReceiveQueue() Skipped too many bytes!");
        LogHashLine(77);
    }

    if (m_LogCallback && (m_TraceFlags & QRX_TRACE_DUMP_PACKETS)) {
        if (packet.Command == HOST_MESSAGE && !(m_TraceFlags & QRX_TRACE_DUMP_HOST_MESSAGES))
            LogMessage("ExtractCommandPacketFromReceiveQueue() Extracted HOST_MESSAGE command packet.");
        else
            DumpCommandPacket(packet);
    }
    LogMessage("ExtractCommandPacketFromReceiveQueue() Success!");
    return true;
}

void QRXJ2534Class::DumpCommandPacket(const ByteProtocolPacket& packet) {
    if (!m_LogCallback) return;
    LogMessage("ExtractCommandPacketFromReceiveQueue() Extracted command packet:");
    LogMessage("          StartOfFrame: 0x%04X", packet.StartOfFrame);
    LogMessage("          PacketLength: 0x%04X", packet.PacketLength);
    LogMessage("        SequenceNumber: 0x%04X", packet.SequenceNumber);
    LogMessage("                 Flags: 0x%04X", packet.Flags);
    LogMessage("         SourceAddress: 0x%02X", packet.SourceAddress);
    LogMessage("    DestinationAddress: 0x%02X", packet.DestinationAddress);
    LogMessage("               Command: 0x%04X [%s]", packet.Command, GetByteProtocolCommandName(packet.Command));
    LogMessage("            DataLength: 0x%04X", packet.DataLength());
    uint32_t count = packet.DataLength();
    if (count == 0) {
        LogMessage("                Data[]: %s", "(none)");
    } else {
        static const char kHex[] = "0123456789ABCDEF";
        for (uint32_t line = 0; line < count; line += 16) {
            PString text;
            uint32_t end = std::min(count, line + 16);
            for (uint32_t i = line; i < end; ++i) {
                if (i != line) text += u' ';
                text += static_cast<PChar>(kHex[packet.Data[i] >> 4]);
                text += static_cast<PChar>(kHex[packet.Data[i] & 0x0F]);
            }
            if (line == 0)
                LogMessage("                Data[]: %s", text);
            else
                LogMessage("                        %s", text);
        }
    }
    LogMessage("              Checksum: 0x%04X", packet.Checksum);
}

ByteProtocolPacket* QRXJ2534Class::ReceiveByteProtocolCommandPacket(uint32_t* status, uint32_t timeoutMs) {
    LogMessage("ReceiveByteProtocolCommandPacket() Timeout = %u", timeoutMs);
    uint32_t ignored = 0;
    if (!status) status = &ignored;
    *status = QRX_READ_NOTHING;
    PStopwatch stopwatch;
    stopwatch.Start();
    // Reading the clock costs about as much as a small packet's parsing, so
    // it is read only where the time matters: not on the first pass (nothing
    // has elapsed yet) and not right after bytes arrived (the next pass looks
    // at them first) - but never skipped twice in a row, so a peer streaming
    // bytes cannot keep the loop past its time-out.
    bool firstPass = true;
    bool skippedCheck = false;
    for (;;) {
        bool justReadData = false;
        if (!IsCommandPacketInReceiveQueue()) {
            uint32_t remaining = timeoutMs;
            if (!firstPass) {
                uint32_t elapsed = stopwatch.ElapsedMs();
                remaining = elapsed < timeoutMs ? timeoutMs - elapsed : 0;
            }
            *status = ReadDataPortIntoReceiveQueue(remaining);
            if (*status == QRX_READ_CANCELLED) timeoutMs = 0;
            // Without a port nothing more can arrive.
            if (!m_DataPort) break;
            justReadData = *status == QRX_READ_DATA;
        } else if (ExtractCommandPacketFromReceiveQueue()) {
            uint8_t destination = m_CurrentPacket.DestinationAddress;
            if (destination == kHostAddress || destination == kBroadcastAddress) {
                if ((m_CurrentPacket.SequenceNumber & kSequenceNumberMask) == kOutOfBandSequenceNumber)
                    ProcessOutOfBandPacket(m_CurrentPacket);
                *status = QRX_READ_DATA;
                return &m_CurrentPacket;
            }
            LogMessage("ReceiveByteProtocolCommandPacket() Wrong address!");
        } else {
            LogMessage("ReceiveByteProtocolCommandPacket() Failed to extract packet! Dropping data byte...");
            ConsumeReceiveQueue(1);
        }
        firstPass = false;
        if (justReadData && !skippedCheck) {
            skippedCheck = true;
            continue;
        }
        skippedCheck = false;
        if (stopwatch.ElapsedMs() >= timeoutMs) break;
    }
    return nullptr;
}
