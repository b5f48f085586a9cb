// A peer that goes away is noticed by the read that finds it: the port traces
// the loss once, and every later read answers at once without data and
// without tracing again, whatever its time-out.  TCP (closed and reset) on
// 127.0.25.N and a pseudo-terminal whose far side closes.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataports/dataport.h"
#include "loopback_peer.h"
#include "trace_capture.h"

namespace {

// Long enough that a read waiting it out would hang the test visibly.
constexpr uint32_t kLongWaitMs = 60000;
constexpr int kReadsAfterTheLoss = 1000;

int CountContaining(TraceCapture& trace, const std::string& part) {
    int n = 0;
    const std::u16string wide = PString(part).str();
    for (const auto& line : trace.Lines())
        if (line.find(wide) != std::u16string::npos) ++n;
    return n;
}

// The first read after the loss reports it; a thousand more neither wait nor
// trace, and the port keeps saying the peer is gone.
void ExpectLossReportedOnce(PDataPort& port, TraceCapture& trace, const std::string& portName) {
    uint8_t buffer[64];
    uint32_t got = 99;
    port.LoggedRead(buffer, sizeof buffer, &got, kLongWaitMs);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(port.IsPeerLost());
    const size_t tracedAtLoss = trace.Lines().size();
    for (int i = 0; i < kReadsAfterTheLoss; ++i) {
        got = 99;
        port.LoggedRead(buffer, sizeof buffer, &got, kLongWaitMs);
        ASSERT_EQ(got, 0u);
    }
    EXPECT_EQ(trace.Lines().size(), tracedAtLoss) << trace.Joined();
    EXPECT_EQ(CountContaining(trace, portName + ": The device closed the connection."), 1) << trace.Joined();
    EXPECT_EQ(CountContaining(trace, "0 bytes total"), 0) << trace.Joined();
}

TEST(PeerLost, TcpPeerClosingOrResettingIsReportedOnce) {
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        const std::string ip = reset ? "127.0.25.11" : "127.0.25.10";
        Fd listener = BoundSocket(SOCK_STREAM, ip, 0, 4);
        auto port = CreateDataPort(PString("tcp://" + ip + ":" + std::to_string(BoundPort(listener.get()))), 0);
        ASSERT_NE(port, nullptr);
        Fd peer = AcceptOne(listener.get());
        TraceCapture trace;
        if (reset)
            ResetConnection(peer);
        else
            peer.Reset();
        ExpectLossReportedOnce(*port, trace, "TCP");
        // A write to the lost stream fails at once as well.
        const uint8_t byte = 0x55;
        EXPECT_FALSE(port->Write(&byte, 1));
    }
}

TEST(PeerLost, PseudoTerminalHangUpIsReportedOnce) {
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(master.get(), 0);
    ASSERT_EQ(::grantpt(master.get()), 0);
    ASSERT_EQ(::unlockpt(master.get()), 0);
    const std::string slave = ::ptsname(master.get());
    // The absolute path is a serial identifier of its own.
    auto port = CreateDataPort(PString(slave), 0);
    ASSERT_NE(port, nullptr);
    TraceCapture trace;
    master.Reset();
    ExpectLossReportedOnce(*port, trace, slave);
}

}  // namespace
