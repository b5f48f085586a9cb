// Devices used from several threads (run under ThreadSanitizer by `make
// check`): each thread its own device, and two threads on one device.
#include <atomic>
#include <thread>

#include "tests/j2534api/j2534api_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kRunTime = std::chrono::seconds(3);

TEST_F(J2534ApiTest, TwoThreadsReadVinsEachFromItsOwnDevice) {
    struct Result {
        int reads = 0;
        int wrong = 0;
        std::string firstWrong;
    };
    Result results[2];
    auto work = [this](Result& r) {
        unsigned long device = 0, channel = 0;
        if (PassThruOpen(const_cast<char*>("simulate"), &device) != STATUS_NOERROR ||
            PassThruConnect(device, ISO15765, 0, kObdBaud, &channel) != STATUS_NOERROR) {
            r.wrong = 1;
            r.firstWrong = "open: " + LastError();
            return;
        }
        FlowControlFilter(channel, 0x7E8, 0x7E0);
        const auto end = Clock::now() + kRunTime;
        while (Clock::now() < end) {
            const std::string vin = RequestVin(channel);
            ++r.reads;
            if (vin != kSimulatedVin) {
                if (r.wrong++ == 0) r.firstWrong = vin + " / " + LastError();
            }
        }
        EXPECT_EQ(PassThruClose(device), STATUS_NOERROR);
    };
    std::thread a(work, std::ref(results[0]));
    std::thread b(work, std::ref(results[1]));
    a.join();
    b.join();
    for (const Result& r : results) {
        EXPECT_GT(r.reads, 0);
        EXPECT_EQ(r.wrong, 0) << r.firstWrong;
    }
    std::printf("VINs read: %d and %d\n", results[0].reads, results[1].reads);
}

// One thread reads with a long time-out while another writes and starts and
// stops filters on the same device: the calls take turns, and the reader's
// wait does not hold the writer up for its whole time-out.
TEST_F(J2534ApiTest, CallsOnOneDeviceFromTwoThreadsTakeTurns) {
    const unsigned long device = OpenDevice();
    const unsigned long channel = ConnectIso15765(device);
    SCONFIG loopback = {LOOPBACK, 1};
    SCONFIG_LIST list = {1, &loopback};
    ASSERT_J2534(PassThruIoctl(channel, SET_CONFIG, &list, nullptr), STATUS_NOERROR);

    constexpr int kWrites = 20;
    constexpr unsigned long kReaderTimeoutMs = 60000;
    std::atomic<int> echoes{0};
    std::thread reader([&] {
        while (echoes < kWrites) {
            PASSTHRU_MSG msg;
            unsigned long count = 1;
            const long status = PassThruReadMsgs(channel, &msg, &count, kReaderTimeoutMs);
            if (status != STATUS_NOERROR) break;
            if (msg.RxStatus & TX_MSG_TYPE) ++echoes;
        }
    });
    for (int i = 0; i < kWrites; ++i) {
        PASSTHRU_MSG m = CanMessage(ISO15765, 0x7E0, {0x3E, 0x80});
        unsigned long count = 1;
        const auto start = Clock::now();
        EXPECT_J2534(PassThruWriteMsgs(channel, &m, &count, 0), STATUS_NOERROR);
        // Had the reader kept the device for its whole time-out, the write
        // would have waited a minute.
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kReaderTimeoutMs / 2));
        const unsigned long filter = FlowControlFilter(channel, 0x7E8, 0x7E0);
        EXPECT_J2534(PassThruStopMsgFilter(channel, filter), STATUS_NOERROR);
    }
    reader.join();
    EXPECT_EQ(echoes, kWrites);
}

}  // namespace
