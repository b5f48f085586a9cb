// The serial port against a pseudo-terminal pair: the test holds the master
// side, the port opens the slave device.  Every behaviour runs in both modes.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dataports/serial_port.h"
#include "loopback_peer.h"
#include "platform/posix/termios_settings.h"
#include "platform/serial_device.h"
#include "trace_capture.h"
#include "tests/support/scratch_dir.h"

namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock so a wall-clock change during a test cannot distort the elapsed
// milliseconds.
int64_t MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The Fd owns the master descriptor and closes it on destruction, which hangs up the slave that
// the port has open.
struct Pty {
    Fd master;
    std::string slavePath;
};

// posix_openpt, grantpt and unlockpt must run in this order before the slave path can be opened.
// EXPECT is used rather than ASSERT because this function returns a value.
Pty OpenPty() {
    Pty pty;
    pty.master = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    EXPECT_GE(pty.master.get(), 0);
    EXPECT_EQ(::grantpt(pty.master.get()), 0);
    EXPECT_EQ(::unlockpt(pty.master.get()), 0);
    pty.slavePath = ::ptsname(pty.master.get());
    return pty;
}

// One write() must take all the bytes, so a short write fails the test rather than dropping data
// silently.
void MasterWrite(Pty& pty, const std::vector<uint8_t>& data) {
    ASSERT_EQ(::write(pty.master.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
}

// Collects until at least n bytes, a 10 s silence, or end of data, so a stalled port gives a short
// result instead of a hang. Each read asks for up to 256 bytes, so the result can exceed n if more
// is pending.
std::vector<uint8_t> MasterRead(Pty& pty, size_t n) {
    std::vector<uint8_t> out;
    while (out.size() < n) {
        pollfd p{pty.master.get(), POLLIN, 0};
        if (::poll(&p, 1, 10000) != 1) break;
        uint8_t buffer[256];
        ssize_t got = ::read(pty.master.get(), buffer, sizeof(buffer));
        if (got <= 0) break;
        out.insert(out.end(), buffer, buffer + got);
    }
    return out;
}

// The parameter is the flags word given to PDataPortRs232Native: 0 or
// PDATAPORT_FLAG_SYNCHRONOUS_IO.
class SerialPortTest : public ::testing::TestWithParam<uint32_t> {
protected:
    // Each test gets a fresh pty and starts with the port already open on its slave. The joined
    // trace shows why an open failed.
    void SetUp() override {
        pty = OpenPty();
        ASSERT_TRUE(port.OpenPort(PString(pty.slavePath))) << trace.Joined();
    }

    // Members are built in declaration order, so the capture exists before the port is constructed
    // and opened. In reverse order the port is destroyed before the pty's master is closed.
    TraceCapture trace;
    Pty pty;
    PDataPortRs232Native port{GetParam()};
};

}  // namespace

TEST_P(SerialPortTest, NamesItselfByTheIdentifier) {
    EXPECT_EQ(port.GetPortType(), PDATAPORT_TYPE_RS232);
    // The port's name and identifier are exactly the slave path it opened, such as /dev/pts/N.
    EXPECT_EQ(PString(port.GetPortName()).ToStdString(), pty.slavePath);
    PString id;
    port.GetIdentifier(id);
    EXPECT_EQ(id.ToStdString(), pty.slavePath);
}

// Three bytes can never fill the 100-byte buffer. A read that waited for a full buffer would run
// its whole 30 s time-out, and the 20 s bound catches that. The loop still allows the bytes to
// arrive over several reads.
TEST_P(SerialPortTest, ReadsReturnAsSoonAsBytesAreThereWithoutFillingTheBuffer) {
    MasterWrite(pty, {'a', 'b', 'c'});
    uint8_t buffer[100];
    uint32_t got = 0;
    std::vector<uint8_t> collected;
    const auto start = Clock::now();
    while (collected.size() < 3) {
        ASSERT_TRUE(port.LoggedRead(buffer, sizeof(buffer), &got, 30000));
        collected.insert(collected.end(), buffer, buffer + got);
    }
    EXPECT_LT(MsSince(start), 20000);  // did not wait for the 100 bytes
    EXPECT_EQ(collected, (std::vector<uint8_t>{'a', 'b', 'c'}));

    // Partial reads: ten bytes taken four at most at a time, in order.
    std::vector<uint8_t> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    MasterWrite(pty, ten);
    collected.clear();
    while (collected.size() < ten.size()) {
        // Each successful read with a length of 4 must return between 1 and 4 bytes, and the order
        // across reads must be kept.
        ASSERT_TRUE(port.Read(buffer, 4, &got, 10000));
        ASSERT_GE(got, 1u);
        ASSERT_LE(got, 4u);
        collected.insert(collected.end(), buffer, buffer + got);
    }
    EXPECT_EQ(collected, ten);

    MasterWrite(pty, {0x7E});
    uint8_t b = 0;
    ASSERT_TRUE(port.ReadByte(&b, 10000));
    EXPECT_EQ(b, 0x7E);
}

// A zero time-out must poll and return at once with got reset from 5 to 0. The 200 ms wait must
// last at least 190 ms, leaving 10 ms for timer granularity.
TEST_P(SerialPortTest, SilentLineTimesOutAndZeroPolls) {
    uint8_t buffer[8];
    uint32_t got = 5;
    auto start = Clock::now();
    EXPECT_FALSE(port.Read(buffer, sizeof(buffer), &got, 0));
    EXPECT_EQ(got, 0u);
    start = Clock::now();
    EXPECT_FALSE(port.Read(buffer, sizeof(buffer), &got, 200));
    EXPECT_GE(MsSince(start), 190);
    EXPECT_FALSE(port.ReadByte(buffer, 0));
}

TEST_P(SerialPortTest, WritesReachThePeer) {
    // Byte i holds i mod 256, so a lost, doubled or reordered byte changes the comparison.
    std::vector<uint8_t> data(526);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(port.LoggedWrite(data.data(), static_cast<uint32_t>(data.size())));
    ASSERT_TRUE(port.WriteByte(0xFF));
    data.push_back(0xFF);
    EXPECT_EQ(MasterRead(pty, data.size()), data);
}

// One of the six bytes is read first. The flush must then discard the other five, so a
// zero-time-out read finds nothing, and the later 9 shows that reading still works after the
// flush.
TEST_P(SerialPortTest, FlushDiscardsPendingInput) {
    MasterWrite(pty, {1, 2, 3, 4, 5, 6});
    uint8_t b = 0;
    ASSERT_TRUE(port.ReadByte(&b, 10000));
    EXPECT_TRUE(port.LoggedFlush());
    uint8_t buffer[16];
    uint32_t got = 0;
    EXPECT_FALSE(port.Read(buffer, sizeof(buffer), &got, 0));
    MasterWrite(pty, {9});
    ASSERT_TRUE(port.ReadByte(&b, 10000));
    EXPECT_EQ(b, 9);
}

// Closing the master hangs up the slave. The read must notice this well before its 30 s time-out,
// trace it as a lost peer rather than a read() failure, and leave IsPeerLost set.
TEST_P(SerialPortTest, ClosedPeerFailsReadsInsteadOfWaiting) {
    pty.master.Reset();
    uint8_t buffer[8];
    uint32_t got = 0;
    const auto start = Clock::now();
    EXPECT_FALSE(port.Read(buffer, sizeof(buffer), &got, 30000));
    EXPECT_LT(MsSince(start), 20000);
    // A hang-up is the lost peer, not a read failure to trace again and again.
    EXPECT_TRUE(trace.Contains("The device closed the connection.")) << trace.Joined();
    EXPECT_FALSE(trace.Contains("read() failed.")) << trace.Joined();
    EXPECT_TRUE(port.IsPeerLost());
}

TEST_P(SerialPortTest, SecondOpenIsRefusedAndCloseAllowsReopening) {
    // Drops the lines from SetUp so only the refusal is compared.
    trace.Clear();
    EXPECT_FALSE(port.OpenPort(PString(pty.slavePath)));
    EXPECT_EQ(trace.Lines(), std::vector<std::u16string>{
                                 u"Port handle not INVALID_HANDLE_VALUE. Must be already open. Returning FALSE...\n"});
    // The first close succeeds, and a second close on an already closed port also answers true,
    // after which the same path opens again.
    EXPECT_TRUE(port.ClosePort());
    EXPECT_TRUE(port.ClosePort());
    EXPECT_TRUE(port.OpenPort(PString(pty.slavePath)));
}

// The name generator adds "Default" or "Synchronous" to each test name.
INSTANTIATE_TEST_SUITE_P(Modes, SerialPortTest, ::testing::Values(0u, uint32_t{PDATAPORT_FLAG_SYNCHRONOUS_IO}),
                         [](const auto& info) { return info.param ? "Synchronous" : "Default"; });

// Each refused identifier gives exactly one trace line, compared by prefix because the open()
// lines go on after the errno. "tty" plus 249 is 252 characters, one over the limit. "tty" plus
// 248 is 251, so it passes the length check and fails in open() with errno 2. A name containing
// "/" is not a device name.
TEST(SerialPortOpen, RefusedIdentifiers) {
    TraceCapture trace;
    struct Case {
        std::string identifier;
        std::string trace;
    };
    const Case cases[] = {
        {"", "Port identifier is empty! Returning FALSE...\n"},
        {"tty" + std::string(249, 'x'), "Port identifier is too long (252 characters, at most 251)! Returning FALSE...\n"},
        {"tty/../../etc/passwd", "Port identifier \"tty/../../etc/passwd\" is not a device name! Returning FALSE...\n"},
        {"ttyKVHW_no_such_device", "open(\"/dev/ttyKVHW_no_such_device\") failed. errno = 2"},
        {"tty" + std::string(248, 'y'), "open(\"/dev/tty" + std::string(248, 'y') + "\") failed. errno = 2"},
    };
    for (const Case& c : cases) {
        trace.Clear();
        PDataPortRs232Native port(0);
        EXPECT_FALSE(port.OpenPort(PString(c.identifier)));
        const auto lines = trace.Lines();
        ASSERT_EQ(lines.size(), 1u) << c.identifier;
        EXPECT_EQ(PString(lines[0]).ToStdString().substr(0, c.trace.size()), c.trace);
    }
    // Through the factory: a serial name that does not open gives null.
    EXPECT_EQ(CreateDataPort("COM3", 0), nullptr);
}

// /dev/null opens, but it is not a terminal, so OpenPort refuses it.
TEST(SerialPortOpen, NonTerminalsAreRefused) {
    PDataPortRs232Native port(0);
    EXPECT_FALSE(port.OpenPort("/dev/null"));
}

// The starting termios has seven data bits, two stop bits, hardware and software flow control,
// stripping and every parity bit set. The checks show ApplyLineParameters clears all of these. A
// raw 0 gives PARENB alone, the same as the even row, while 2 and -1 give no parity. INPCK follows
// whether any parity is on. 100000 falls to B57600, and 10 falls to the lowest rate, B50.
TEST(SerialDevice, ParametersMapToTermios) {
    struct Case {
        uint32_t baud;
        int parity;
        speed_t speed;
        tcflag_t parityFlags;
    };
    const Case cases[] = {
        {9600, PSerialDevice::kParityEven, B9600, PARENB},
        {115200, PSerialDevice::kParityOdd, B115200, PARENB | PARODD},
        {19200, PSerialDevice::kParityMark, B19200, PARENB | PARODD | CMSPAR},
        {57600, PSerialDevice::kParitySpace, B57600, PARENB | CMSPAR},
        {38400, 2, B38400, 0},
        {100000, -1, B57600, 0},  // nearest standard rate not above
        {10, 0, B50, PARENB},
    };
    for (const Case& c : cases) {
        termios t{};
        t.c_cflag = CS7 | CSTOPB | CRTSCTS | PARENB | PARODD | CMSPAR;
        t.c_iflag = IXON | IXOFF | ISTRIP;
        ApplyLineParameters(t, c.baud, c.parity);
        EXPECT_EQ(cfgetospeed(&t), c.speed) << c.baud;
        EXPECT_EQ(cfgetispeed(&t), c.speed) << c.baud;
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags) << c.parity;
        EXPECT_EQ((t.c_iflag & INPCK) != 0, c.parityFlags != 0) << c.parity;
        EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
        EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
        EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ISTRIP), 0u);
    }
}

// The slave is set to 1200 baud through a separate descriptor, closed when the block ends, before
// the port opens. The master reads the same terminal settings. Opening must switch to raw mode but
// keep 1200, and only SetCommParameters changes the speed.
TEST(SerialDevice, RawModeKeepsTheSpeedAndSetParametersChangesIt) {
    Pty pty = OpenPty();
    termios before{};
    {
        Fd probe(::open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        ASSERT_EQ(::tcgetattr(probe.get(), &before), 0);
        cfsetospeed(&before, B1200);
        cfsetispeed(&before, B1200);
        ASSERT_EQ(::tcsetattr(probe.get(), TCSANOW, &before), 0);
    }
    PDataPortRs232Native port(0);
    ASSERT_TRUE(port.OpenPort(PString(pty.slavePath)));
    termios t{};
    ASSERT_EQ(::tcgetattr(pty.master.get(), &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B1200));
    ASSERT_TRUE(port.SetCommParameters(115200, 8, PDataPortRs232::kParityOdd, 0, false));
    ASSERT_EQ(::tcgetattr(pty.master.get(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
}

// Builds fake /dev and /sys trees in a scratch directory. ttyS1 and console lack a driver entry,
// while ttyX0, ttyUSB and ttyUSBX have one yet are still left out. So a listed name needs a driver
// and a prefix such as ttyS, ttyUSB or ttyACM followed by digits.
TEST(SerialDevice, EnumerationListsDevicesWithADriver) {
    namespace fs = std::filesystem;
    ScratchDir scratch("kvhw-serial-enum");
    ASSERT_TRUE(scratch.Made());
    const fs::path& root = scratch.Path();
    const fs::path dev = root / "dev", sys = root / "sys";
    fs::create_directories(dev);
    for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM3", "ttyX0", "console", "ttyUSB", "ttyUSBX"})
        std::ofstream(dev / name).put('\n');
    for (const char* name : {"ttyS0", "ttyUSB0", "ttyACM3", "ttyX0", "ttyUSB", "ttyUSBX"}) fs::create_directories(sys / name / "device" / "driver");
    PStringArray names;
    PSerialDevice::EnumerateDevices(names, dev.c_str(), sys.c_str());
    // Sorted because the enumeration order follows the directory listing.
    names.Sort();
    EXPECT_EQ(names, (PStringArray{"ttyACM3", "ttyS0", "ttyUSB0"}));
}

// The names are appended after "keep", one per identifier, and the identifiers must be strictly
// ascending. The trace holds one line before the "Valid RS232 port list:" header and then one line
// per identifier.
TEST(SerialEnumeration, SortedListIsTracedAndAppended) {
    TraceCapture trace;
    PStringArray names{"keep"}, identifiers;
    EnumSerialDataPorts(names, identifiers);
    ASSERT_EQ(names.Count(), identifiers.Count() + 1);
    EXPECT_EQ(names[0], "keep");
    for (uint32_t i = 0; i + 1 < identifiers.Count(); ++i) EXPECT_LT(identifiers[i].Compare(identifiers[i + 1]), 0);
    const auto lines = trace.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], std::u16string(u"Valid RS232 port list:"));
    EXPECT_EQ(lines.size(), 2u + identifiers.Count());
}

// A peer that stops reading must not hold a write forever in the default mode.
TEST(SerialDevice, WriteGivesUpWhenThePeerStopsReading) {
    Pty pty = OpenPty();
    PSerialDevice device;
    // Opened directly on PSerialDevice, without the port wrapper.
    ASSERT_TRUE(device.Open(PNarrowString(pty.slavePath), false));
    device.SetWriteStallLimit(100);
    // Four MiB is far beyond what the pty holds while nothing reads the master. With the stall
    // limit lowered, Write must give up, return false and record EAGAIN.
    std::vector<uint8_t> flood(4u << 20);
    EXPECT_FALSE(device.Write(flood.data(), static_cast<uint32_t>(flood.size())));
    EXPECT_EQ(device.GetLastError(), EAGAIN);
}
