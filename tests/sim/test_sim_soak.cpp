// Every fault at once, against a small host of the tests' own that keeps to
// the protocol's rules (resynchronise on A5 5A, drop damaged frames, resend on
// a transmission error or a time-out, ignore answers for other numbers).  The
// device must never make it accept a wrong answer or fall out of step.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "sim/sim_device.h"
#include "sim_test_support.h"

using namespace kvsim;
using namespace simtest;

namespace {

using Clock = std::chrono::steady_clock;

class SoakHost {
public:
    explicit SoakHost(SimDeviceConfig config)
        : m_Device(std::move(config), [this](std::span<const uint8_t> b) {
              std::lock_guard lock(m_Mutex);
              m_Rx.insert(m_Rx.end(), b.begin(), b.end());
              m_Cv.notify_all();
          })
    {
    }

    void Send(const Bytes& packet) { m_Device.Feed(packet); }

    void ClearInput()
    {
        std::lock_guard lock(m_Mutex);
        m_Rx.clear();
    }

    // The next valid frame within the time, or nullopt.
    std::optional<Answer> Next(Clock::time_point deadline)
    {
        std::unique_lock lock(m_Mutex);
        for (;;) {
            size_t sof = 0;
            while (sof + 1 < m_Rx.size() && !(m_Rx[sof] == 0xA5 && m_Rx[sof + 1] == 0x5A)) {
                ++sof;
            }
            if (sof + 1 >= m_Rx.size() && !m_Rx.empty() && m_Rx.back() != 0xA5) {
                sof = m_Rx.size();
            }
            m_Rx.erase(m_Rx.begin(), m_Rx.begin() + static_cast<long>(std::min(sof, m_Rx.size())));
            Answer a;
            Frame f = m_Rx.size() >= 2 ? TryParse(m_Rx, 0, a) : Frame::kIncomplete;
            if (f == Frame::kOk) {
                m_Rx.erase(m_Rx.begin(), m_Rx.begin() + static_cast<long>(a.size));
                return a;
            }
            if (f == Frame::kInvalid) {
                m_Rx.erase(m_Rx.begin());
                continue;
            }
            size_t before = m_Rx.size();
            if (!m_Cv.wait_until(lock, deadline, [&] { return m_Rx.size() != before; })) {
                return std::nullopt;
            }
        }
    }

    SimDevice& Device() { return m_Device; }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cv;
    Bytes m_Rx;
    SimDevice m_Device;  // last: stops before the buffer goes
};

TEST(SimSoakTest, EveryFaultAtOnceNeverGivesAWrongAnswer)
{
    SimDeviceConfig config;
    std::string error;
    ASSERT_TRUE(ParseSimFaultSpec("seed=11,drop=2%,corrupt=2%,junk=5%,dup=2%,wrong-seq=2%,escape=10%,hostmsg=2%,"
                                  "pending=2@2%,pending-interval=20,delay=30@2%",
                                  config.faults, error))
        << error;
    SoakHost host(config);

    constexpr int kPings = 400;
    constexpr int kAttempts = 6;
    constexpr auto kAnswerWait = std::chrono::milliseconds(150);  // well above the device's 30 ms delays
    auto call = [&](uint16_t seq, uint16_t command, const Bytes& data) -> std::optional<Answer> {
        for (int attempt = 0; attempt < kAttempts; ++attempt) {
            if (attempt > 0) {
                host.ClearInput();
            }
            host.Send(HostPacket(seq, command, data));
            auto deadline = Clock::now() + kAnswerWait;
            while (auto a = host.Next(deadline)) {
                if (a->command == kvbp::ERROR_INVALID_SEQUENCE_NUMBER) {
                    ADD_FAILURE() << "sequence error for 0x" << std::hex << seq;
                    return std::nullopt;
                }
                if ((a->seq & 0x7FFF) != seq) {
                    continue;  // an answer to something else
                }
                if (a->command == command) {
                    return a;
                }
                if (a->command == ERROR_BAD_CRC || a->command == ERROR_RECEIVE_TIMEOUT) {
                    break;  // send again
                }
            }
        }
        return std::nullopt;
    };

    ASSERT_TRUE(call(0, SYNCHRONIZE, U32(4)));
    uint16_t seq = 1;
    for (int i = 0; i < kPings; ++i) {
        // Bytes that need escaping and a start of frame inside the data.
        Bytes payload = {static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0xEE, 0xEF, 0xA5, 0x5A};
        auto a = call(seq, PING, payload);
        ASSERT_TRUE(a) << "ping " << i;
        EXPECT_EQ(a->data, payload) << "ping " << i;
        seq = seq == 0x7FFF ? 1 : seq + 1;
    }
    host.Device().WithCore([&](SimDeviceCore& core) {
        EXPECT_EQ(core.Stats().sequenceErrors, 0u);
        // Every fault the spec switched on (faults of other parts of the
        // device, such as its peripherals, are not rolled by the core).
        for (size_t f = 0; f < static_cast<size_t>(SimFault::kCount); ++f) {
            if (config.faults.rate[f] == 0.0) continue;
            EXPECT_GT(core.Stats().faults[f], 0u) << SimFaultName(static_cast<SimFault>(f));
        }
        return 0;
    });
}

}  // namespace
