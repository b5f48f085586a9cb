// Out-of-band commands for the application: which unsolicited packets the
// byte protocol keeps (registration), and handing the oldest kept one over,
// waiting for one if need be (query).  Only the query talks to the device,
// and only by listening.
#include <algorithm>
#include <cstring>

#include "device/qrxj2534.h"

using namespace j2534;
using namespace kvvendor;

namespace {

using Target = QRXJ2534Class::VendorIoctlTarget;

}  // namespace

Status QRXJ2534Class::PassThruIoctl_OutOfBandRegistration_Common(const char* call, bool add, uint32_t channelID,
                                                                 uint32_t ioctlID, void* pInput, void* pOutput) {
    if (Status s = BeginVendorIoctl(call, Target::Device, kVendorNeedsInput, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // The range check comes before the value is narrowed to uint16_t, so out-of-range identifiers
    // are refused, not truncated.
    const uint32_t command = *static_cast<const uint32_t*>(pInput);
    if (command >= kOutOfBandCommandLimit)
        return FailVendorIoctl(call, "Command identifier exceeds maximum possible value!", ERR_INVALID_IOCTL_VALUE,
                               "Command identifier exceeds maximum possible value.");
    if (add) {
        // Registering twice keeps one entry.
        RegisterOutOfBandCommand(static_cast<uint16_t>(command));
    } else {
        // Removing an identifier that is not registered is refused, whereas registering is
        // idempotent.
        if (!IsOutOfBandCommandRegistered(static_cast<uint16_t>(command)))
            return FailVendorIoctl(call, "Command identifier is not currently registered!", ERR_INVALID_IOCTL_VALUE,
                                   "Command identifier is not currently registered.");
        // Packets already kept stay for the application to collect.
        UnregisterOutOfBandCommand(static_cast<uint16_t>(command));
    }
    // The count logged is the number of registered commands after the change.
    return SucceedVendorIoctl(call, ioctlID, [&] {
        return std::vector<PString>{PString::Printf("CommandIdentifier = 0x%04X", command),
                                    PString::Printf("Registered command count = %u",
                                                    m_RegisteredOutOfBandCommands.Count())};
    });
}

Status QRXJ2534Class::PassThruIoctl_RegisterOutOfBandCommand(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                             void* pOutput) {
    return PassThruIoctl_OutOfBandRegistration_Common("PassThruIoctl_RegisterOutOfBandCommand", true, channelID,
                                                      ioctlID, pInput, pOutput);
}

Status QRXJ2534Class::PassThruIoctl_UnregisterOutOfBandCommand(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                               void* pOutput) {
    return PassThruIoctl_OutOfBandRegistration_Common("PassThruIoctl_UnregisterOutOfBandCommand", false, channelID,
                                                      ioctlID, pInput, pOutput);
}

Status QRXJ2534Class::PassThruIoctl_UnregisterAllOutOfBandCommands(uint32_t channelID, uint32_t ioctlID,
                                                                   void* pInput, void* pOutput) {
    const char* call = "PassThruIoctl_UnregisterAllOutOfBandCommands";
    // No pointers are required (mask 0), so null pInput and pOutput are accepted.
    if (Status s = BeginVendorIoctl(call, Target::Device, 0, channelID, ioctlID, pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    UnregisterAllOutOfBandCommands();
    return SucceedVendorIoctl(call, ioctlID, [&] {
        return std::vector<PString>{
            PString::Printf("Registered command count = %u", m_RegisteredOutOfBandCommands.Count())};
    });
}

Status QRXJ2534Class::PassThruIoctl_QueryOutOfBandCommand(uint32_t channelID, uint32_t ioctlID, void* pInput,
                                                          void* pOutput) {
    const char* call = "PassThruIoctl_QueryOutOfBandCommand";
    if (Status s = BeginVendorIoctl(call, Target::Device, kVendorNeedsInput | kVendorNeedsOutput, channelID, ioctlID,
                                    pInput, pOutput);
        s != STATUS_NOERROR)
        return s;
    // pInput holds the wait in milliseconds and pOutput the caller's structure, whose
    // StructRevision the caller must set beforehand.
    const uint32_t timeoutMs = *static_cast<const uint32_t*>(pInput);
    auto* command = static_cast<KV_OUT_OF_BAND_COMMAND*>(pOutput);
    if (command->StructRevision != kOutOfBandCommandRevision)
        return FailVendorIoctl(call, "Unsupported struct revision!", ERR_FAILED, "Unsupported struct revision.");

    // The handler waits only when nothing is stored; otherwise the oldest stored packet is handed
    // over without touching the device.
    if (m_OutOfBandStorage.empty()) {
        LogMessage("%s() No out-of-band command packets stored, attempting to receive one...", call);
        PStopwatch stopwatch;
        stopwatch.Start();
        // Each receive waits for the time left and returns early only with a
        // packet (kept or not), so this loop never spins.  Without a data
        // port nothing can arrive: a receive would return at once, again and
        // again, until the time-out.
        for (bool first = true;; first = false) {
            // The data port is checked before every receive, so losing it reports no response
            // rather than a time-out.
            if (!m_DataPort) return FailNoResponse(call);
            // The first pass waits the full time-out; later passes wait only what is left. For
            // example, with 500 ms, a first receive that returns after 120 ms with a packet that
            // is not kept leaves about 380 ms for the next.
            const uint32_t remaining = first ? timeoutMs : stopwatch.RemainingMs(timeoutMs);
            // A timeout of 0 still makes one zero-wait receive, a single poll, before this ends
            // the loop on the next pass.
            if (!first && remaining == 0) break;
            uint32_t receiveStatus = QRX_READ_NOTHING;
            ReceiveByteProtocolCommandPacket(&receiveStatus, remaining);
            // A cancelled read, or any packet now stored, ends the wait at once.
            if (receiveStatus == QRX_READ_CANCELLED || !m_OutOfBandStorage.empty()) break;
            if (remaining == 0) break;
        }
        // After the loop, a missing port is reported as no response; otherwise an empty store
        // means the wait timed out.
        if (m_OutOfBandStorage.empty()) {
            if (!m_DataPort) return FailNoResponse(call);
            return FailVendorIoctl(call, "Timed out waiting for an out-of-band command packet!", ERR_TIMEOUT,
                                   "Timeout.");
        }
    }

    const ByteProtocolPacket& packet = *m_OutOfBandStorage.front();
    // Data beyond kMaxOutOfBandDataSize is dropped, and DataLength reports the clamped length, not
    // the packet's.
    const uint32_t length = std::min(packet.DataLength(), kMaxOutOfBandDataSize);
    command->CommandIdentifier = packet.Command;
    command->DataLength = length;
    // The copy is skipped for an empty packet.
    if (length != 0) std::memcpy(command->Data, packet.Data.Data(), length);
    // The packet is removed only after its fields are copied, because packet refers to it in
    // storage.
    RemoveOldestOutOfBandPacket();
    return SucceedVendorIoctl(call, ioctlID, [&] {
        return std::vector<PString>{
            PString::Printf("Command identifier = 0x%04X DataLength = %u", command->CommandIdentifier, length)};
    });
}
