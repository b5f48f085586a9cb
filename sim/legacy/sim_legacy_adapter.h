// The older KV301/KV302 devices on a serial line: the application firmware,
// which answers the identify text "KVI\r" and restarts into its boot loader
// on "KVBL\r", and the boot loader, which takes an ".ehx" file in framed
// requests (probe, start, chunks, finish), checks everything it gets and
// keeps the image when the finish finds it sound.
//
// The line is modelled: bytes from the host arrive one byte time apart at
// the chosen baud rate (10 bits a byte), a request is acted on only once its
// last byte could have arrived, and replies leave at the same pace.  The
// adapter reads no clock: its owner feeds it bytes with their time and asks
// for what is due (SimLegacyAdapterOnPty does so on a pty).  Not thread-safe
// on its own; the pty runner serialises on its lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "sim/legacy/sim_legacy_frames.h"
#include "sim/peripherals/sim_serial_line.h"
#include "sim/sim_faults.h"
#include "sim/sim_state.h"

namespace kvsim {

struct SimLegacyModel {
    std::string name;         // `--model NAME`, `--simulate=NAME`
    std::string identity;     // what "KVI" answers before the version
    std::string description;  // for --list-models
};

const std::vector<SimLegacyModel>& SimLegacyModels();
// Case-insensitive; null when unknown.
const SimLegacyModel* FindSimLegacyModel(const std::string& name);

struct SimLegacyOptions {
    uint32_t baud = SimSerialLine::kDefaultBaud;
    bool startInBootLoader = false;
    // "KVBL" to a listening boot loader; the host waits 666 ms before it
    // probes, so a probe much sooner than that finds nobody.
    uint32_t restartMs = 500;
    SimFaultConfig faults;
    std::shared_ptr<SimStateStore> state;  // image, version, an unfinished upload
    std::function<void(const std::string&)> log;
};

struct SimLegacyStats {
    uint64_t identifyAnswered = 0;
    uint64_t bootLoaderEntries = 0;  // "KVBL" obeyed
    uint64_t framesReceived = 0;
    uint64_t framesRefused = 0;      // bad CRC or length, out of order, too big...
    uint64_t probes = 0;
    uint64_t starts = 0;
    uint64_t chunks = 0;             // accepted
    uint64_t finishes = 0;           // received, good or not
    uint64_t goodFinishes = 0;
    uint64_t resets = 0;             // power lost (reset-after)
    uint64_t bytesIn = 0;            // line bytes received
    uint64_t bytesOut = 0;           // line bytes sent
    uint32_t lastStartTotal = 0;     // the byte count of the last start accepted
    uint64_t kvblFedNs = 0;          // when the last "KVBL" reached the adapter
    uint64_t firstProbeAfterKvblNs = 0;  // when the first probe after it did
    std::vector<size_t> chunkSizes;  // data bytes of each accepted chunk
};

class SimLegacyAdapter {
public:
    // Bytes for the host, as they come off the line.
    using OutputFn = std::function<void(std::span<const uint8_t> bytes)>;
    static constexpr size_t kHeaderSize = 128;
    static constexpr size_t kHeaderVersionOffset = 41;
    static constexpr size_t kHeaderVersionSize = 32;
    static constexpr const char* kStateImage = "legacy.image";
    static constexpr const char* kStateVersion = "legacy.version";
    static constexpr const char* kStateInBootLoader = "legacy.boot_loader";

    SimLegacyAdapter(const SimLegacyModel& model, SimLegacyOptions options, OutputFn output);

    // Bytes the host wrote at nowNs (in pieces of any size).
    void Feed(std::span<const uint8_t> bytes, uint64_t nowNs);
    // Acts on everything due by nowNs and hands the bytes that arrived at the
    // host to the output.  Returns when the next thing falls due (0: nothing
    // waits).
    uint64_t Advance(uint64_t nowNs);

    bool InBootLoader() const { return m_Mode == Mode::kBootLoader; }
    bool Restarting() const { return m_Mode == Mode::kRestarting; }
    const SimLegacyStats& Stats() const { return m_Stats; }
    // The image the last good finish kept (the whole file, header included).
    const std::vector<uint8_t>& Image() const { return m_Image; }
    std::string Version() const { return m_Version; }
    uint64_t ByteTimeNs() const { return m_In.ByteTimeNs(); }
    // The faults in force, to be changed mid-run (a device that falls silent).
    SimFaultConfig& Faults() { return m_Options.faults; }

private:
    enum class Mode { kApplication, kRestarting, kBootLoader };

    void Arrived(uint8_t byte, uint64_t atNs);
    void TextByte(uint8_t byte, uint64_t atNs);
    void Request(const SimLegacyRequest& request, uint64_t atNs);
    uint8_t Handle(const SimLegacyRequest& request, bool& resetAfter);
    bool ImageVerifies() const;
    void Restart(Mode into, uint64_t atNs);
    void Send(const std::vector<uint8_t>& bytes, uint64_t atNs);
    void Reply(uint8_t command, uint64_t atNs);
    void Persist();
    bool Roll(SimFault fault);
    void Log(const std::string& line) const;

    SimLegacyModel m_Model;
    SimLegacyOptions m_Options;
    OutputFn m_Output;
    SimSerialLine m_In;
    SimSerialLine m_Out;
    SimRandom m_Random;
    Mode m_Mode = Mode::kApplication;
    uint64_t m_RestartDoneNs = 0;
    Mode m_RestartInto = Mode::kApplication;
    std::string m_Text;  // the text command being received
    SimLegacyFrameReceiver m_Frames;
    // The upload in progress.
    bool m_Started = false;
    uint32_t m_Expected = 0;
    uint16_t m_NextChunk = 0;
    std::vector<uint8_t> m_Upload;
    bool m_ResetDone = false;
    std::vector<uint8_t> m_Image;
    std::string m_Version;
    SimLegacyStats m_Stats;
};

// An adapter on a pseudo-terminal for tests, kvsim and `--simulate`: Start
// makes the pty and its symlink (`link`) and serves the adapter in real time
// until destroyed.
class SimLegacyAdapterOnPty {
public:
    static std::unique_ptr<SimLegacyAdapterOnPty> Start(const std::string& link, const SimLegacyModel& model,
                                                        SimLegacyOptions options, std::string& error);
    ~SimLegacyAdapterOnPty();
    const std::string& Link() const;
    const std::string& SlavePath() const;
    // Runs f(adapter) under the adapter's lock.
    template <class F>
    auto WithAdapter(F&& f)
    {
        auto lock = Lock();
        return f(Adapter());
    }

private:
    SimLegacyAdapterOnPty();
    std::unique_lock<std::mutex> Lock();
    SimLegacyAdapter& Adapter();
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

}  // namespace kvsim
