// libkvj2534 measured, printed as figures:
//
//  1. Overhead: messages per second written and read back through the
//     library's PassThru* functions against the same through QRXJ2534Class
//     directly, same run, same simulated device (on the simulated USB bus),
//     rounds alternating so that a change in the machine's load hits both.
//     Once on an instant bus (only the host's work counts: the strict
//     comparison) and once at full-speed USB timing (what a user sees).
//  2. Periodic messages: the intervals at which a 3E 80 every 10 ms and
//     every 50 ms reached the simulated bus (the device's time stamps of the
//     loop-backs), while the application reads in the same time, and how
//     late the library's scheduler sent them.
//  3. Stopping one filter: how long the channel is without its filters
//     (the clear and the starting again of the others), by their number.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/operations/simulated_device.h"
#include "bench/j2534api_bench_direct.h"
// Last: its constants are macros.
#include "include/kvj2534/j2534.h"

namespace {

using Clock = std::chrono::steady_clock;

// Odd, so Median takes the true middle of 21 sorted results, v[10].
constexpr int kRounds = 21;
// Messages per round on the instant bus; the full-speed USB bus gets half of it, 1000.
constexpr uint32_t kMessages = 2000;
constexpr uint32_t kBatch = 32;
constexpr unsigned long kReadTimeoutMs = 2000;
constexpr unsigned long kKLineBaud = 10400;
constexpr unsigned long kCanBaud = 500000;

// Takes a copy so the caller's order is kept; for an even count it returns the upper of the two
// middle values (4 values give v[2]), and 0 when empty.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Sets one parameter through SET_CONFIG; the status is not checked.
void SetConfig(unsigned long channel, unsigned long parameter, unsigned long value) {
    SCONFIG config = {parameter, value};
    SCONFIG_LIST list = {1, &config};
    PassThruIoctl(channel, SET_CONFIG, &list, nullptr);
}

// The CAN id goes into the first four data bytes high byte first (0x7E0 gives 00 00 07 E0), the
// payload after it, so DataSize is 4 plus the payload size.
PASSTHRU_MSG CanMessage(unsigned long id, std::vector<unsigned char> payload) {
    PASSTHRU_MSG m;
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = ISO15765;
    m.TxFlags = ISO15765_FRAME_PAD;
    for (int i = 0; i < 4; ++i) m.Data[i] = static_cast<unsigned char>(id >> (24 - 8 * i));
    if (!payload.empty()) std::memcpy(m.Data + 4, payload.data(), payload.size());
    m.DataSize = 4 + payload.size();
    return m;
}

// The workload of DirectLoopbackRound, through the library.
LoopbackFigures LibraryLoopbackRound(const std::string& identifier, uint32_t total, uint32_t batch) {
    // ok turns false on the first failed open, connect, write or read, and that stops both loops;
    // messages counts every message written and every one read.
    LoopbackFigures figures;
    unsigned long device = 0, channel = 0;
    if (PassThruOpen(const_cast<char*>(identifier.c_str()), &device) != STATUS_NOERROR) return figures;
    if (PassThruConnect(device, ISO9141, 0, kKLineBaud, &channel) != STATUS_NOERROR) {
        PassThruClose(device);
        return figures;
    }
    SetConfig(channel, LOOPBACK, 1);
    PASSTHRU_MSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.ProtocolID = ISO9141;
    msg.DataSize = 12;
    std::vector<PASSTHRU_MSG> out(batch, msg), in(batch);
    figures.ok = true;
    const Clock::time_point start = Clock::now();
    // done steps by the batch while below total: total 2000 with batch 32 runs 63 batches, 2016
    // messages written, so messages ends at 4032.
    for (uint32_t done = 0; done < total && figures.ok; done += batch) {
        unsigned long count = batch;
        // Time-out 0; the batch counts only if the call succeeds and every one of the 32 messages
        // is taken.
        figures.ok = PassThruWriteMsgs(channel, out.data(), &count, 0) == STATUS_NOERROR && count == batch;
        unsigned long read = 0;
        while (figures.ok && read < batch) {
            unsigned long n = batch - read;
            // Asks only for what is still missing; a call that times out is accepted only if it
            // returned at least one message.
            const long s = PassThruReadMsgs(channel, in.data(), &n, kReadTimeoutMs);
            figures.ok = (s == STATUS_NOERROR || s == ERR_TIMEOUT) && n > 0;
            read += n;
        }
        figures.messages += 2ull * batch;
    }
    figures.seconds = MsSince(start) / 1000;
    // After a successful connect the device is closed on both the ok and the failed path.
    PassThruClose(device);
    return figures;
}

// Takes the round as a function pointer, so the library round and DirectLoopbackRound are measured
// the same way; a rate is recorded only for a successful round.
bool MeasureRound(LoopbackFigures (*round)(const std::string&, uint32_t, uint32_t), const std::string& identifier,
                  uint32_t total, std::vector<double>* perSecond) {
    const LoopbackFigures f = round(identifier, total, kBatch);
    if (f.ok) perSecond->push_back(static_cast<double>(f.messages) / f.seconds);
    return f.ok;
}

void Overhead(bool instantBus) {
    std::string identifier;
    auto device = AttachBenchDevice(instantBus, &identifier);
    if (!device) {
        std::printf("  the simulated device could not be attached\n");
        return;
    }
    // The full-speed USB bus gets half the messages, so its rounds stay shorter.
    const uint32_t total = instantBus ? kMessages : kMessages / 2;
    std::vector<double> direct, library;
    for (int round = 0; round < kRounds; ++round) {
        // Each goes first every other round, so neither always follows the other's close.
        const bool libraryFirst = round % 2 == 1;
        bool ok = true;
        if (libraryFirst) ok = MeasureRound(&LibraryLoopbackRound, identifier, total, &library);
        ok = ok && MeasureRound(&DirectLoopbackRound, identifier, total, &direct);
        if (!libraryFirst) ok = ok && MeasureRound(&LibraryLoopbackRound, identifier, total, &library);
        // One failed round ends the whole comparison without printing medians.
        if (!ok) {
            std::printf("  round %d failed\n", round);
            return;
        }
    }
    const double d = Median(direct), l = Median(library);
    std::printf("  %s bus, %u messages written and read back per round, medians of %d rounds:\n",
                instantBus ? "instant" : "full-speed USB", total, kRounds);
    std::printf("    QRXJ2534Class directly: %9.0f messages/s\n", d);
    std::printf("    through libkvj2534:     %9.0f messages/s\n", l);
    // The overhead is the share of the direct rate lost: direct 10 000, library 9500 gives 5.0 %.
    std::printf("    library overhead:       %9.1f %%\n", (d - l) / d * 100);
}

void PeriodicJitter() {
    std::string identifier;
    auto device = AttachBenchDevice(false, &identifier);
    unsigned long id = 0, channel = 0, msg = 0;
    if (!device || PassThruOpen(const_cast<char*>(identifier.c_str()), &id) != STATUS_NOERROR ||
        PassThruConnect(id, ISO15765, 0, kCanBaud, &channel) != STATUS_NOERROR) {
        std::printf("  could not open an ISO 15765 channel\n");
        return;
    }
    SetConfig(channel, LOOPBACK, 1);
    PASSTHRU_MSG tp = CanMessage(0x7E0, {0x3E, 0x80});
    for (unsigned long interval : {10ul, 50ul}) {
        // About two seconds of samples for each interval: 200 at 10 ms, 40 at 50 ms.
        const unsigned samples = static_cast<unsigned>(2000 / interval);
        // Drops the loop-backs of the previous interval, so its stamps do not enter this one.
        PassThruIoctl(channel, CLEAR_RX_BUFFER, nullptr, nullptr);
        if (PassThruStartPeriodicMsg(channel, &tp, &msg, interval) != STATUS_NOERROR) return;
        // The application reads meanwhile, as one would, with a long time-out.
        std::vector<unsigned long> stamps;
        while (stamps.size() < samples) {
            PASSTHRU_MSG got;
            unsigned long n = 1;
            // One message at a time with a 1000 ms time-out; any status but STATUS_NOERROR ends
            // sampling early, leaving fewer intervals.
            if (PassThruReadMsgs(channel, &got, &n, 1000) != STATUS_NOERROR) break;
            // Only loop-backs of transmitted messages carry the bus time of the periodic sends;
            // received messages are skipped.
            if (got.RxStatus & TX_MSG_TYPE) stamps.push_back(got.Timestamp);
        }
        PassThruStopPeriodicMsg(channel, msg);
        std::vector<double> deviation;
        double sum = 0, squares = 0;
        for (size_t i = 1; i < stamps.size(); ++i) {
            // The cast to 32 bits keeps the difference right across a wrap of the 32-bit time
            // stamp; dividing by 1000 treats the stamps as microseconds, to compare with the
            // interval in milliseconds.
            const double ms = static_cast<uint32_t>(stamps[i] - stamps[i - 1]) / 1000.0;
            deviation.push_back(std::fabs(ms - interval));
            sum += ms;
            squares += ms * ms;
        }
        // One interval fewer than stamps; with no intervals the mean and standard deviation print
        // as 0.
        const double n = static_cast<double>(deviation.size());
        const double mean = n ? sum / n : 0;
        // The standard deviation uses sqrt(mean of squares minus squared mean), clamped at 0 so
        // rounding cannot take a square root of a negative.
        std::printf("  every %lu ms, %zu intervals on the bus: mean %.2f ms, std. deviation %.2f ms, "
                    "largest deviation %.2f ms, median deviation %.2f ms\n",
                    interval, deviation.size(), mean, n ? std::sqrt(std::max(0.0, squares / n - mean * mean)) : 0,
                    deviation.empty() ? 0 : *std::max_element(deviation.begin(), deviation.end()),
                    Median(deviation));
    }
    LibraryLateness late;
    // Printed only when GetLibraryLateness reports success.
    if (GetLibraryLateness(id, &late))
        std::printf("  the scheduler's sends (%llu): %.2f ms late on average, %.2f ms at most\n",
                    static_cast<unsigned long long>(late.sends), late.meanMs, late.maxMs);
    PassThruClose(id);
}

void StopFilterGap() {
    std::string identifier;
    auto device = AttachBenchDevice(false, &identifier);
    unsigned long id = 0, channel = 0;
    if (!device || PassThruOpen(const_cast<char*>(identifier.c_str()), &id) != STATUS_NOERROR ||
        PassThruConnect(id, ISO15765, 0, kCanBaud, &channel) != STATUS_NOERROR) {
        std::printf("  could not open an ISO 15765 channel\n");
        return;
    }
    // For each count, others + 1 flow control filters are started, the first is stopped under the
    // clock, and the rest are cleared.
    for (unsigned others : {0u, 1u, 4u, 9u}) {
        std::vector<double> ms;
        for (int round = 0; round < kRounds; ++round) {
            std::vector<unsigned long> filters;
            for (unsigned f = 0; f <= others; ++f) {
                // The mask has every id bit set, so each filter matches only its own id, 0x700 +
                // f, with flow control sent on 0x600 + f.
                PASSTHRU_MSG mask = CanMessage(0xFFFFFFFF, {}), pattern = CanMessage(0x700 + f, {}),
                             flow = CanMessage(0x600 + f, {});
                unsigned long filter = 0;
                // The status is not checked; whatever id comes back goes into the list.
                PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter);
                filters.push_back(filter);
            }
            const Clock::time_point start = Clock::now();
            // Only the stop call itself is timed, the time the channel is without its filters.
            PassThruStopMsgFilter(channel, filters.front());
            ms.push_back(MsSince(start));
            // Removes the remaining filters, so every round starts with none.
            PassThruIoctl(channel, CLEAR_MSG_FILTERS, nullptr, nullptr);
        }
        std::printf("  stopping one of %u filters: %.2f ms without filters (median of %d)\n", others + 1,
                    Median(ms), kRounds);
    }
    PassThruClose(id);
}

}  // namespace

int main() {
    std::printf("libkvj2534 against QRXJ2534Class, loop-back on an ISO 9141 channel of the simulated device:\n");
    Overhead(true);
    Overhead(false);
    std::printf("Periodic messages through libkvj2534 (full-speed USB, ISO 15765 at 500 kbit/s):\n");
    PeriodicJitter();
    std::printf("PassThruStopMsgFilter (full-speed USB):\n");
    StopFilterGap();
    return 0;
}
