// HID devices through the kernel's hidraw nodes.
//
// Devices are found under <sys>/class/hidraw: the uevent file of each node's
// HID device gives the ids and the serial (HID_ID, HID_UNIQ), the sysfs path
// gives the place on the bus, and the report descriptor gives the report
// lengths.  Reading sysfs needs no permission; opening /dev/hidrawN does
// (the udev rule in resources/ grants it to the logged-in user).
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/usb/hid_report_descriptor.h"
#include "platform/usb/usb_backends.h"

namespace kvusb {

namespace {

// HID_ID's bus field for USB (BUS_USB in linux/input.h).
constexpr unsigned kBusUsb = 0x0003;
// Report descriptors are at most 4096 bytes (HID_MAX_DESCRIPTOR_SIZE).
constexpr size_t kMaxDescriptorBytes = 4096;
// Longest report a hidraw read returns (HID_MAX_BUFFER_SIZE).
constexpr size_t kMaxReportBytes = 16384;
// FlushInput gives up after this many queued reports (hidraw keeps at most 64).
constexpr int kMaxFlushReports = 1024;

int MapErrno(int e) {
    switch (e) {
        case EACCES:
        case EPERM: return USB_ERR_ACCESS;
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case EPIPE: return USB_ERR_NO_DEVICE;
        case EBUSY: return USB_ERR_BUSY;
        case ENOMEM: return USB_ERR_NO_MEM;
        case EINVAL: return USB_ERR_INVALID_PARAM;
        default: return USB_ERR_IO;
    }
}

std::string ReadSmallFile(const std::string& path, size_t limit) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return {};
    std::string text(limit, '\0');
    f.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<size_t>(f.gcount()));
    return text;
}

// "0003:00003B1D:00000002" -> bus, vendor, product.
bool ParseHidId(const std::string& text, unsigned& bus, unsigned& vendor, unsigned& product) {
    char* end = nullptr;
    const char* p = text.c_str();
    bus = static_cast<unsigned>(std::strtoul(p, &end, 16));
    if (*end != ':') return false;
    vendor = static_cast<unsigned>(std::strtoul(end + 1, &end, 16));
    if (*end != ':') return false;
    product = static_cast<unsigned>(std::strtoul(end + 1, &end, 16));
    return *end == '\0' && vendor <= 0xFFFF && product <= 0xFFFF;
}

// The USB interface directory in a resolved sysfs path looks like
// "1-4.2:1.0": bus-port path, then configuration.interface.
bool ParseUsbInterfaceDir(const std::string& name, std::string& busPort, uint8_t& interfaceNumber) {
    const size_t colon = name.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    const std::string head = name.substr(0, colon);
    const std::string tail = name.substr(colon + 1);
    const size_t dash = head.find('-');
    if (dash == std::string::npos || dash == 0) return false;
    if (head.find_first_not_of("0123456789-.") != std::string::npos) return false;
    const size_t dot = tail.find('.');
    if (dot == std::string::npos || tail.find_first_not_of("0123456789.") != std::string::npos) return false;
    busPort = head;
    interfaceNumber = static_cast<uint8_t>(std::strtoul(tail.c_str() + dot + 1, nullptr, 10));
    return true;
}

unsigned NodeNumber(const std::string& name) { return static_cast<unsigned>(std::strtoul(name.c_str() + 6, nullptr, 10)); }

class HidrawHandle final : public UsbHidDevice {
public:
    HidrawHandle(int fd, const UsbHidCaps& caps) : m_Fd(fd), m_Caps(caps) {}
    ~HidrawHandle() override { ::close(m_Fd); }
    const UsbHidCaps& Caps() const override { return m_Caps; }

    int ReadReport(uint8_t* buffer, size_t length, size_t* received, uint32_t timeoutMs) override {
        if (received) *received = 0;
        if (!buffer || !received || length == 0) return USB_ERR_INVALID_PARAM;
        const int ready = Wait(POLLIN, timeoutMs);
        if (ready != USB_OK) return ready;
        // hidraw hands over numbered reports with their id and unnumbered ones
        // without; callers always get the id byte first.
        uint8_t* dst = buffer;
        size_t room = length;
        if (!m_Caps.numberedReports) {
            buffer[0] = 0;
            ++dst;
            --room;
        }
        uint8_t report[kMaxReportBytes];
        const ssize_t n = ::read(m_Fd, report, sizeof report);
        if (n < 0) return errno == EAGAIN ? USB_ERR_TIMEOUT : MapErrno(errno);
        const size_t copy = std::min(room, static_cast<size_t>(n));
        std::memcpy(dst, report, copy);
        *received = copy + static_cast<size_t>(dst - buffer);
        return USB_OK;
    }

    int WriteReport(const uint8_t* report, size_t length, size_t* written, uint32_t timeoutMs) override {
        if (written) *written = 0;
        if (!report || !written || length == 0) return USB_ERR_INVALID_PARAM;
        // hidraw takes the report id as the first byte in both cases (0 for
        // devices without numbered reports) and strips it itself.
        const int ready = Wait(POLLOUT, timeoutMs == 0 ? UINT32_MAX : timeoutMs);
        if (ready != USB_OK) return ready;
        const ssize_t n = ::write(m_Fd, report, length);
        if (n < 0) return errno == EAGAIN ? USB_ERR_TIMEOUT : MapErrno(errno);
        *written = static_cast<size_t>(n);
        return USB_OK;
    }

    int FlushInput() override {
        uint8_t report[kMaxReportBytes];
        for (int i = 0; i < kMaxFlushReports; ++i) {
            const ssize_t n = ::read(m_Fd, report, sizeof report);
            if (n < 0) return errno == EAGAIN ? USB_OK : MapErrno(errno);
        }
        return USB_OK;
    }

private:
    // Waits for the node to be ready; UINT32_MAX waits without limit.
    int Wait(short events, uint32_t timeoutMs) {
        for (;;) {
            pollfd p{m_Fd, events, 0};
            const int ms = timeoutMs == UINT32_MAX ? -1 : static_cast<int>(std::min<uint32_t>(timeoutMs, INT_MAX));
            const int r = ::poll(&p, 1, ms);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return MapErrno(errno);
            if (r == 0) return USB_ERR_TIMEOUT;
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return USB_ERR_NO_DEVICE;
            return USB_OK;
        }
    }

    int m_Fd;
    UsbHidCaps m_Caps;
};

class HidrawBackend final : public UsbBackend {
public:
    HidrawBackend(std::string sysRoot, std::string devRoot) : m_SysRoot(std::move(sysRoot)), m_DevRoot(std::move(devRoot)) {}
    const char* Name() const override { return "hidraw"; }
    bool IsAvailable() const override { return true; }

    int EnumerateHid(int vendorId, std::vector<UsbDeviceInfo>& out) override {
        const std::string classDir = m_SysRoot + "/class/hidraw";
        std::vector<std::string> nodes;
        if (DIR* dir = ::opendir(classDir.c_str())) {
            while (const dirent* e = ::readdir(dir)) {
                const std::string name = e->d_name;
                if (name.rfind("hidraw", 0) == 0 && name.size() > 6 &&
                    name.find_first_not_of("0123456789", 6) == std::string::npos)
                    nodes.push_back(name);
            }
            ::closedir(dir);
        }
        // No hidraw class at all is a machine without HID devices, not an error.
        std::sort(nodes.begin(), nodes.end(),
                  [](const std::string& a, const std::string& b) { return NodeNumber(a) < NodeNumber(b); });
        for (const auto& node : nodes) {
            UsbDeviceInfo info;
            if (Describe(classDir + "/" + node + "/device", info) &&
                (vendorId < 0 || info.vendorId == vendorId)) {
                info.key = m_DevRoot + "/" + node;
                out.push_back(std::move(info));
            }
        }
        return USB_OK;
    }

    int EnumerateBulk(int, std::vector<UsbDeviceInfo>&) override { return USB_ERR_NOT_SUPPORTED; }

    int OpenHid(const UsbDeviceInfo& device, std::unique_ptr<UsbHidDevice>& out) override {
        if (device.key.rfind(m_DevRoot + "/hidraw", 0) != 0) return USB_ERR_INVALID_PARAM;
        const int fd = ::open(device.key.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return MapErrno(errno);
        out = std::make_unique<HidrawHandle>(fd, device.hid);
        return USB_OK;
    }

    int OpenBulk(const UsbDeviceInfo&, uint8_t, std::unique_ptr<UsbBulkDevice>&) override {
        return USB_ERR_NOT_SUPPORTED;
    }

private:
    bool Describe(const std::string& deviceDir, UsbDeviceInfo& info) {
        std::istringstream uevent(ReadSmallFile(deviceDir + "/uevent", 4096));
        std::string line;
        unsigned bus = 0, vendor = 0, product = 0;
        bool haveId = false;
        while (std::getline(uevent, line)) {
            if (line.rfind("HID_ID=", 0) == 0) haveId = ParseHidId(line.substr(7), bus, vendor, product);
            if (line.rfind("HID_UNIQ=", 0) == 0) info.serial = line.substr(9);
        }
        if (!haveId || bus != kBusUsb) return false;
        info.backend = Name();
        info.vendorId = static_cast<uint16_t>(vendor);
        info.productId = static_cast<uint16_t>(product);
        info.isHid = true;

        UsbInterfaceInfo itf;
        itf.interfaceClass = USB_CLASS_HID;
        char resolved[PATH_MAX];
        if (::realpath(deviceDir.c_str(), resolved)) {
            std::istringstream parts(resolved);
            std::string part;
            while (std::getline(parts, part, '/'))
                ParseUsbInterfaceDir(part, info.busPortPath, itf.number);
        }
        info.interfaces.push_back(itf);

        const std::string descriptor = ReadSmallFile(deviceDir + "/report_descriptor", kMaxDescriptorBytes);
        ParseHidReportDescriptor(reinterpret_cast<const uint8_t*>(descriptor.data()), descriptor.size(), info.hid);
        return true;
    }

    std::string m_SysRoot;
    std::string m_DevRoot;
};

}  // namespace

std::unique_ptr<UsbBackend> CreateHidrawBackend(const std::string& sysRoot, const std::string& devRoot) {
    return std::make_unique<HidrawBackend>(sysRoot, devRoot);
}

}  // namespace kvusb
