// kvsim: the simulated device as a process, serving the byte protocol on TCP,
// UDP and pseudo-terminal endpoints until SIGINT or SIGTERM.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/legacy/sim_legacy_adapter.h"
#include "sim/peripherals/sim_serial_adapter.h"
#include "sim/sim_firmware_image.h"
#include "sim/sim_posix.h"
#include "sim/sim_server.h"
#include "sim/vehicle/sim_vehicle_profile.h"

namespace {

// The defaults for --make-ehx when --ehx-type, --ehx-version or --ehx-size are not given; they
// also appear in the help text.
constexpr uint32_t kEhxDefaultType = 0x00010000;  // device firmware, any boot loader
constexpr const char* kEhxDefaultVersion = "4.13.0 (sim)";
constexpr uint32_t kEhxDefaultSize = 65536;
// Larger images than any simulated device's flash are of no use.
constexpr uint64_t kEhxMaxSize = 64u << 20;

// Base 0 lets strtoull accept 0x-prefixed hex, 0-prefixed octal and decimal, so "0x10000" gives
// 65536. An empty text is refused first, because strtoull would stop at once and "" would pass as
// 0. A leading '-' is refused because strtoull would wrap it to a huge value. Trailing characters
// or a value above max also fail, and on any failure value is left unchanged.
bool ParseNumber(const std::string& text, uint64_t max, uint32_t& value)
{
    if (text.empty() || text[0] == '-') {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > max) {
        return false;
    }
    value = static_cast<uint32_t>(v);
    return true;
}

// Builds the simulated firmware image first, then wraps it in a firmware file whose header carries
// the model number, type and version, and writes it to path; it returns the process exit status, 1
// if the write fails and 0 after printing a summary.
int MakeEhx(const std::string& path, const std::string& modelNumber, uint32_t type, const std::string& version,
            uint32_t size)
{
    const std::vector<uint8_t> image = kvsim::BuildSimFirmwareImage(type, version, size);
    const std::vector<uint8_t> file = kvsim::BuildEhxFile(modelNumber, type, version, image);
    std::string error;
    // The byte vector is passed as a string_view over the same bytes.
    if (!kvsim::SimReplaceFile(path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()),
                               error)) {
        std::fprintf(stderr, "kvsim: %s\n", error.c_str());
        return 1;
    }
    std::printf("kvsim: wrote %s (type 0x%08X, version \"%s\", image %u bytes)\n", path.c_str(), type,
                version.c_str(), size);
    return 0;
}

// Well past what a loopback link carries, so a benchmark can find the limit.
constexpr unsigned long kMaxFleetRate = 1000000;

// The format arguments are consumed in order by the placeholders: model name, vehicle name, fleet
// rate, then the firmware type, version, size and minimum size, and last the fault help. A new
// placeholder needs its argument in the matching position.
void PrintUsage(FILE* to)
{
    std::fprintf(to,
                 "Usage: kvsim [options]\n"
                 "Serves a simulated device until interrupted (SIGINT / SIGTERM).\n"
                 "  --tcp [ADDR:]PORT   listen on TCP (ADDR defaults to 127.0.0.1; PORT 0 picks one)\n"
                 "  --udp [ADDR:]PORT   serve on UDP\n"
                 "  --pty LINK          make a pseudo-terminal and a symlink LINK to its slave side\n"
                 "  --model NAME        device model (default: %s); --list-models shows them.  A serial\n"
                 "                      adapter model (kv302-bt) serves its text commands on --pty; an\n"
                 "                      older serial device (kv301, kv302) its firmware and boot loader\n"
                 "  --baud N            (kv301, kv302) the modelled line's speed (default 115200)\n"
                 "  --boot-loader       (kv301, kv302) start in the boot loader\n"
                 "  --faults SPEC       inject faults (below)\n"
                 "  --state FILE        keep the device's persisted state in FILE\n"
                 "  --vehicle NAME      simulated vehicle behind the device (default: %s); --list-vehicles\n"
                 "  --fleet-rate N      samples per second of the fleet logger's data stream (default %u)\n"
                 "  --log FILE          log what is received and sent ('-' for standard error)\n"
                 "  --list-models       list the device models and exit\n"
                 "  --list-vehicles     list the simulated vehicles and exit\n"
                 "  --make-ehx FILE     write a firmware file the simulated boot loaders accept and exit;\n"
                 "                      its image: --ehx-type TYPE (default 0x%08X), --ehx-version TEXT\n"
                 "                      (default \"%s\"), --ehx-size BYTES (default %u, at least %zu);\n"
                 "                      the header's model number is the --model's\n"
                 "  --help              show this text\n"
                 "Endpoint options may be repeated.  Each endpoint's address is printed on\n"
                 "standard output once it is ready.\n\n%s",
                 kvsim::DefaultSimModel().name.c_str(), kvsim::SimBuiltInVehicles().front().name.c_str(),
                 kvsim::SimDeviceConfig{}.fleetSamplesPerSecond, kEhxDefaultType, kEhxDefaultVersion,
                 kEhxDefaultSize, kvsim::kSimImageMinSize, kvsim::SimFaultSpecHelp());
}

// Writes the message and a hint to stderr and returns 2, which callers in main and ServeLegacy
// return as the exit status for every usage error.
int Usage(const char* message)
{
    std::fprintf(stderr, "kvsim: %s\n", message);
    std::fprintf(stderr, "Try 'kvsim --help'.\n");
    return 2;
}

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread; threads created afterwards inherit the
// mask, so these signals stay pending for sigwait on the returned set instead of killing the
// process. SIGHUP ends the wait as well.
sigset_t BlockStopSignals()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    return stopSignals;
}

// An older KV301/KV302 on each --pty until a stop signal.
int ServeLegacy(const kvsim::SimLegacyModel& model, const kvsim::SimServerOptions& options,
                kvsim::SimLegacyOptions legacy, const std::string& statePath, const std::string& logPath)
{
    std::string error;
    // Every endpoint is checked before anything starts, so a single TCP or UDP endpoint rejects
    // the whole run with status 2.
    for (const kvsim::SimEndpoint& e : options.endpoints) {
        if (e.kind != kvsim::SimEndpoint::Kind::kPty) {
            return Usage(("model " + model.name + " is a serial device: serve it with --pty").c_str());
        }
    }
    // The legacy device gets the same fault settings that --faults put into the device options.
    legacy.faults = options.device.faults;
    if (!statePath.empty()) {
        legacy.state = std::make_shared<kvsim::SimStateStore>();
        // The state file is loaded and the model name is recorded in it; unlike the main path, no
        // boot count is kept here.
        if (!legacy.state->Load(statePath, error)) {
            std::fprintf(stderr, "kvsim: %s\n", error.c_str());
            return 1;
        }
        legacy.state->Set("model", model.name);
    }
    std::shared_ptr<kvsim::SimTrafficLog> log;
    if (!logPath.empty()) {
        log = kvsim::SimTrafficLog::Open(logPath, error);
        if (!log) {
            std::fprintf(stderr, "kvsim: %s\n", error.c_str());
            return 1;
        }
        // The log sink tags its entries with the model name.
        legacy.log = kvsim::SimTrafficLog::Sink(log, model.name);
    }
    // The stop signals are blocked before any adapter is started, so the adapters inherit the
    // mask.
    sigset_t stopSignals = BlockStopSignals();
    std::vector<std::unique_ptr<kvsim::SimLegacyAdapterOnPty>> served;
    for (const kvsim::SimEndpoint& e : options.endpoints) {
        auto adapter = kvsim::SimLegacyAdapterOnPty::Start(e.ptyLink, model, legacy, error);
        // If one pseudo-terminal fails, the adapters already started are released when the vector
        // goes out of scope on return.
        if (!adapter) {
            std::fprintf(stderr, "kvsim: %s\n", error.c_str());
            return 1;
        }
        std::printf("kvsim: pty %s -> %s (model %s, %u baud%s)\n", adapter->Link().c_str(),
                    adapter->SlavePath().c_str(), model.name.c_str(), legacy.baud,
                    legacy.startInBootLoader ? ", boot loader" : "");
        served.push_back(std::move(adapter));
    }
    // Flushing makes the ready lines visible at once to a process reading stdout through a pipe,
    // rather than when the buffer fills.
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stopSignals, &signal);
    // The adapters are destroyed before the state is saved.
    served.clear();
    if (legacy.state && !legacy.state->Save(error)) {
        std::fprintf(stderr, "kvsim: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    kvsim::SimServerOptions options;
    std::string logPath, statePath, adapterModel, legacyModel;
    kvsim::SimLegacyOptions legacy;
    std::string error;
    std::string ehxPath, ehxVersion = kEhxDefaultVersion;
    uint32_t ehxType = kEhxDefaultType, ehxSize = kEhxDefaultSize;
    // Options are processed strictly left to right; the first bad option ends the run with status
    // 2, and --help or a --list option ends it with status 0.
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the next argument as the option's value, or returns false when the option is
        // the last argument.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) {
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "--help" || arg == "-h") {
            PrintUsage(stdout);
            return 0;
        } else if (arg == "--list-models") {
            for (const kvsim::SimModel& m : kvsim::SimBuiltInModels()) {
                std::printf("%-10s device type 0x%08X, revision %u, %s %s\n", m.name.c_str(), m.deviceType,
                            m.protocolRevision, m.productName.c_str(), m.modelNumber.c_str());
            }
            for (const kvsim::SimAdapterModel& a : kvsim::SimAdapterModels()) {
                std::printf("%-10s serial adapter (--pty only): %s\n", a.name.c_str(), a.description.c_str());
            }
            for (const kvsim::SimLegacyModel& l : kvsim::SimLegacyModels()) {
                std::printf("%-10s serial device (--pty only): %s\n", l.name.c_str(), l.description.c_str());
            }
            return 0;
        } else if (arg == "--list-vehicles") {
            for (const kvsim::SimVehicleProfile& v : kvsim::SimBuiltInVehicles()) {
                std::printf("%-14s %s\n", v.name.c_str(), v.description.c_str());
            }
            return 0;
        } else if (arg == "--tcp" || arg == "--udp") {
            kvsim::SimEndpoint e;
            // If the value is missing, error is still empty, so the generic message is used;
            // otherwise the parser's own message is shown.
            if (!value(v) || !kvsim::ParseSimAddressPort(v, e.address, e.port, error)) {
                return Usage(error.empty() ? (arg + " needs [ADDR:]PORT").c_str() : error.c_str());
            }
            e.kind = arg == "--tcp" ? kvsim::SimEndpoint::Kind::kTcp : kvsim::SimEndpoint::Kind::kUdp;
            options.endpoints.push_back(e);
        } else if (arg == "--pty") {
            if (!value(v) || v.empty()) {
                return Usage("--pty needs a LINK path");
            }
            options.endpoints.push_back(kvsim::SimEndpoint::Pty(v));
        } else if (arg == "--model") {
            // Both model names are cleared first, so the last --model wins. A name is tried as a
            // serial adapter, then as a legacy device, then as a device model; a missing value
            // reaches the unknown-model message with an empty name.
            const bool given = value(v);
            adapterModel.clear();
            legacyModel.clear();
            if (const kvsim::SimAdapterModel* a = given ? kvsim::FindSimAdapterModel(v) : nullptr) {
                adapterModel = a->name;
                continue;
            }
            if (const kvsim::SimLegacyModel* l = given ? kvsim::FindSimLegacyModel(v) : nullptr) {
                legacyModel = l->name;
                continue;
            }
            const kvsim::SimModel* m = given ? kvsim::FindSimModel(v) : nullptr;
            if (!m) {
                return Usage(("unknown model '" + v + "' (see --list-models)").c_str());
            }
            options.device.model = *m;
        } else if (arg == "--faults") {
            if (!value(v) || !kvsim::ParseSimFaultSpec(v, options.device.faults, error)) {
                return Usage(error.empty() ? "--faults needs a SPEC" : error.c_str());
            }
        } else if (arg == "--state") {
            if (!value(statePath)) {
                return Usage("--state needs a FILE");
            }
        } else if (arg == "--vehicle") {
            if (!value(options.device.vehicle)) {
                return Usage("--vehicle needs a NAME");
            }
            if (!kvsim::FindSimVehicle(options.device.vehicle)) {
                return Usage(("unknown vehicle '" + options.device.vehicle + "' (see --list-vehicles)").c_str());
            }
        } else if (arg == "--make-ehx") {
            if (!value(ehxPath) || ehxPath.empty()) {
                return Usage("--make-ehx needs a FILE");
            }
        } else if (arg == "--ehx-type") {
            if (!value(v) || !ParseNumber(v, 0xFFFFFFFFu, ehxType)) {
                return Usage("--ehx-type needs a 32-bit number (0x00010000 device, 0x00020000 main boot loader, "
                             "0x00040000 peripheral)");
            }
        } else if (arg == "--ehx-version") {
            // The version is limited to the image's version field size.
            if (!value(ehxVersion) || ehxVersion.size() > kvsim::kSimImageVersionSize) {
                return Usage("--ehx-version needs a TEXT of at most 32 bytes");
            }
        } else if (arg == "--ehx-size") {
            // The size must be at least the minimum image size and no more than kEhxMaxSize.
            if (!value(v) || !ParseNumber(v, kEhxMaxSize, ehxSize) || ehxSize < kvsim::kSimImageMinSize) {
                return Usage(("--ehx-size needs BYTES from " + std::to_string(kvsim::kSimImageMinSize) + " to " +
                              std::to_string(kEhxMaxSize))
                                 .c_str());
            }
        } else if (arg == "--baud") {
            // 300 to 4000000 baud is accepted; ParseNumber enforces the upper bound and the lower
            // bound is checked here.
            if (!value(v) || !ParseNumber(v, 4000000, legacy.baud) || legacy.baud < 300) {
                return Usage("--baud needs a speed from 300 to 4000000");
            }
        } else if (arg == "--boot-loader") {
            legacy.startInBootLoader = true;
        } else if (arg == "--fleet-rate") {
            char* end = nullptr;
            // When the value is missing or empty, end stays null and the check below rejects it.
            // strtoul accepts a negative value by wrapping it, hence the separate '-' test; "0"
            // fails the rate < 1 check.
            const unsigned long rate = value(v) && !v.empty() ? std::strtoul(v.c_str(), &end, 10) : 0;
            if (!end || *end != '\0' || rate < 1 || rate > kMaxFleetRate || v[0] == '-') {
                return Usage(("--fleet-rate takes samples per second from 1 to " + std::to_string(kMaxFleetRate)).c_str());
            }
            options.device.fleetSamplesPerSecond = static_cast<uint32_t>(rate);
        } else if (arg == "--log") {
            if (!value(logPath)) {
                return Usage("--log needs a FILE");
            }
        } else {
            return Usage(("unknown option " + arg).c_str());
        }
    }
    // --make-ehx is handled after every option has been read, so a --model given later still
    // applies; the run then exits without needing an endpoint. A legacy model name becomes the
    // model number in upper case, e.g. "kv301" gives "KV301"; otherwise the device model's number
    // is used.
    if (!ehxPath.empty()) {
        std::string modelNumber = options.device.model.modelNumber;
        if (!legacyModel.empty()) {
            modelNumber = legacyModel;
            std::transform(modelNumber.begin(), modelNumber.end(), modelNumber.begin(),
                           [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        }
        return MakeEhx(ehxPath, modelNumber, ehxType, ehxVersion, ehxSize);
    }
    if (options.endpoints.empty()) {
        return Usage("no endpoint given (--tcp, --udp or --pty)");
    }
    if (!legacyModel.empty()) {
        // A legacy model takes over the whole run; adapter handling, the log and the state below
        // are not reached.
        return ServeLegacy(*kvsim::FindSimLegacyModel(legacyModel), options, legacy, statePath, logPath);
    }
    // When a serial adapter model was chosen, every endpoint must be a pseudo-terminal and each
    // one is tagged with that adapter; with no adapter the loop stops at once.
    for (kvsim::SimEndpoint& e : options.endpoints) {
        if (adapterModel.empty()) {
            break;
        }
        if (e.kind != kvsim::SimEndpoint::Kind::kPty) {
            return Usage(("model " + adapterModel + " is a serial adapter: serve it with --pty").c_str());
        }
        e.adapter = adapterModel;
    }
    if (!logPath.empty()) {
        options.log = kvsim::SimTrafficLog::Open(logPath, error);
        if (!options.log) {
            std::fprintf(stderr, "kvsim: %s\n", error.c_str());
            return 1;
        }
    }
    if (!statePath.empty()) {
        auto state = std::make_shared<kvsim::SimStateStore>();
        if (!state->Load(statePath, error)) {
            std::fprintf(stderr, "kvsim: %s\n", error.c_str());
            return 1;
        }
        // An absent or non-numeric boot count counts as 0, so the first run records 1, and each
        // restart on the same state file adds one.
        unsigned long boots = std::strtoul(state->Get("boot_count").value_or("0").c_str(), nullptr, 10);
        state->Set("boot_count", std::to_string(boots + 1));
        state->Set("model", adapterModel.empty() ? options.device.model.name : adapterModel);
        options.device.state = state;
        // The mini flash database is attached to the same store, so its contents are saved with
        // the rest of the state.
        if (!kvsim::AttachSimMiniFlashDBState(options.device.miniFlashDB, state, error)) {
            std::fprintf(stderr, "kvsim: %s\n", error.c_str());
            return 1;
        }
    }

    // Block the stop signals before any thread starts, so only sigwait sees them.
    sigset_t stopSignals = BlockStopSignals();

    auto server = kvsim::SimServer::Start(options, error);
    if (!server) {
        std::fprintf(stderr, "kvsim: %s\n", error.c_str());
        return 1;
    }
    // A line is printed for each endpoint; the "kvhw --device" hint is added only when the
    // endpoint has an identifier.
    for (size_t i = 0; i < server->EndpointCount(); ++i) {
        // The exact identifier to pass, so nobody has to work out its form.
        const std::string identifier = server->DeviceIdentifier(i);
        std::printf("kvsim: %s (model %s)%s%s\n", server->Describe(i).c_str(),
                    adapterModel.empty() ? options.device.model.name.c_str() : adapterModel.c_str(),
                    identifier.empty() ? "" : ": kvhw --device ", identifier.c_str());
    }
    // The flush lets a process reading stdout see the ready lines at once instead of when the
    // buffer fills.
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    // The server is stopped before the state is saved, and a failed save turns the exit status
    // into 1.
    server.reset();
    int status = 0;
    if (options.device.state && !options.device.state->Save(error)) {
        std::fprintf(stderr, "kvsim: %s\n", error.c_str());
        status = 1;
    }
    return status;
}
