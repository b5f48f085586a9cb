// The KV301/KV302 application firmware and serial boot loader, and their pty.
#include "sim/legacy/sim_legacy_adapter.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include "sim/sim_firmware_image.h"
#include "sim/sim_model.h"
#include "sim/sim_pty_link.h"
#include "wire/legacy_boot_loader_constants.h"

namespace kvsim {

namespace {

using namespace kvlegacy;

constexpr uint64_t kNsPerMs = 1000000;
// Room for every reply the host can have asked for at once, and far more.
constexpr size_t kLineBufferBytes = 1 << 16;
// A text line longer than this keeps its first 128 characters; the rest is dropped until the
// terminator.
constexpr size_t kMaxTextCommand = 128;
constexpr const char* kDefaultVersion = "1.08 (sim)";
constexpr char kTextEnd = '\r';

// Drops the last character of a command constant so it compares with a received line, which is
// collected without its kTextEnd.
std::string_view WithoutEnd(std::string_view text)
{
    return text.substr(0, text.size() - 1);
}

}  // namespace

// The list is built once, on the first call.
const std::vector<SimLegacyModel>& SimLegacyModels()
{
    static const std::vector<SimLegacyModel> models = {
        {"kv301", "KV301 serial interface", "KV301 on a serial port: application firmware and serial boot loader"},
        {"kv302", "KV302 serial interface", "KV302 on a serial port: application firmware and serial boot loader"},
    };
    return models;
}

const SimLegacyModel* FindSimLegacyModel(const std::string& name)
{
    return FindSimModelNamed(SimLegacyModels(), name);
}

// Both byte lines are paced at the configured baud. The random source is seeded from the fault
// seed, so a given seed repeats the same fault rolls. Saved state restores the image and version,
// and a stored "1" forces a start in the boot loader.
SimLegacyAdapter::SimLegacyAdapter(const SimLegacyModel& model, SimLegacyOptions options, OutputFn output)
    : m_Model(model),
      m_Options(std::move(options)),
      m_Output(std::move(output)),
      m_In(kLineBufferBytes, m_Options.baud),
      m_Out(kLineBufferBytes, m_Options.baud),
      m_Random(m_Options.faults.seed),
      m_Version(kDefaultVersion)
{
    bool inBootLoader = m_Options.startInBootLoader;
    if (const auto& state = m_Options.state) {
        if (auto image = state->Get(kStateImage)) {
            m_Image.assign(image->begin(), image->end());
        }
        if (auto version = state->Get(kStateVersion)) {
            m_Version = *version;
        }
        inBootLoader = inBootLoader || state->Get(kStateInBootLoader).value_or("0") == "1";
    }
    m_Mode = inBootLoader ? Mode::kBootLoader : Mode::kApplication;
}

void SimLegacyAdapter::Log(const std::string& line) const
{
    if (m_Options.log) {
        m_Options.log(m_Model.name + ": " + line);
    }
}

bool SimLegacyAdapter::Roll(SimFault fault)
{
    const double rate = m_Options.faults.Rate(fault);
    // A zero rate returns before drawing a number, so a disabled fault does not shift the sequence
    // the other faults see.
    return rate > 0.0 && m_Random.NextUnit() < rate;
}

void SimLegacyAdapter::Feed(std::span<const uint8_t> bytes, uint64_t nowNs)
{
    // Bytes are only queued here; Advance hands each to Arrived once its arrival time has passed.
    m_In.Write(bytes, nowNs);
}

// Hands over input bytes whose time has come, ends a restart that is due, and passes output bytes
// that have arrived to the output callback. It returns the next time worth waking for, or 0 when
// nothing is pending.
uint64_t SimLegacyAdapter::Advance(uint64_t nowNs)
{
    m_In.DeliverArrived(nowNs, [this](uint8_t byte, uint64_t atNs) { Arrived(byte, atNs); });
    // A restart can end here even when no byte arrives to end it in Arrived.
    if (m_Mode == Mode::kRestarting && nowNs >= m_RestartDoneNs) {
        m_Mode = m_RestartInto;
    }
    std::vector<uint8_t> due;
    m_Out.DeliverArrived(nowNs, [&due](uint8_t byte, uint64_t) { due.push_back(byte); });
    if (!due.empty()) {
        m_Stats.bytesOut += due.size();
        if (m_Output) {
            m_Output(due);
        }
    }
    // The owner need not wake for every byte: each is handled at its own
    // arrival time whenever it is delivered, and a request's reply is timed
    // from its last byte, so waking when the last byte on each side has
    // arrived (the host reads a reply whole anyway) changes no timing.
    uint64_t next = 0;
    // Takes the smallest nonzero of the three times. For example, input 0, output 5,000,000 and
    // restart 3,000,000 give 3,000,000.
    for (uint64_t t : {m_In.LastArrivalNs(), m_Out.LastArrivalNs(), Restarting() ? m_RestartDoneNs : uint64_t{0}}) {
        if (t != 0 && (next == 0 || t < next)) {
            next = t;
        }
    }
    return next;
}

void SimLegacyAdapter::Arrived(uint8_t byte, uint64_t atNs)
{
    ++m_Stats.bytesIn;
    // A byte timed after the restart ends finishes the restart itself, even before Advance has
    // noticed.
    if (m_Mode == Mode::kRestarting) {
        if (atNs < m_RestartDoneNs) {
            return;  // nobody listens while the device restarts
        }
        m_Mode = m_RestartInto;
    }
    if (m_Mode == Mode::kApplication) {
        TextByte(byte, atNs);
    } else if (m_Frames.Take(byte)) {
        Request(m_Frames.Request(), atNs);
    }
}

void SimLegacyAdapter::TextByte(uint8_t byte, uint64_t atNs)
{
    const char c = static_cast<char>(byte);
    if (c != kTextEnd) {
        if (m_Text.size() < kMaxTextCommand) {
            m_Text.push_back(c);
        }
        return;
    }
    std::string line;
    line.swap(m_Text);
    // A line feed left over from an earlier line ending belongs to no command.
    line.erase(0, line.find_first_not_of('\n') == std::string::npos ? line.size() : line.find_first_not_of('\n'));
    // A silent fault consumes the line and sends nothing back.
    if (Roll(SimFault::kSilent)) {
        return;
    }
    std::string reply;
    if (line == WithoutEnd(kIdentify)) {
        ++m_Stats.identifyAnswered;
        reply = line + "\r\n" + m_Model.identity + ", firmware " + m_Version + "\r\n>";
    } else if (line == WithoutEnd(kEnterBootLoader)) {
        ++m_Stats.bootLoaderEntries;
        // Entering the boot loader restarts the probe timing, so the next intact probe is timed
        // from this line.
        m_Stats.kvblFedNs = atNs;
        m_Stats.firstProbeAfterKvblNs = 0;
        Log("restarting into the boot loader");
        // Only the echo goes out, with no prompt, before the restart.
        Send(std::vector<uint8_t>(line.begin(), line.end()), atNs);
        Restart(Mode::kBootLoader, atNs);
        return;
    } else {
        reply = line + "\r\nERROR\r\n>";
    }
    Send(std::vector<uint8_t>(reply.begin(), reply.end()), atNs);
}

// A restart discards partial text, the frame parser's state and any upload, and Arrived ignores
// bytes until m_RestartDoneNs. For example, restartMs 500 gives 500,000,000 ns.
void SimLegacyAdapter::Restart(Mode into, uint64_t atNs)
{
    m_Mode = Mode::kRestarting;
    m_RestartInto = into;
    m_RestartDoneNs = atNs + uint64_t{m_Options.restartMs} * kNsPerMs;
    m_Text.clear();
    m_Frames.Reset();
    m_Started = false;
    m_Upload.clear();
}

void SimLegacyAdapter::Request(const SimLegacyRequest& received, uint64_t atNs)
{
    ++m_Stats.framesReceived;
    if (Roll(SimFault::kSilent)) {
        return;
    }
    SimLegacyRequest request = received;
    // A corrupt-input fault makes Handle treat the frame as damaged and refuse it.
    if (Roll(SimFault::kCorruptIn)) {
        request.intact = false;
    }
    // Only the first intact probe after entering the boot loader is recorded.
    if (request.intact && request.command == kProbe && m_Stats.kvblFedNs != 0 && m_Stats.firstProbeAfterKvblNs == 0) {
        m_Stats.firstProbeAfterKvblNs = atNs;
    }
    bool powerLost = false;
    uint8_t replyCommand = Handle(request, powerLost);
    // The reply is never sent; the device comes back in the boot loader after the restart time.
    if (powerLost) {
        ++m_Stats.resets;
        Log("power lost after chunk " + std::to_string(m_Stats.chunks));
        // Back in the boot loader, as an unfinished upload leaves it.
        Restart(Mode::kBootLoader, atNs);
        return;
    }
    // Only real refusals are counted; a NAK fault turns a success into a failure without counting
    // it.
    if (replyCommand & kFailureBit) {
        ++m_Stats.framesRefused;
    } else if (Roll(SimFault::kNak)) {
        replyCommand |= kFailureBit;
    }
    if (Roll(SimFault::kDrop)) {
        return;
    }
    uint64_t sendAt = atNs;
    if (Roll(SimFault::kDelay)) {
        sendAt += uint64_t{m_Options.faults.delayMs} * kNsPerMs;
    }
    Reply(replyCommand, sendAt);
    // The restart starts at the reply's send time, and the reply already written to m_Out still
    // goes out during the restart.
    if (request.intact && request.command == kFinish && !(replyCommand & kFailureBit)) {
        // The new firmware starts; the reply already on the line still goes out.
        Restart(Mode::kApplication, sendAt);
    }
}

uint8_t SimLegacyAdapter::Handle(const SimLegacyRequest& request, bool& powerLost)
{
    // A reply repeats the command bits with the reply bit set; a refusal adds the failure bit.
    const uint8_t reply = kReplyBit | (request.command & kCommandMask);
    const uint8_t refused = reply | kFailureBit;
    if (!request.intact) {
        return refused;
    }
    const std::vector<uint8_t>& data = request.data;
    switch (request.command) {
    case kProbe:
        ++m_Stats.probes;
        return data.empty() ? reply : refused;
    case kStartUpload: {
        if (data.size() != kStartDataSize || data[3] != kStartMarker) {
            return refused;
        }
        // The total is three bytes, little-endian. For example, {0x00, 0x10, 0x00, marker} gives
        // 4096.
        const uint32_t total = data[0] | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16);
        if (total == 0) {
            return refused;
        }
        ++m_Stats.starts;
        m_Stats.lastStartTotal = total;
        m_Started = true;
        m_Expected = total;
        m_NextChunk = 0;
        m_Upload.clear();
        m_Upload.reserve(total);
        // The stored flag means a device that loses power during the upload comes back in the boot
        // loader.
        if (m_Options.state) {
            m_Options.state->Set(kStateInBootLoader, "1");
        }
        return reply;
    }
    case kChunk: {
        if (!m_Started || data.size() < kChunkNumberSize + 1 || data.size() > kChunkNumberSize + kMaxChunkData) {
            return refused;
        }
        // The chunk number is big-endian and must be the next one expected, so a repeated or
        // skipped chunk is refused. A chunk that would overrun the announced total is refused as
        // well.
        const uint16_t number = static_cast<uint16_t>((data[0] << 8) | data[1]);
        const size_t n = data.size() - kChunkNumberSize;
        if (number != m_NextChunk || m_Upload.size() + n > m_Expected) {
            return refused;
        }
        m_Upload.insert(m_Upload.end(), data.begin() + kChunkNumberSize, data.end());
        ++m_NextChunk;
        ++m_Stats.chunks;
        m_Stats.chunkSizes.push_back(n);
        // The power-loss fault fires at most once, after the configured chunk count.
        if (m_Options.faults.resetAfterPackets != 0 && !m_ResetDone &&
            m_Stats.chunks == m_Options.faults.resetAfterPackets) {
            m_ResetDone = true;
            powerLost = true;
        }
        return reply;
    }
    case kFinish: {
        ++m_Stats.finishes;
        // A finish needs empty data, a started upload, exactly the announced byte count and an
        // image that verifies.
        if (!data.empty() || !m_Started || m_Upload.size() != m_Expected || !ImageVerifies()) {
            return refused;
        }
        ++m_Stats.goodFinishes;
        m_Image = m_Upload;
        const char* version = reinterpret_cast<const char*>(m_Image.data() + kHeaderVersionOffset);
        // The version is read from the image header, up to kHeaderVersionSize characters or the
        // first NUL.
        m_Version.assign(version, strnlen(version, kHeaderVersionSize));
        m_Started = false;
        Persist();
        Log("image kept, version " + m_Version);
        return reply;
    }
    default:
        return refused;
    }
}

bool SimLegacyAdapter::ImageVerifies() const
{
    static constexpr char kMagic[4] = {'E', 'H', 'X', 'F'};
    constexpr uint8_t kFormat = 1;
    // The header fields are checked first; CheckSimFirmwareImage then checks everything after the
    // header.
    if (m_Upload.size() < kHeaderSize || !std::equal(kMagic, kMagic + 4, m_Upload.begin()) || m_Upload[4] != kFormat) {
        return false;
    }
    return CheckSimFirmwareImage(std::span<const uint8_t>(m_Upload).subspan(kHeaderSize), nullptr) ==
           SimImageCheck::kOk;
}

void SimLegacyAdapter::Persist()
{
    if (!m_Options.state) {
        return;
    }
    // Persist also clears the boot-loader flag, so the next start runs the application.
    m_Options.state->Set(kStateImage, std::string(m_Image.begin(), m_Image.end()));
    m_Options.state->Set(kStateVersion, m_Version);
    m_Options.state->Set(kStateInBootLoader, "0");
}

void SimLegacyAdapter::Reply(uint8_t command, uint64_t atNs)
{
    // Replies carry no data. A corrupt-output fault flips one bit after the sync bytes, and a
    // short fault cuts the frame to fewer bytes.
    std::vector<uint8_t> frame = BuildSimLegacyFrame(command, nullptr, 0);
    if (Roll(SimFault::kCorruptOut)) {
        const size_t at = kSyncSize + m_Random.Below(static_cast<uint32_t>(frame.size() - kSyncSize - 1));
        frame[at] ^= static_cast<uint8_t>(1u << m_Random.Below(8));
    }
    if (Roll(SimFault::kShort)) {
        frame.resize(1 + m_Random.Below(static_cast<uint32_t>(frame.size() - 1)));
    }
    Send(frame, atNs);
}

void SimLegacyAdapter::Send(const std::vector<uint8_t>& bytes, uint64_t atNs)
{
    m_Out.Write(bytes, atNs);
}

// ---- on a pty ---------------------------------------------------------------

struct SimLegacyAdapterOnPty::Impl {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    SimPtyLink pty;
    std::unique_ptr<SimLegacyAdapter> adapter;
    std::thread pacer;

    // Nanoseconds of the steady clock since its epoch, the same scale Pace converts back into a
    // wake-up time.
    static uint64_t NowNs()
    {
        using namespace std::chrono;
        return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
    }

    void Pace()
    {
        // The mutex is held except while waiting, so Feed from the pty callback and Advance never
        // run at once.
        std::unique_lock lock(mutex);
        while (!stopping) {
            const uint64_t next = adapter->Advance(NowNs());
            if (next == 0) {
                // With nothing pending, only a notify from the pty callback or the destructor
                // wakes the pacer.
                wake.wait(lock);
            } else {
                const auto at = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next));
                wake.wait_until(lock, at);
            }
        }
    }
};

SimLegacyAdapterOnPty::SimLegacyAdapterOnPty() : m_Impl(std::make_unique<Impl>()) {}

SimLegacyAdapterOnPty::~SimLegacyAdapterOnPty()
{
    // The pty is stopped first so that no callback feeds the adapter while the pacer shuts down.
    m_Impl->pty.Stop();
    {
        std::lock_guard lock(m_Impl->mutex);
        m_Impl->stopping = true;
    }
    m_Impl->wake.notify_all();
    if (m_Impl->pacer.joinable()) {
        m_Impl->pacer.join();
    }
}

std::unique_lock<std::mutex> SimLegacyAdapterOnPty::Lock()
{
    // Callers hold this lock while they use Adapter(), because the pacer thread runs Advance under
    // the same mutex.
    return std::unique_lock(m_Impl->mutex);
}

SimLegacyAdapter& SimLegacyAdapterOnPty::Adapter()
{
    return *m_Impl->adapter;
}

const std::string& SimLegacyAdapterOnPty::Link() const
{
    return m_Impl->pty.Link();
}

const std::string& SimLegacyAdapterOnPty::SlavePath() const
{
    return m_Impl->pty.SlavePath();
}

std::unique_ptr<SimLegacyAdapterOnPty> SimLegacyAdapterOnPty::Start(const std::string& link,
                                                                    const SimLegacyModel& model,
                                                                    SimLegacyOptions options, std::string& error)
{
    // The lambdas below capture impl by reference, which holds because Impl lives in its own heap
    // allocation that does not move with served.
    std::unique_ptr<SimLegacyAdapterOnPty> served(new SimLegacyAdapterOnPty());
    Impl& impl = *served->m_Impl;
    if (!impl.pty.Open(link, error)) {
        return nullptr;
    }
    // The output callback runs from Advance, under the mutex, on the pacer thread.
    impl.adapter = std::make_unique<SimLegacyAdapter>(model, std::move(options), [&impl](std::span<const uint8_t> b) {
        impl.pty.Write(b);
    });
    // The adapter exists before the pacer starts and before the pty delivers bytes, because both
    // use it at once.
    impl.pacer = std::thread([&impl] { impl.Pace(); });
    impl.pty.Start([&impl](std::span<const uint8_t> bytes) {
        {
            std::lock_guard lock(impl.mutex);
            impl.adapter->Feed(bytes, Impl::NowNs());
        }
        impl.wake.notify_all();
    });
    return served;
}

}  // namespace kvsim
