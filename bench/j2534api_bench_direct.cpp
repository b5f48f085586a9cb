// Device-layer side of bench_j2534api (see j2534api_bench_direct.h).
#include "bench/j2534api_bench_direct.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "app/operations/simulated_device.h"
#include "device/qrxj2534.h"
#include "j2534api/passthru_device.h"
#include "platform/usb/simbus/sim_usb_bus.h"

using namespace j2534;

namespace {

// The rate passed to PassThruConnect for the ISO 9141 channel.
constexpr uint32_t kKLineBaud = 10400;
constexpr uint32_t kLoopbackParameter = 0x03;  // LOOPBACK
constexpr uint32_t kReadTimeoutMs = 2000;

}  // namespace

// On failure it returns null and leaves *identifier untouched. The timing is set on the process's
// default simulated bus, so it holds for whatever else uses that bus, not only this device.
std::unique_ptr<SimulatedDevice> AttachBenchDevice(bool instantBus, std::string* identifier) {
    std::string error;
    auto device = AttachSimulatedDevice("", SimulatedUsbTransport::Bulk, &error, "-bench");
    if (!device) return nullptr;
    kvusb::SimUsbBus::Default().SetTiming(instantBus ? kvusb::SimUsbTiming::None : kvusb::SimUsbTiming::FullSpeed);
    *identifier = "usb://" + device->SerialNumber();
    return device;
}

// Each call opens and closes its own session. If the open or connect fails, it returns figures
// with ok false and zero counts. Only whole batches are written, so total is rounded up to a
// multiple of batch: total 10 with batch 4 gives three rounds, 12 messages written and messages =
// 24.
LoopbackFigures DirectLoopbackRound(const std::string& identifier, uint32_t total, uint32_t batch) {
    LoopbackFigures figures;
    QRXJ2534Class session;
    uint32_t device = 0, channel = 0;
    if (session.PassThruOpen(PString(identifier), &device, 0, 0) != STATUS_NOERROR ||
        session.PassThruConnect(device, ISO9141, 0, kKLineBaud, &channel) != STATUS_NOERROR)
        return figures;
    SCONFIG loopback = {kLoopbackParameter, 1};
    SCONFIG_LIST list = {1, &loopback};
    // Loopback makes each written message come back as a read, which the read loop below relies
    // on.
    session.PassThruIoctl(channel, SET_CONFIG, &list, nullptr);
    PASSTHRU_MSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.ProtocolID = ISO9141;
    msg.DataSize = 12;
    // Every outgoing message is a copy of the same zeroed 12-byte ISO 9141 message.
    std::vector<PASSTHRU_MSG> out(batch, msg), in(batch);
    figures.ok = true;
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t done = 0; done < total && figures.ok; done += batch) {
        uint32_t count = batch;
        // count goes in as the number to send and comes back as the number sent; anything short of
        // batch ends the run.
        figures.ok = session.PassThruWriteMsgs(channel, out.data(), &count, 0) == STATUS_NOERROR && count == batch;
        uint32_t read = 0;
        // Each call asks only for the messages still missing and writes them over the start of in.
        // A timeout counts if it returned something, but zero messages fails, so the loop cannot
        // spin forever.
        while (figures.ok && read < batch) {
            uint32_t n = batch - read;
            const Status s = session.PassThruReadMsgs(channel, in.data(), &n, kReadTimeoutMs);
            figures.ok = (s == STATUS_NOERROR || s == ERR_TIMEOUT) && n > 0;
            read += n;
        }
        figures.messages += 2ull * batch;
    }
    // The time covers the write and read rounds only, not the open, connect or close.
    figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    session.PassThruClose(device);
    return figures;
}

// *out is written only when the library had timing for deviceID.
bool GetLibraryLateness(unsigned long deviceID, LibraryLateness* out) {
    kvj2534::PeriodicTiming timing;
    if (!kvj2534::GetPeriodicTiming(deviceID, &timing)) return false;
    out->sends = timing.sends;
    out->meanMs = timing.meanLateMs;
    out->maxMs = timing.maxLateMs;
    return true;
}
