// Fault settings and their text form.
#include "sim/sim_faults.h"

#include <charconv>
#include <cstdlib>
#include <string>

namespace kvsim {

namespace {

// Pairs a SPEC key with the fault whose rate it sets; ParseSimFaultSpec falls back to these only
// after its own keys have not matched.
struct RateKey {
    const char* key;
    SimFault fault;
};

// Keys whose value is a plain RATE. delay and pending are not here because they take VALUE[@RATE]
// and have their own branches, and corrupt sets two rates at once. The lookup is linear and stops
// at the first match.
constexpr RateKey kRateKeys[] = {
    {"drop", SimFault::kDrop},
    {"corrupt-in", SimFault::kCorruptIn},
    {"corrupt-out", SimFault::kCorruptOut},
    {"junk", SimFault::kJunk},
    {"dup", SimFault::kDuplicate},
    {"wrong-seq", SimFault::kWrongSequence},
    {"escape", SimFault::kEscape},
    {"hostmsg", SimFault::kHostMessage},
    {"no-return", SimFault::kNoReturn},
    {"bootloader-0x81", SimFault::kOtherBootLoader},
    {"kvtp8-corrupt", SimFault::kKvtp8Corrupt},
    {"kvtp8-drop", SimFault::kKvtp8Drop},
    {"kvtp8-error-retry", SimFault::kKvtp8ErrorRetry},
    {"kvtp8-error-final", SimFault::kKvtp8ErrorFinal},
    {"kvtp8-error-seq0", SimFault::kKvtp8ErrorNoSeq},
    {"silent", SimFault::kSilent},
    {"short", SimFault::kShort},
    {"nak", SimFault::kNak},
};

// The whole text must be decimal digits: from_chars takes no sign, no leading space and no suffix.
// A value too big for 64 bits gives result_out_of_range and so false. For example, "12ms" fails
// because ptr stops at 'm'.
bool ParseUnsigned(std::string_view text, uint64_t& value)
{
    if (text.empty()) {
        return false;
    }
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

// "5%", "0.05", "1" (= 100 %), "always", "never".
bool ParseRate(std::string_view text, double& rate)
{
    // The two words are checked first, so they never reach strtod.
    if (text == "always") {
        rate = 1.0;
        return true;
    }
    if (text == "never") {
        rate = 0.0;
        return true;
    }
    // A trailing '%' marks a percentage and is stripped before the number is read. For example,
    // "5%" reads 5 and becomes 0.05. A lone "%" leaves nothing and fails below.
    bool percent = !text.empty() && text.back() == '%';
    if (percent) {
        text.remove_suffix(1);
    }
    // The 32-character cap bounds the copy made for strtod.
    if (text.empty() || text.size() > 32) {
        return false;
    }
    // strtod needs a NUL-terminated string, which a string_view is not.
    std::string copy(text);
    char* end = nullptr;
    double v = std::strtod(copy.c_str(), &end);
    // end must reach the end of the copy, so trailing text fails. !(v >= 0.0) refuses negatives
    // and also NaN, since NaN compares false.
    if (end != copy.c_str() + copy.size() || !(v >= 0.0)) {
        return false;
    }
    if (percent) {
        v /= 100.0;
    }
    // The limit is checked after scaling. "1" is 100 % and passes, "150%" gives 1.5 and fails, and
    // "2" fails.
    if (v > 1.0) {
        return false;
    }
    rate = v;
    return true;
}

// "VALUE[@RATE]": the rate defaults to always.
bool ParseValueAtRate(std::string_view text, uint64_t& value, double& rate)
{
    // The rate is split off at the first '@'. rate is set to 1.0 beforehand, so a value without
    // '@' means always. For example, "500ms@10%" gives rate 0.1 and then "500ms" becomes 500.
    size_t at = text.find('@');
    rate = 1.0;
    if (at != std::string_view::npos) {
        if (!ParseRate(text.substr(at + 1), rate)) {
            return false;
        }
        text = text.substr(0, at);
    }
    // An optional "ms" unit is dropped. The size test leaves a bare "ms" for ParseUnsigned to
    // refuse.
    if (text.size() > 2 && text.substr(text.size() - 2) == "ms") {
        text.remove_suffix(2);
    }
    return ParseUnsigned(text, value);
}

// "SIGNAL:error|short|echo": that signal's calibration reads fail.
bool ParseCalibrationFault(std::string_view text, SimFaultConfig& config)
{
    // The signal must fit 32 bits. Nothing in config is written unless both parts are good. For
    // example, "12:short" sets kShort for signal 12.
    const size_t colon = text.find(':');
    uint64_t signal = 0;
    if (colon == std::string_view::npos || !ParseUnsigned(text.substr(0, colon), signal) || signal > 0xFFFFFFFFu) {
        return false;
    }
    const std::string_view kind = text.substr(colon + 1);
    if (kind == "error") {
        config.calibrationFault = SimCalibrationFault::kError;
    } else if (kind == "short") {
        config.calibrationFault = SimCalibrationFault::kShort;
    } else if (kind == "echo") {
        config.calibrationFault = SimCalibrationFault::kWrongEcho;
    } else {
        return false;
    }
    config.calibrationFaultSignal = static_cast<uint32_t>(signal);
    return true;
}

}  // namespace

// The names are the same strings the spec parser accepts as keys, so a fault can be named in logs
// and in --faults alike. kCount, or any value outside the enum, gives "?".
const char* SimFaultName(SimFault fault)
{
    switch (fault) {
    case SimFault::kDrop: return "drop";
    case SimFault::kCorruptIn: return "corrupt-in";
    case SimFault::kCorruptOut: return "corrupt-out";
    case SimFault::kJunk: return "junk";
    case SimFault::kDuplicate: return "dup";
    case SimFault::kWrongSequence: return "wrong-seq";
    case SimFault::kEscape: return "escape";
    case SimFault::kDelay: return "delay";
    case SimFault::kPending: return "pending";
    case SimFault::kHostMessage: return "hostmsg";
    case SimFault::kNoReturn: return "no-return";
    case SimFault::kOtherBootLoader: return "bootloader-0x81";
    case SimFault::kKvtp8Corrupt: return "kvtp8-corrupt";
    case SimFault::kKvtp8Drop: return "kvtp8-drop";
    case SimFault::kKvtp8ErrorRetry: return "kvtp8-error-retry";
    case SimFault::kKvtp8ErrorFinal: return "kvtp8-error-final";
    case SimFault::kKvtp8ErrorNoSeq: return "kvtp8-error-seq0";
    case SimFault::kSilent: return "silent";
    case SimFault::kShort: return "short";
    case SimFault::kNak: return "nak";
    case SimFault::kCount: break;
    }
    return "?";
}

bool ParseSimFaultSpec(std::string_view spec, SimFaultConfig& config, std::string& error)
{
    // The parser works on a copy and writes config only once every item has parsed. A bad item
    // therefore leaves config exactly as it was, even if earlier items were good. Keys the spec
    // does not name keep their old values.
    SimFaultConfig result = config;
    while (!spec.empty()) {
        // The spec is split on commas. The last item has no comma after it, so substr takes the
        // rest and spec becomes empty. Empty items from ",," or a trailing comma are skipped.
        size_t comma = spec.find(',');
        std::string_view item = spec.substr(0, comma);
        spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
        if (item.empty()) {
            continue;
        }
        size_t eq = item.find('=');
        std::string_view key = item.substr(0, eq);
        // The serial boot loader's faults may be named alone: always on.
        std::string_view value = eq == std::string_view::npos ? std::string_view("always") : item.substr(eq + 1);
        // Only silent, short and nak may stand without '='. They get the value "always" and then
        // go through the kRateKeys loop with rate 1.
        if (eq == std::string_view::npos && key != "silent" && key != "short" && key != "nak") {
            error = "fault item without '=': " + std::string(item);
            return false;
        }
        bool ok = false;
        bool known = true;
        uint64_t number = 0;
        double rate = 0;
        // Each branch writes result even when ok turns out false. This does not matter, because
        // any failure returns before result is copied back.
        if (key == "seed") {
            ok = ParseUnsigned(value, number);
            result.seed = number;
        } else if (key == "corrupt") {
            ok = ParseRate(value, rate);
            result.Rate(SimFault::kCorruptIn) = rate;
            result.Rate(SimFault::kCorruptOut) = rate;
        } else if (key == "delay") {
            // The delay is at most 600000 ms. For example, "delay=50@20%" holds 20 % of answers
            // back 50 ms.
            ok = ParseValueAtRate(value, number, rate) && number <= 600000;
            result.delayMs = static_cast<uint32_t>(number);
            result.Rate(SimFault::kDelay) = rate;
        } else if (key == "pending") {
            // The count runs from 1 to 1000, and its optional rate decides how often a command
            // gets those pending answers at all.
            ok = ParseValueAtRate(value, number, rate) && number >= 1 && number <= 1000;
            result.pendingCount = static_cast<uint32_t>(number);
            result.Rate(SimFault::kPending) = rate;
        } else if (key == "pending-interval") {
            // This reuses ParseValueAtRate for its "ms" suffix but refuses any '@'. The rate it
            // parses is thrown away.
            ok = ParseValueAtRate(value, number, rate) && number <= 60000 && value.find('@') == std::string_view::npos;
            result.pendingIntervalMs = static_cast<uint32_t>(number);
        } else if (key == "pending-format") {
            // Only the two documented data formats are accepted.
            ok = ParseUnsigned(value, number) && (number == 1 || number == 2);
            result.pendingFormat = static_cast<uint32_t>(number);
        } else if (key == "calibration-fault") {
            ok = ParseCalibrationFault(value, result);
        } else if (key == "close-after") {
            ok = ParseUnsigned(value, number) && number <= 0xFFFFFFFFu;
            result.closeAfterPackets = static_cast<uint32_t>(number);
        } else if (key == "reset-after") {
            ok = ParseUnsigned(value, number) && number <= 0xFFFFFFFFu;
            result.resetAfterPackets = static_cast<uint32_t>(number);
        } else if (ApplySimMiniFlashDBFault(key, value, result.miniFlashDB, &ok)) {
            // ok tells whether the value was good.
        } else if (key == "vpw-rev") {
            ok = ParseUnsigned(value, number) && number >= 1 && number <= 3;
            result.vpwStatsRevision = static_cast<uint32_t>(number);
        } else if (key == "cut-answer") {
            ok = ParseUnsigned(value, number) && number <= 0xFFFF;
            result.vendorAnswerCutBytes = static_cast<uint32_t>(number);
        } else if (key == "text-no-zero") {
            ok = ParseRate(value, result.textWithoutZeroRate);
        } else if (key == "read-1025") {
            ok = ParseRate(value, result.read1025Rate);
        } else if (key == "fleet-burst") {
            // The fleet limits come from SimFleetFaults. corruptSample must stay strictly below
            // kNoSample.
            ok = ParseUnsigned(value, number) && number <= SimFleetFaults::kMaxBurstSamples;
            result.fleet.burstSamples = static_cast<uint32_t>(number);
        } else if (key == "fleet-corrupt") {
            ok = ParseUnsigned(value, number) && number < SimFleetFaults::kNoSample;
            result.fleet.corruptSample = static_cast<uint32_t>(number);
        } else if (key == "fleet-close") {
            ok = ParseUnsigned(value, number) && number <= 0xFFFFFFFFu;
            result.fleet.closeAfterSamples = static_cast<uint32_t>(number);
        } else if (key == "fleet-keys") {
            ok = ParseUnsigned(value, number) && number <= SimFleetFaults::kMaxReportedKeys;
            result.fleet.reportedKeys = static_cast<uint32_t>(number);
        } else if (key == "fleet-cut-list") {
            ok = ParseUnsigned(value, number) && number <= 0xFFFF;
            result.fleet.keyListCutBytes = static_cast<uint32_t>(number);
        } else if (key == "sensor-report") {
            // A code of 0 is refused. Setting the optional at all is what makes the sensor module
            // report failures.
            ok = ParseUnsigned(value, number) && number >= 1 && number <= 0xFFFFFFFFu;
            result.sensorReport = static_cast<uint32_t>(number);
        } else {
            // This is the last resort: keys that take a plain RATE. If none matches, known stays
            // false.
            known = false;
            for (const RateKey& rk : kRateKeys) {
                if (key == rk.key) {
                    known = true;
                    ok = ParseRate(value, rate);
                    result.Rate(rk.fault) = rate;
                    break;
                }
            }
        }
        // The unknown-key test comes before the value test, so a misspelt key is reported as
        // unknown rather than as having a bad value.
        if (!known) {
            error = "unknown fault: " + std::string(key);
            return false;
        }
        if (!ok) {
            error = "bad value for " + std::string(key) + ": " + std::string(value);
            return false;
        }
    }
    // The whole spec has parsed, so the copy is committed in one step.
    config = result;
    return true;
}

// This text has to be kept in step with ParseSimFaultSpec's branches and kRateKeys by hand. The
// mfdb-* lines describe keys handled by ApplySimMiniFlashDBFault.
const char* SimFaultSpecHelp()
{
    return "SPEC is a comma-separated list of KEY=VALUE items \n"
           "(silent, short and nak alone mean always):\n"
           "  seed=N               seed of the fault generator (default 1); same seed, same faults\n"
           "  drop=RATE            answers not sent\n"
           "  corrupt=RATE         one byte flipped, in received packets and in answers alike\n"
           "  corrupt-in=RATE      received packets damaged (the device answers ERROR_BAD_CRC)\n"
           "  corrupt-out=RATE     one byte of an answer flipped\n"
           "  junk=RATE            1 to 8 junk bytes sent before an answer\n"
           "  dup=RATE             answers sent twice\n"
           "  wrong-seq=RATE       answers carrying another sequence number\n"
           "  escape=RATE          answers sent in the escaped (unknown-length) form\n"
           "  hostmsg=RATE         a HOST_MESSAGE text sent before an answer\n"
           "  delay=MS[@RATE]      answers held back MS milliseconds (RATE default: always)\n"
           "  pending=N[@RATE]     N response-pending answers before the answer\n"
           "  pending-interval=MS  time between response-pending answers (default 200)\n"
           "  pending-format=1|2   data format of response-pending answers (default 2)\n"
           "  close-after=N        close the connection after N received packets\n"
           "  reset-after=N        restart once, after the N-th received packet (its answer is lost)\n"
           "  no-return=RATE       after ENTER_BOOTLOADER_MODE the device never comes back\n"
           "  bootloader-0x81=RATE ENTER_BOOTLOADER_MODE starts the other (0x81) boot loader\n"
           "  kvtp8-corrupt=RATE   one byte of a frame from the KVTP8 module damaged\n"
           "  kvtp8-drop=RATE      answers of the KVTP8 module not sent\n"
           "  kvtp8-error-retry=RATE  the KVTP8 module reports a retryable error instead of answering\n"
           "  kvtp8-error-final=RATE  the KVTP8 module reports a final error instead of answering\n"
           "  kvtp8-error-seq0=RATE   the KVTP8 module reports an error naming no request instead of answering\n"
           "  calibration-fault=SIGNAL:error|short|echo  READ_CALIBRATION_DATA of that signal fails\n"
           "  silent=RATE          (kv301/kv302) a request or text command goes unanswered\n"
           "  short=RATE           (kv301/kv302) a boot-loader reply cut short\n"
           "  nak=RATE             (kv301/kv302) a boot-loader reply carries the failure bit\n"
           "                       (drop, corrupt-in/out, delay and reset-after=N chunks act on them too)\n"
           "  mfdb-torn=N          the N-th database entry write from now is torn: the link drops\n"
           "                       before the answer and the old value stays\n"
           "  mfdb-capacity=BYTES  size of each database's store (default 262144; 16 to 1048576)\n"
           "  mfdb-bad-enum=short|no-count|endless  enumeration answers that lie\n"
           "  mfdb-work=MS         Format and Vacuum take MS (response-pending from revision 4)\n"
           "  vpw-rev=1|2|3        J1850 VPW statistics answered in this revision (default 2)\n"
           "  cut-answer=N         vendor IOCTL answers cut short by N bytes\n"
           "  text-no-zero=RATE    a vendor answer's text sent without its terminating zero\n"
           "  read-1025=RATE       user data READ answers claiming 1025 bytes\n"
           "  fleet-burst=N        while streaming, N samples at once before each PASS_THRU_IOCTL answer\n"
           "  fleet-corrupt=N      sample N (from 0) of every stream sent with a bad checksum\n"
           "  fleet-close=N        the connection drops after N samples of a stream\n"
           "  fleet-keys=N         the PID count and key list claim N PIDs (made-up keys after the stored ones)\n"
           "  fleet-cut-list=N     PID key list answers cut short by N bytes\n"
           "  sensor-report=CODE   the sensor module stores a report of failure CODE (1 short to\n"
           "                       ground, 2 short to power, 3 open circuit) for each sensor whose\n"
           "                       diagnostics switch is on\n"
           "RATE is a percentage (5%), a fraction (0.05), 'always' or 'never'.\n"
           "Example: --faults seed=7,corrupt=1%,drop=1%,junk=5%\n";
}

uint64_t SimRandom::Next()
{
    // This is the splitmix64 step. The state advances by a fixed odd constant and is then mixed by
    // two xor-shift-multiply rounds. Equal seeds therefore give equal sequences on every platform.
    uint64_t z = (m_State += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double SimRandom::NextUnit()
{
    // The top 53 bits are scaled by 2^-53 (9007199254740992). Every result is an exact double, and
    // the largest is just below 1, so the range is [0, 1).
    return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
}

uint32_t SimRandom::Below(uint32_t bound)
{
    // A bound of 0 returns 0 rather than dividing by zero. For example, a bound of 8 yields 0 to
    // 7.
    return bound == 0 ? 0 : static_cast<uint32_t>(Next() % bound);
}

}  // namespace kvsim
