// Packets the device sends of its own accord (sequence number 0): storage of
// registered commands for their consumer, and host text messages.
#include <algorithm>

#include "device/qrxj2534.h"

using namespace kvbp;

// Find returns a negative index when the command is absent, so any index of zero or more means
// registered.
bool QRXJ2534Class::IsOutOfBandCommandRegistered(uint16_t command) const {
    return m_RegisteredOutOfBandCommands.Find(command) >= 0;
}

// Duplicates are ignored, so each command appears at most once and the single removal in
// UnregisterOutOfBandCommand is enough to drop it.
void QRXJ2534Class::RegisterOutOfBandCommand(uint16_t command) {
    if (!IsOutOfBandCommandRegistered(command)) m_RegisteredOutOfBandCommands.Add(command);
}

void QRXJ2534Class::UnregisterOutOfBandCommand(uint16_t command) {
    int index = m_RegisteredOutOfBandCommands.Find(command);
    if (index >= 0) m_RegisteredOutOfBandCommands.RemoveAt(static_cast<size_t>(index));
}

// Only the registrations are cleared; packets already stored stay until removed.
void QRXJ2534Class::UnregisterAllOutOfBandCommands() { m_RegisteredOutOfBandCommands.Clear(); }

// The pointer stays owned by the storage and becomes invalid once RemoveOldestOutOfBandPacket pops
// that packet.
const ByteProtocolPacket* QRXJ2534Class::GetOldestOutOfBandPacket() const {
    return m_OutOfBandStorage.empty() ? nullptr : m_OutOfBandStorage.front().get();
}

bool QRXJ2534Class::RemoveOldestOutOfBandPacket() {
    if (m_OutOfBandStorage.empty()) return false;
    // The clamp keeps the byte counter from wrapping below zero if it ever falls out of step with
    // the stored packets.
    m_OutOfBandStorageBytes -= std::min<uint64_t>(m_OutOfBandStorageBytes, m_OutOfBandStorage.front()->DataLength());
    m_OutOfBandStorage.pop_front();
    return true;
}

void QRXJ2534Class::AddCommandPacketToOutOfBandStorageIfNeeded(const ByteProtocolPacket& packet) {
    // Packets whose command was never registered are not kept at all.
    if (!IsOutOfBandCommandRegistered(packet.Command)) return;
    // Make room first: the newest packets are the ones a consumer still wants.
    while (!m_OutOfBandStorage.empty() &&
           (m_OutOfBandStorage.size() >= kMaxStoredOutOfBandPackets ||
            m_OutOfBandStorageBytes + packet.DataLength() > kMaxStoredOutOfBandBytes)) {
        LogMessage("AddCommandPacketToOutOfBandStorageIfNeeded() Storage full, dropping oldest packet!");
        RemoveOldestOutOfBandPacket();
        // The loop stops when storage is empty, so a packet larger than the byte limit is still
        // stored, alone.
        ++m_DroppedOutOfBandPackets;
    }
    // The storage owns its own copy, so the caller's packet may be reused afterwards.
    m_OutOfBandStorage.push_back(std::make_unique<ByteProtocolPacket>(packet));
    m_OutOfBandStorageBytes += packet.DataLength();
    LogMessage("AddCommandPacketToOutOfBandStorageIfNeeded() Stored packet!");
}

void QRXJ2534Class::ProcessOutOfBandPacket(const ByteProtocolPacket& packet) {
    LogMessage("ProcessOutOfBandPacket() Command = 0x%04X", packet.Command);
    // Storing happens before dispatch, so registered commands are kept whether or not the switch
    // handles them.
    AddCommandPacketToOutOfBandStorageIfNeeded(packet);
    switch (packet.Command) {
    case DISCOVER:
    case SYNCHRONIZE:
        break;
    case HOST_MESSAGE:
        LogMessage("ProcessOutOfBandPacket() Host received message.");
        HandleReceivedHostMessagePacket(packet);
        break;
    default:
        LogMessage("ProcessOutOfBandPacket() Unhandled Out-Of-Band packet command!");
        break;
    }
}

void QRXJ2534Class::HandleReceivedHostMessagePacket(const ByteProtocolPacket& packet) {
    uint32_t count = packet.DataLength();
    LogMessage("HandleReceivedHostMessagePacket() DataCount = %u", count);
    // This check also keeps the length subtraction below from wrapping.
    if (count < kHostMessageHeaderSize) {
        LogMessage("HandleReceivedHostMessagePacket() Invalid packet!");
        return;
    }
    uint32_t messageType = qrx::GetU32(packet.Data.Data());
    LogMessage("HandleReceivedHostMessagePacket() MessageType = 0x%08X", messageType);
    if (messageType != kHostMessageTypeText) {
        LogMessage("HandleReceivedHostMessagePacket() Invalid or unknown message type!");
        return;
    }
    // The text is not null-terminated; its length is the data after the header.
    ProcessHostMessageText(messageType, reinterpret_cast<const char*>(packet.Data.Data() + kHostMessageHeaderSize),
                           count - static_cast<uint32_t>(kHostMessageHeaderSize));
}

void QRXJ2534Class::ProcessHostMessageText(uint32_t messageType, const char* text, uint32_t length) {
    // A null pointer is treated as empty text, but the callback is still called.
    if (!text) length = 0;
    // The display string is built only when logging is on.
    if (m_LogCallback) {
        PString display;
        display.str().reserve(length);
        for (uint32_t i = 0; i < length; ++i) {
            uint8_t byte = static_cast<uint8_t>(text[i]);
            // Zero bytes are left out of the display so they cannot cut the logged %s text short.
            if (byte == 0)
                LogMessage("ProcessHostMessageText() Received invalid ASCII text byte (0x%02X)!", byte);
            else
                display += static_cast<PChar>(byte);
        }
        LogMessage("ProcessHostMessageText() Received HOST_MESSAGE: %s", display);
    }
    // The callback gets the raw bytes, zeros included, with the full length.
    if (m_HostMessageCallback) m_HostMessageCallback(m_HostMessageContext, messageType, text, length);
}
