// The KVTP8 module behind the Bluetooth peripheral: its boot-loader commands
// as requests of the process's KVTP8 link, whose bytes travel either through
// the peripheral's direct read and write commands or, with a direct
// peripheral port, as KVPIO texts; and the peripheral's Bluetooth task, which
// holds the serial line unless suspended.
#include <algorithm>
#include <chrono>

#include "device/kvtp8/kvtp8_link.h"
#include "device/peripherals_kvpio.h"
#include "device/qrxj2534.h"
#include "wire/peripheral_constants.h"

using namespace kvperiph;

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t kRingCapacity = 256;
constexpr uint32_t kMaxBytesPerRead = 32;
constexpr uint32_t kMaxBytesPerWrite = 8;
constexpr uint32_t kDirectReadProtocolTimeoutMs = 500;
constexpr uint32_t kDirectWriteTimeoutMs = 500;
constexpr uint8_t kLastSequenceNumber = 126;
constexpr size_t kSeparatorLength = 89;

constexpr uint32_t kResultPreset = kKvtp8ResultPeerError;

constexpr uint32_t kBeginTimeoutMs = 500;
constexpr uint8_t kBeginRetries = 3;
// Named for the link: inside the session's members a plain kDownloadTimeoutMs
// would be the device's own 10 s chunk time-out.
constexpr uint32_t kKvtp8DownloadTimeoutMs = 1000;
constexpr uint8_t kKvtp8DownloadRetries = 10;
constexpr uint32_t kEndTimeoutMs = 1000;
constexpr uint8_t kEndRetries = 3;
constexpr uint32_t kModeTimeoutMs = 1000;
constexpr uint8_t kModeRetries = 3;

// KVPIOCFG: the suspend reply is read once after a pause, the resume reply
// at once.
constexpr uint32_t kSuspendPauseMs = 100;
constexpr uint32_t kSuspendReplySize = 128;
constexpr uint32_t kResumeReplySize = 64;
constexpr uint32_t kConfigureReplyTimeoutMs = 100;

// What outlives one KVTP8 command besides the link context itself: the
// session it serves and the sequence counter.  The deadline and the lost
// flag belong to the command running now; the pumps look at them so that a
// command cannot be kept alive by a peer that floods it or a port that fails.
struct Kvtp8Binding {
    QRXJ2534Class* session = nullptr;
    uint8_t sequenceCounter = 1;
    Clock::time_point deadline{};
    bool transportLost = false;
};

Kvtp8Binding& Binding() {
    static Kvtp8Binding binding;
    return binding;
}

bool CommandOver() {
    const Kvtp8Binding& b = Binding();
    return b.transportLost || Clock::now() >= b.deadline;
}

QRXJ2534Class& SessionOf(Kvtp8LinkContext& link) { return *static_cast<QRXJ2534Class*>(link.user); }

// The link's clock: monotonic, so that a change of the wall clock cannot
// stretch or cut a time-out.
uint32_t LinkTimeMs(Kvtp8LinkContext&) {
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
}

void PeripheralKvtp8Internal_ReceivePump(Kvtp8LinkContext& link) {
    QRXJ2534Class& session = SessionOf(link);
    Kvtp8Binding& binding = Binding();
    for (;;) {
        const uint32_t wanted = std::min(link.receiveRing.FreeCount(), kMaxBytesPerRead);
        if (wanted == 0 || CommandOver()) return;
        uint8_t bytes[kMaxBytesPerRead];
        uint32_t count = 0;
        if (PDataPort* port = session.m_DirectPeripheralPort) {
            count = kvpio_host::Receive(*port, bytes, binding.transportLost);
        } else if (!session.Peripheral_Bluetooth_DirectReadRxDataBuffer(session.m_PeripheralAddress, bytes, wanted,
                                                                        count, 0, kDirectReadProtocolTimeoutMs)) {
            count = 0;
            binding.transportLost = !session.IsDataPortOpen();
        }
        if (count == 0) return;
        link.receiveRing.Write(bytes, count);
        link.lastReceiveMs = LinkTimeMs(link);
    }
}

void PeripheralKvtp8Internal_TransmitPump(Kvtp8LinkContext& link) {
    QRXJ2534Class& session = SessionOf(link);
    Kvtp8Binding& binding = Binding();
    for (;;) {
        if (CommandOver()) return;
        uint8_t bytes[kMaxBytesPerWrite];
        const uint32_t count = link.transmitRing.Peek(bytes, kMaxBytesPerWrite);
        if (count == 0) return;
        if (PDataPort* port = session.m_DirectPeripheralPort) {
            // Sent is sent, whatever the adapter's reply says.
            if (!kvpio_host::Transmit(*port, bytes, count, binding.transportLost)) return;
        } else if (!session.Peripheral_Bluetooth_DirectWriteTxData(session.m_PeripheralAddress, bytes, count,
                                                                   kDirectWriteTimeoutMs)) {
            binding.transportLost = !session.IsDataPortOpen();
            return;
        }
        link.transmitRing.Skip(count);
    }
}

void ResetTransport(Kvtp8LinkContext& link) {
    link.transmitRing.Clear();
    link.receiveRing.Clear();
}

void PollTransport(Kvtp8LinkContext& link) {
    PeripheralKvtp8Internal_ReceivePump(link);
    PeripheralKvtp8Internal_TransmitPump(link);
}

bool PeripheralKvtp8Internal_HandleUnsolicitedFrame(Kvtp8LinkContext& link, const Kvtp8FrameRecord& frame) {
    if (frame.command != Kvtp8Command::HOST_TEXT_MESSAGE || frame.payloadLength < 1) return false;
    if (link.user)
        SessionOf(link).ProcessHostMessageText(frame.payload[0], reinterpret_cast<const char*>(frame.payload.data() + 1),
                                               frame.payloadLength - 1u);
    return true;
}

const Kvtp8LinkOps kPeripheralLinkOps = {
    &LinkTimeMs,
    &ResetTransport,
    &PollTransport,
    &PeripheralKvtp8Internal_ReceivePump,
    &PeripheralKvtp8Internal_TransmitPump,
    &PeripheralKvtp8Internal_HandleUnsolicitedFrame,
};

int PeripheralKvtp8_SendCommand_QueuedRequestResultHandler(uint32_t result, const Kvtp8FrameRecord*,
                                                           void* userData1, void* userData2) {
    QRXJ2534Class* session = Binding().session;
    if (session) session->LogMessage("PeripheralKvtp8_SendCommand_QueuedRequestResultHandler() Result: %u", result);
    if (!userData1 || !userData2) return 0;
    if (session) session->LogMessage("PeripheralKvtp8_SendCommand_QueuedRequestResultHandler(): User data was valid");
    *static_cast<uint32_t*>(userData1) = result;
    *static_cast<uint32_t*>(userData2) = 1;
    return 1;
}

uint8_t NextSequenceNumber() {
    uint8_t& counter = Binding().sequenceCounter;
    if (++counter > kLastSequenceNumber) counter = 1;
    return counter;
}

uint64_t CommandBudgetMs(uint32_t timeoutMs, uint8_t retries) {
    return static_cast<uint64_t>(timeoutMs) * (uint64_t{retries} + 1) + QRXJ2534Class::kKvtp8CommandMarginMs;
}

const PString& Kvtp8Separator() {
    static const PString separator(std::u16string(kSeparatorLength, u'#'));
    return separator;
}

}  // namespace

bool QRXJ2534Class::PeripheralKvtp8_SendCommand(uint8_t command, const uint8_t* payload, uint32_t length,
                                                uint32_t timeoutMs, uint8_t retries) {
    LogMessage("%s", Kvtp8Separator());
    LogMessage("PeripheralKvtp8_SendCommand()");
    LogMessageAndIndent("%s", Kvtp8Separator());

    LogMessage("PeripheralKvtp8_InitializeHardwareToPoweredDownState()");
    Kvtp8Binding& binding = Binding();
    Kvtp8LinkContext& link = Kvtp8Link_ProcessContext();
    link = Kvtp8LinkContext{};
    binding.session = this;
    link.user = this;
    link.ops = kPeripheralLinkOps;
    link.receiveRing.Init(kRingCapacity);
    link.transmitRing.Init(kRingCapacity);
    link.pendingRing.Init(kRingCapacity);
    binding.transportLost = false;
    binding.deadline = Clock::now() + std::chrono::milliseconds(CommandBudgetMs(timeoutMs, retries));
    Kvtp8Link_Reset(link);
    Kvtp8Link_Start(link);

    LogMessage("%s", Kvtp8Separator());
    LogMessage("PeripheralKvtp8_SendCommand(): Queueing request...");
    LogMessage("%s", Kvtp8Separator());
    const uint8_t sequence = NextSequenceNumber();
    uint32_t result = kResultPreset;
    uint32_t done = 0;
    // The link takes a one-byte length: a longer payload must be refused
    // here, not cut.
    if (length > kKvtp8MaxPayload ||
        !Kvtp8Link_QueueRequest(link, sequence, command, payload, static_cast<uint8_t>(length), timeoutMs, retries,
                                &PeripheralKvtp8_SendCommand_QueuedRequestResultHandler, &result, &done)) {
        Kvtp8Link_Reset(link);
        LogMessage("%s", Kvtp8Separator());
        LogMessage("PeripheralKvtp8_SendCommand() Failed to queue command!");
        LogMessageAndOutdent("%s", Kvtp8Separator());
        return false;
    }
    LogMessage("%s", Kvtp8Separator());
    LogMessage("PeripheralKvtp8_SendCommand(): Command queued successfully.");
    LogMessage("%s", Kvtp8Separator());

    while (!done) {
        if (CommandOver()) {
            LogMessage(binding.transportLost ? "PeripheralKvtp8_SendCommand() Lost the connection to the peripheral!"
                                             : "PeripheralKvtp8_SendCommand() Gave up waiting for the answer!");
            break;
        }
        LogMessage("PeripheralKvtp8Internal_Worker()");
        PeripheralKvtp8Internal_ReceivePump(link);
        PeripheralKvtp8Internal_TransmitPump(link);
        Kvtp8Link_Poll(link);
        Kvtp8Link_ServiceQueue(link);
        // The engine offers each received frame once, so this repeat of the
        // match cannot make one error report use up a retry per pass.
        Kvtp8Link_MatchResponse(link);
    }
    // A request given up on must not keep pointers to this call's variables.
    if (!done) Kvtp8Link_Reset(link);

    const bool answered = done && result == kKvtp8ResultAnswered;
    LogMessage("%s", Kvtp8Separator());
    LogMessage(answered ? "PeripheralKvtp8_SendCommand() Successful!"
                        : "PeripheralKvtp8_SendCommand() No response or comm/protocol error!");
    LogMessageAndOutdent("%s", Kvtp8Separator());
    return answered;
}

bool QRXJ2534Class::PeripheralKvtp8_SuspendBtTask() {
    if (m_DirectPeripheralPort)
        return kvpio_host::Configure(*m_DirectPeripheralPort, kvpio::kSuspendBtTask, kSuspendPauseMs,
                                     kSuspendReplySize, kConfigureReplyTimeoutMs);
    if (Peripheral_Bluetooth_SetBtTaskState(m_PeripheralAddress, kBtTaskSuspend)) return true;
    LogMessage("PeripheralKvtp8_SuspendBtTask() Failed to suspend Bluetooth RTOS task!");
    return false;
}

bool QRXJ2534Class::PeripheralKvtp8_ResumeBtTask() {
    if (m_DirectPeripheralPort)
        return kvpio_host::Configure(*m_DirectPeripheralPort, kvpio::kResumeBtTask, 0, kResumeReplySize,
                                     kConfigureReplyTimeoutMs);
    if (Peripheral_Bluetooth_SetBtTaskState(m_PeripheralAddress, kBtTaskRun)) return true;
    LogMessage("PeripheralKvtp8_ResumeBtTask() Failed to resume Bluetooth RTOS task!");
    return false;
}

bool QRXJ2534Class::PeripheralKvtp8_BeginFirmwareReflash() {
    LogMessage("PeripheralKvtp8_BeginFirmwareReflash()");
    // The link needs the serial line; a task that did not confirm the
    // suspension may still have let go of it.
    (void)PeripheralKvtp8_SuspendBtTask();
    if (!Peripheral_Bluetooth_FlushRxDataBuffers(m_PeripheralAddress)) {
        LogMessage("PeripheralKvtp8_BeginFirmwareReflash() Failed to flush data buffers!");
        return false;
    }
    LogMessage("PeripheralKvtp8_BeginFirmwareReflash(): Sending BOOTLOADER_BEGIN_FIRMWARE_REFLASH command...");
    if (PeripheralKvtp8_SendCommand(Kvtp8Command::BOOTLOADER_BEGIN_FIRMWARE_REFLASH, nullptr, 0, kBeginTimeoutMs,
                                    kBeginRetries)) {
        LogMessage("PeripheralKvtp8_BeginFirmwareReflash() Successful!");
        return true;
    }
    LogMessage("PeripheralKvtp8_BeginFirmwareReflash() Failed to send command!");
    return false;
}

bool QRXJ2534Class::PeripheralKvtp8_DownloadFirmwareFlashHex(const uint8_t* data, uint32_t DataLength) {
    LogMessage("PeripheralKvtp8_DownloadFirmwareFlashHex()");
    if (DataLength > kKvtp8MaxPayload) {
        LogMessage("PeripheralKvtp8_DownloadFirmwareFlashHex(): ERROR! DataLength too large for KVTP8 communication!");
        return false;
    }
    if (PeripheralKvtp8_SendCommand(Kvtp8Command::BOOTLOADER_DOWNLOAD_FIRMWARE_FLASH_HEX, data, DataLength,
                                    kKvtp8DownloadTimeoutMs, kKvtp8DownloadRetries)) {
        LogMessage("PeripheralKvtp8_DownloadFirmwareFlashHex() Successful!");
        return true;
    }
    LogMessage("PeripheralKvtp8_DownloadFirmwareFlashHex() No response / failed to send");
    return false;
}

bool QRXJ2534Class::PeripheralKvtp8_EndFirmwareReflash() {
    LogMessage("PeripheralKvtp8_EndFirmwareReflash(): Sending BOOTLOADER_END_FIRMWARE_REFLASH command...");
    if (!PeripheralKvtp8_SendCommand(Kvtp8Command::BOOTLOADER_END_FIRMWARE_REFLASH, nullptr, 0, kEndTimeoutMs,
                                     kEndRetries)) {
        LogMessage("PeripheralKvtp8_EndFirmwareReflash() Failed to send command!");
        return false;
    }
    LogMessage("PeripheralKvtp8_EndFirmwareReflash() Command successful!");
    // The new firmware is in; a task that does not come back is for the user
    // to resume (kvhw bt-task resume), not a failed reflash.
    (void)PeripheralKvtp8_ResumeBtTask();
    LogMessage("PeripheralKvtp8_EndFirmwareReflash() Successful!");
    return true;
}

bool QRXJ2534Class::PeripheralKvtp8_EnterBootLoaderMode(uint8_t mode) {
    LogMessage("PeripheralKvtp8_EnterBootLoaderMode(): Sending ENTRE_BOOTLOADER_MODE command...");
    if (PeripheralKvtp8_SendCommand(Kvtp8Command::ENTRE_BOOTLOADER_MODE, &mode, 1, kModeTimeoutMs, kModeRetries)) {
        LogMessage("PeripheralKvtp8_EnterBootLoaderMode() Successful!");
        return true;
    }
    LogMessage("PeripheralKvtp8_EnterBootLoaderMode() Failed to send command!");
    return false;
}

bool QRXJ2534Class::PeripheralKvtp8_ExitBootLoaderMode() {
    LogMessage("PeripheralKvtp8_ExitBootLoaderMode(): Sending EXIT_BOOTLOADER_MODE command...");
    if (PeripheralKvtp8_SendCommand(Kvtp8Command::EXIT_BOOTLOADER_MODE, nullptr, 0, kModeTimeoutMs, kModeRetries)) {
        LogMessage("PeripheralKvtp8_ExitBootLoaderMode() Successful!");
        return true;
    }
    LogMessage("PeripheralKvtp8_ExitBootLoaderMode() Failed to send command!");
    return false;
}
