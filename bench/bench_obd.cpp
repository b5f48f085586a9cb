// Wall time of Dump OBD-II Info against the simulated vehicles, next to the
// sum of its fixed listening windows (500 ms detection, 600 ms for each of
// the three PIDs): the floor no implementation can beat.  Prints the ratio.
#include <chrono>
#include <cstdio>
#include <string>

#include "app/operations/obd_dump.h"
#include "device/qrxj2534.h"
#include "sim/sim_server.h"

int main() {
    constexpr double kFloorMs = 500 + 3 * 600;
    const char* vehicles[] = {"one-11bit", "two-11bit"};
    int host = 1;
    std::printf("%-12s %10s %10s %8s\n", "vehicle", "wall ms", "floor ms", "ratio");
    for (const char* vehicle : vehicles) {
        for (int run = 0; run < 3; ++run) {
            const std::string address = "127.0.9." + std::to_string(host++);
            kvsim::SimServerOptions options;
            options.device.vehicle = vehicle;
            options.endpoints = {kvsim::SimEndpoint::Tcp(address, 1302)};
            std::string error;
            auto server = kvsim::SimServer::Start(options, error);
            if (!server) {
                std::fprintf(stderr, "bench_obd: %s\n", error.c_str());
                return 1;
            }
            MemoryOutputSink sink;
            const auto start = std::chrono::steady_clock::now();
            DumpObdInfo([] { return std::make_unique<QRXJ2534Class>(); }, sink, PString("tcp://" + address));
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            std::printf("%-12s %10.1f %10.1f %8.3f\n", vehicle, ms, kFloorMs, ms / kFloorMs);
        }
    }
    return 0;
}
