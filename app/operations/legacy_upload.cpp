#include "app/operations/legacy_upload.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string_view>
#include <vector>

#include "app/operations/translate.h"
#include "dataports/serial_port.h"
#include "device/firmware_file.h"
#include "foundation/pfile.h"
#include "foundation/ptime.h"
#include "wire/crc16.h"
#include "wire/firmware_constants.h"
#include "wire/legacy_boot_loader_constants.h"

using namespace kvlegacy;

namespace {

using Clock = std::chrono::steady_clock;

// The identify text goes out twice, 10 ms apart (a device waking from idle
// may miss the first), and the reply is collected 100 ms later.
constexpr uint32_t kIdentifyRepeatPauseMs = 10;
constexpr uint32_t kIdentifyReplyPauseMs = 100;
constexpr uint32_t kIdentifyReadTimeoutMs = 100;
constexpr uint32_t kLegacyIdentifyReplySize = 64;
// How long the device takes to restart from its firmware into its boot
// loader after "KVBL".
constexpr uint32_t kBootLoaderRestartMs = 666;
// Reply room of each request of the upload (the reply data is not used).
constexpr uint16_t kUploadReplyCapacity = 100;
constexpr size_t kFileHeaderSize = kvfw::kHeaderSize;

uint32_t MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<uint32_t>(left);
}

void DiscardStaleInput(PDataPort& port) {
    const Clock::time_point limit = Clock::now() + std::chrono::milliseconds(kLegacyStaleInputLimitMs);
    uint8_t stale[64];
    uint32_t got = 0;
    while (Clock::now() < limit && port.LoggedRead(stale, sizeof stale, &got, 0) && got > 0) {
    }
}

std::unique_ptr<PDataPortRs232Native> OpenSerial(const PString& name, uint32_t baud) {
    auto port = std::make_unique<PDataPortRs232Native>(0);
    if (!port->OpenPort(name)) return nullptr;
    if (baud != 0 && !port->SetCommParameters(baud, 8, -1, 1, false)) return nullptr;
    return port;
}

bool WriteText(PDataPort& port, std::string_view text) {
    return port.LoggedWrite(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

// A port whose boot loader answers the probe, after switching a running
// application firmware into its boot loader; null when the name leads to no
// boot loader.
std::unique_ptr<PDataPortRs232Native> FindBootLoaderOn(const PString& name, uint32_t baud) {
    std::unique_ptr<PDataPortRs232Native> port = OpenSerial(name, baud);
    if (!port) return nullptr;
    if (SerialReplyNamesKv30x(*port, kLegacyIdentifyReplySize)) {
        WriteText(*port, kEnterBootLoader);
        port.reset();
        SleepMs(kBootLoaderRestartMs);
        port = OpenSerial(name, baud);
        if (!port) return nullptr;
    }
    uint16_t replyLength = kUploadReplyCapacity;
    uint8_t reply[kUploadReplyCapacity];
    if (LegacyExchange(*port, kProbe, nullptr, 0, reply, &replyLength) != kLegacyOk) return nullptr;
    return port;
}

PString ErrorText(const char* format, uint8_t result) {
    return PString::Printf(Tr(format), static_cast<uint32_t>(result));
}

}  // namespace

bool SerialReplyNamesKv30x(PDataPort& port, uint32_t replySize) {
    if (!WriteText(port, kIdentify)) return false;
    SleepMs(kIdentifyRepeatPauseMs);
    WriteText(port, kIdentify);
    SleepMs(kIdentifyReplyPauseMs);
    std::vector<uint8_t> reply(replySize);
    uint32_t received = 0;
    if (!port.LoggedRead(reply.data(), replySize, &received, kIdentifyReadTimeoutMs)) return false;
    // Only the bytes received count: a full buffer has no terminator, and a
    // zero byte is just another character.
    const std::string_view text(reinterpret_cast<const char*>(reply.data()), std::min(received, replySize));
    return text.find(kModelKv301) != std::string_view::npos || text.find(kModelKv302) != std::string_view::npos;
}

bool BuildLegacyFrame(uint8_t command, const uint8_t* data, uint16_t dataLength, uint8_t* out, uint16_t* length) {
    if (dataLength > 0 && !data) return false;
    std::vector<uint8_t> body;
    body.reserve(kBodyHeaderSize + dataLength + kCrcSize);
    body.push_back(command);
    body.push_back(static_cast<uint8_t>(dataLength >> 8));
    body.push_back(static_cast<uint8_t>(dataLength));
    body.insert(body.end(), data, data + dataLength);
    const uint16_t crc = CalculateCrc16(body.data(), body.size());
    body.push_back(static_cast<uint8_t>(crc >> 8));
    body.push_back(static_cast<uint8_t>(crc));
    // Counted in size_t: data length + 8 + escapes can pass 65535.
    const size_t escapes = static_cast<size_t>(std::count_if(body.begin(), body.end(), NeedsEscape));
    const size_t frameLength = static_cast<size_t>(dataLength) + kFrameOverhead + escapes;
    if (frameLength > *length) return false;
    size_t at = 0;
    out[at++] = kSync;
    out[at++] = kSync;
    for (uint8_t byte : body) {
        if (NeedsEscape(byte)) out[at++] = kEscape;
        out[at++] = byte;
    }
    out[at++] = kEnd;
    *length = static_cast<uint16_t>(at);
    return true;
}

bool LegacyReplyReceiver::Take(uint8_t byte) {
    if (Done()) return true;
    m_Buffer[m_Count++] = byte;
    if (m_Escaped) {
        m_Escaped = false;
    } else if (byte == kEnd) {
        m_Ended = true;
    } else if (byte == kEscape) {
        m_Escaped = true;
    }
    return Done();
}

uint8_t LegacyReplyReceiver::Judge(uint8_t command, uint8_t* reply, uint16_t* replyLength) {
    const size_t n = m_Count;
    if (n < 4) return kLegacyReplyTooShort;
    if (m_Buffer[0] != kSync || m_Buffer[1] != kSync) return kLegacyBadSync;
    if (!m_Ended) return kLegacyNoEndByte;
    // Unescape bytes 2 .. n-2 in place to the body at the buffer's start.
    size_t m = 0;
    bool escaped = false;
    for (size_t i = kSyncSize; i + 1 < n; ++i) {
        const uint8_t byte = m_Buffer[i];
        if (!escaped && byte == kEscape) {
            escaped = true;
            continue;
        }
        escaped = false;
        m_Buffer[m++] = byte;
    }
    if (m < 1 + kCrcSize) return kLegacyReplyTooShort;
    if (CalculateCrc16(m_Buffer.data(), m) != 0) return kLegacyBadCrc;
    const uint8_t replyCommand = m_Buffer[0];
    if (replyCommand & kFailureBit) return kLegacyDeviceFailure;
    if (!(replyCommand & kReplyBit)) return kLegacyNotAReply;
    if ((replyCommand & kCommandMask) != command) return kLegacyOtherCommand;
    const size_t bodyLength = m - kCrcSize;
    const size_t copied = std::min<size_t>(bodyLength, reply ? *replyLength : 0);
    if (copied > 0) std::copy_n(m_Buffer.begin(), copied, reply);
    *replyLength = static_cast<uint16_t>(copied);
    return kLegacyOk;
}

uint8_t LegacyExchange(PDataPort& port, uint8_t command, const uint8_t* data, uint16_t dataLength, uint8_t* reply,
                       uint16_t* replyLength) {
    // Room for every body byte escaped.
    std::vector<uint8_t> frame(2 * (kBodyHeaderSize + static_cast<size_t>(dataLength) + kCrcSize) + kSyncSize + 1);
    uint16_t frameLength = static_cast<uint16_t>(std::min<size_t>(frame.size(), 0xFFFF));
    const uint16_t capacity = *replyLength;
    *replyLength = 0;
    if (!BuildLegacyFrame(command, data, dataLength, frame.data(), &frameLength)) return kLegacyNoReply;
    DiscardStaleInput(port);
    if (!port.LoggedWrite(frame.data(), frameLength)) return kLegacyNoReply;

    LegacyReplyReceiver receiver;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kLegacyReplyTimeoutMs);
    for (;;) {
        const uint32_t left = MsLeft(deadline);
        if (left == 0 || port.IsPeerLost()) return kLegacyNoReply;
        // Waiting in the read rather than polling keeps the processor free
        // for the peer; the read still returns with the first byte.
        uint8_t byte = 0;
        uint32_t got = 0;
        // A failed read (not a quiet one) means the port is gone.
        if (!port.LoggedRead(&byte, 1, &got, left)) return kLegacyNoReply;
        if (got == 1 && receiver.Take(byte)) break;
    }
    *replyLength = capacity;
    return receiver.Judge(command, reply, replyLength);
}

bool UploadLegacyFirmware(PFile& file, const LegacyUploadOptions& options, const ProgressFn& progress,
                          LegacyUploadOutcome* outcome) {
    LegacyUploadOutcome local;
    LegacyUploadOutcome& out = outcome ? *outcome : local;
    out = {};
    auto fail = [&](const PString& text) {
        out.result = text;
        return false;
    };
    if (progress && !progress(0.0)) return fail(Tr("User cancelled."));

    uint8_t header[kFileHeaderSize];
    uint32_t got = 0;
    if (file.Read(header, sizeof header, &got) != PFILE_OK || got < sizeof header)
        return fail(Tr("Failed to read firmware file header."));
    int64_t size = 0;
    // Past kMaxUploadSize the chunk numbers and the start count would wrap
    // and the device would keep a wrong image.
    if (ParseFirmwareFileHeader(header, got, nullptr) != FirmwareHeaderCheck::Ok || file.GetSize(&size) != PFILE_OK ||
        size < static_cast<int64_t>(kFileHeaderSize) || static_cast<uint64_t>(size) > kMaxUploadSize)
        return fail(Tr("Firmware file is invalid or not supported."));

    std::unique_ptr<PDataPortRs232Native> port;
    if (!options.onlyPort.IsEmpty()) {
        port = FindBootLoaderOn(options.onlyPort, options.baud);
        if (port) out.port = options.onlyPort;
    } else {
        bool first = true;
        for (const PString& name : ListSerialPortsForSearch(options.ports)) {
            // A port that does not answer costs a second or more: between
            // ports the search can be cancelled (and a progress dialog kept
            // alive).  The first was asked about already.
            if (!first && progress && !progress(0.0)) return fail(Tr("User cancelled."));
            first = false;
            port = FindBootLoaderOn(name, options.baud);
            if (port) {
                out.port = name;
                break;
            }
        }
    }
    if (!port) return fail(Tr("Failed to open device."));
    if (options.onBootLoaderFound) options.onBootLoaderFound(out.port);

    if (file.Seek(0, PFILE_SEEK_SET) != PFILE_OK) return fail(Tr("Failed to read firmware file header."));
    const uint32_t total = static_cast<uint32_t>(size);
    const uint8_t start[kStartDataSize] = {static_cast<uint8_t>(total), static_cast<uint8_t>(total >> 8),
                                           static_cast<uint8_t>(total >> 16), kStartMarker};
    uint8_t reply[kUploadReplyCapacity];
    uint16_t replyLength = kUploadReplyCapacity;
    uint8_t result = LegacyExchange(*port, kStartUpload, start, sizeof start, reply, &replyLength);
    if (result != kLegacyOk) return fail(ErrorText("Failed to start upload. Error: 0x%08X", result));

    uint32_t remaining = total;
    uint16_t chunkNumber = 0;
    uint8_t chunk[kChunkNumberSize + kMaxChunkData];
    while (remaining > 0) {
        const uint32_t n = std::min<uint32_t>(remaining, kMaxChunkData);
        got = 0;
        // A file that shrank or failed to read would otherwise be padded out
        // with stale bytes, or never end.
        if (file.Read(chunk + kChunkNumberSize, n, &got) != PFILE_OK || got != n)
            return fail(Tr("Failed to read firmware file data."));
        chunk[0] = static_cast<uint8_t>(chunkNumber >> 8);
        chunk[1] = static_cast<uint8_t>(chunkNumber);
        ++chunkNumber;
        replyLength = kUploadReplyCapacity;
        result = LegacyExchange(*port, kChunk, chunk, static_cast<uint16_t>(kChunkNumberSize + n), reply,
                                &replyLength);
        if (result != kLegacyOk) return fail(ErrorText("Failed to send chunk. Error: 0x%08X", result));
        remaining -= got;
        if (progress && !progress(static_cast<double>(total - remaining) / total)) return fail(Tr("User cancelled."));
    }
    // The device restarts into the new firmware on a good finish and may not
    // get its reply out: only a reply that reports a failure counts.
    replyLength = kUploadReplyCapacity;
    result = LegacyExchange(*port, kFinish, nullptr, 0, reply, &replyLength);
    if (result == kLegacyDeviceFailure) return fail(ErrorText("Failed to finish upload. Error: 0x%08X", result));
    out.result = Tr("Success");
    return true;
}

LegacyUploadFileResult UploadLegacyFirmwareFile(const PString& path, const LegacyUploadOptions& options,
                                                OutputSink& output, const ProgressFn& progress) {
    LegacyUploadFileResult outcome;
    PFileStdio file;
    errno = 0;
    const PFileStatus status = file.Open(path, PFILE_ACCESS_READ, PFILE_OPEN_EXISTING);
    if (status != PFILE_OK) {
        outcome.result = FirmwareFileOpenFailureMessage(status, path, errno);
        output.AppendOutput(outcome.result);
        return outcome;
    }
    outcome.fileOpened = true;
    output.AppendOutput(PString::Printf(Tr("Starting legacy firmware upload using file: %s"), path));
    LegacyUploadOptions reporting = options;
    reporting.onBootLoaderFound = [&](const PString& port) {
        output.AppendOutput(PString::Printf(Tr("Legacy boot loader found on port: %s"), port));
        if (options.onBootLoaderFound) options.onBootLoaderFound(port);
    };
    const auto start = Clock::now();
    LegacyUploadOutcome upload;
    outcome.ok = UploadLegacyFirmware(file, reporting, progress, &upload);
    outcome.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    outcome.result = upload.result;
    outcome.port = upload.port;
    output.AppendOutput(FlashOutcomeLine(outcome.ok, outcome.seconds, outcome.result));
    return outcome;
}
