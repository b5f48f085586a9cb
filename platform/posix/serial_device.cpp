// PSerialDevice on termios.
#include "platform/serial_device.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>

#include "platform/posix/poll_wait.h"
#include "platform/posix/termios_settings.h"

namespace {

using posix_wait::PollOne;
using posix_wait::StallTimer;

// Pairs a numeric rate with the termios speed constant for it.
struct BaudEntry {
    uint32_t rate;
    speed_t code;
};

// Kept in ascending order of rate, because NearestBaud takes the last entry that is not above the
// request.
constexpr BaudEntry kBaudRates[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},         {150, B150},
    {200, B200},       {300, B300},       {600, B600},       {1200, B1200},       {1800, B1800},
    {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},     {38400, B38400},
    {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

// For example, 100000 passes 57600 but not 115200, so it gives B57600, while 9600 matches B9600
// exactly. Anything below 50, including 0, keeps the initial B50.
speed_t NearestBaud(uint32_t rate) {
    speed_t code = B50;
    for (const auto& e : kBaudRates)
        if (e.rate <= rate) code = e.code;
    return code;
}

// The prefix followed by a device number ("ttyUSB0", not "ttyUSB" or "ttyUSBX").
bool NameHasPrefix(const std::string& name, const char* prefix) {
    const std::string p(prefix);
    // The name must be strictly longer than the prefix, and every character after the prefix must
    // be a decimal digit.
    if (name.size() <= p.size() || name.compare(0, p.size(), p) != 0) return false;
    for (size_t i = p.size(); i < name.size(); ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return true;
}

// An 8250 placeholder port (ttyS0..31 exist on most PCs) has a driver but no
// UART: its type reads back as PORT_UNKNOWN.
bool IsPlaceholderUart(const std::string& path) {
    // O_NONBLOCK keeps the probe from waiting for carrier detect, and O_NOCTTY keeps the port from
    // becoming the controlling terminal.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;  // busy or not ours to open: keep it listed
    serial_struct info{};
    // When TIOCGSERIAL fails, the port is not treated as a placeholder and stays listed.
    const bool placeholder = ::ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type == PORT_UNKNOWN;
    ::close(fd);
    return placeholder;
}

}  // namespace

// The speeds are saved before cfmakeraw and put back after it, so only the rate already configured
// survives the raw conversion. CLOCAL ignores the modem control lines, and CREAD enables the
// receiver.
void MakeRawTermios(termios& t) {
    const speed_t in = cfgetispeed(&t), out = cfgetospeed(&t);
    cfmakeraw(&t);
    cfsetispeed(&t, in);
    cfsetospeed(&t, out);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // Reads never wait inside read(): the waiting is done by poll() with the
    // caller's time-out.
    t.c_cc[VMIN] = 0;
    // With VMIN and VTIME both 0, read returns at once with whatever is buffered, possibly
    // nothing.
    t.c_cc[VTIME] = 0;
}

void ApplyLineParameters(termios& t, uint32_t baudRate, int parity) {
    const speed_t speed = NearestBaud(baudRate);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // Framing, parity and flow-control bits are cleared first so nothing from an earlier call
    // lingers. The result is always 8 data bits and one stop bit.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB | PARODD | CMSPAR | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK | ISTRIP | PARMRK | IGNPAR);
    switch (parity) {
    case PSerialDevice::kParityEven:
        t.c_cflag |= PARENB;
        break;
    case PSerialDevice::kParityOdd:
        t.c_cflag |= PARENB | PARODD;
        break;
    case PSerialDevice::kParityMark:
        // With CMSPAR set, PARODD selects mark parity; without PARODD it is space parity. Any
        // other code, including none, leaves PARENB clear.
        t.c_cflag |= PARENB | CMSPAR | PARODD;
        break;
    case PSerialDevice::kParitySpace:
        t.c_cflag |= PARENB | CMSPAR;
        break;
    default:
        break;
    }
    // Input parity checking is on only when parity is enabled. With IGNPAR and PARMRK cleared, a
    // byte with a parity error is read as a zero byte.
    if (t.c_cflag & PARENB) t.c_iflag |= INPCK;
}

PSerialDevice::~PSerialDevice() { Close(); }

// Any port already open is closed first. On failure m_LastError holds the errno and the object is
// closed again.
bool PSerialDevice::Open(const PNarrowString& path, bool synchronous) {
    Close();
    m_LastError = 0;
    // Always opened non-blocking: a blocking open of a modem line waits for
    // carrier detect until CLOCAL is set, which the raw mode does next.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        m_LastError = errno;
        return false;
    }
    m_Fd = fd;
    m_Synchronous = synchronous;
    // Exclusive like a COM port: a second open of the same device fails.
    if (::ioctl(fd, TIOCEXCL) != 0 || !SetRawMode()) {
        m_LastError = errno;
        Close();
        return false;
    }
    // Only synchronous ports drop O_NONBLOCK. Asynchronous ports keep it, and Write copes with
    // that through EAGAIN and poll.
    if (synchronous) {
        const int flags = ::fcntl(fd, F_GETFL, 0);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
            m_LastError = errno;
            Close();
            return false;
        }
    }
    return true;
}

// TIOCNXCL releases the exclusive mode set by Open before the descriptor is closed.
void PSerialDevice::Close() {
    if (m_Fd >= 0) {
        ::ioctl(m_Fd, TIOCNXCL);
        ::close(m_Fd);
        m_Fd = -1;
    }
}

bool PSerialDevice::SetRawMode() {
    termios t{};
    if (::tcgetattr(m_Fd, &t) != 0) {
        m_LastError = errno;
        return false;
    }
    MakeRawTermios(t);
    if (::tcsetattr(m_Fd, TCSANOW, &t) != 0) {
        m_LastError = errno;
        return false;
    }
    return true;
}

// *received is zeroed up front, so it is valid on every return. A time-out with no data returns
// true with 0 bytes.
bool PSerialDevice::Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) {
    *received = 0;
    if (m_Fd < 0) {
        m_LastError = EBADF;
        return false;
    }
    if (maxLength == 0) return true;
    // All waiting happens here in poll, bounded by timeoutMs; the read below does not wait.
    const int revents = PollOne(m_Fd, POLLIN, timeoutMs);
    if (revents < 0) {
        m_LastError = errno;
        return false;
    }
    if (revents == 0) return true;  // nothing within the time
    for (;;) {
        const ssize_t n = ::read(m_Fd, buffer, maxLength);
        if (n > 0) {
            *received = static_cast<uint32_t>(n);
            return true;
        }
        // With VMIN 0, a read of 0 also means nothing is buffered, so only POLLHUP or POLLERR
        // turns it into EIO.
        if (n == 0) {
            // Readable but empty: the other side hung up.
            if (revents & (POLLHUP | POLLERR)) {
                m_LastError = EIO;
                return false;
            }
            return true;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return true;
        m_LastError = errno;
        return false;
    }
}

bool PSerialDevice::Write(const uint8_t* data, uint32_t length) {
    if (m_Fd < 0) {
        m_LastError = EBADF;
        return false;
    }
    uint32_t total = 0;
    // Progress is recorded after each accepted chunk. On EAGAIN, the wait for room is bounded by
    // what RemainingMs reports for m_WriteStallLimitMs. When that reaches 0, or poll reports no
    // readiness, the call fails with EAGAIN and does not report the bytes already written.
    StallTimer stall;
    while (total < length) {
        const ssize_t n = ::write(m_Fd, data + total, length - total);
        if (n > 0) {
            total += static_cast<uint32_t>(n);
            stall.Progress();
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            const uint32_t remaining = stall.RemainingMs(m_WriteStallLimitMs);
            if (remaining > 0 && PollOne(m_Fd, POLLOUT, remaining) > 0) continue;
            m_LastError = EAGAIN;
            return false;
        }
        // A write that returns 0 is reported as EIO.
        m_LastError = n < 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool PSerialDevice::Flush() {
    if (m_Fd < 0) return false;
    // TCIOFLUSH discards both unread input and output not yet transmitted.
    if (::tcflush(m_Fd, TCIOFLUSH) != 0) {
        m_LastError = errno;
        return false;
    }
    return true;
}

// Starts from the current attributes so the raw settings made by Open are kept; gives EBADF when
// no port is open.
bool PSerialDevice::SetParameters(uint32_t baudRate, int parity) {
    termios t{};
    if (m_Fd < 0 || ::tcgetattr(m_Fd, &t) != 0) {
        m_LastError = m_Fd < 0 ? EBADF : errno;
        return false;
    }
    ApplyLineParameters(t, baudRate, parity);
    if (::tcsetattr(m_Fd, TCSANOW, &t) != 0) {
        m_LastError = errno;
        return false;
    }
    return true;
}

// A directory that cannot be read adds nothing, since ec absorbs the error. Only ttyS, ttyUSB and
// ttyACM names followed by a number are kept, and only when sysClassTty/<name>/device/driver
// exists. Only ttyS entries get the placeholder probe, which opens the device. Names are appended
// without clearing the array first.
void PSerialDevice::EnumerateDevices(PStringArray& names, const char* devDir, const char* sysClassTty) {
    namespace fs = std::filesystem;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(devDir, ec)) {
        const std::string name = entry.path().filename().string();
        const bool isUart = NameHasPrefix(name, "ttyS");
        if (!isUart && !NameHasPrefix(name, "ttyUSB") && !NameHasPrefix(name, "ttyACM")) continue;
        std::error_code inner;
        if (!fs::exists(fs::path(sysClassTty) / name / "device" / "driver", inner)) continue;
        if (isUart && IsPlaceholderUart(entry.path().string())) continue;
        names.Add(PString(name));
    }
}
