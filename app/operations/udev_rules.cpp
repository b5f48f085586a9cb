// Installing the udev rule for the maker's USB devices.
#include "app/operations/udev_rules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/operations/output_sink.h"

namespace {

// Kept identical to resources/70-korvane-usb.rules (a test compares them).
constexpr std::string_view kRules =
    "# Korvane vehicle interfaces and sensor modules (USB vendor id 3b1d).\n"
    "#\n"
    "# Gives the user logged in at the seat access to the devices, both to the\n"
    "# vendor-specific bulk interface (libusb) and to the HID interface (hidraw),\n"
    "# through systemd-logind's \"uaccess\" tag.  No mode is set, so the device\n"
    "# nodes stay closed to every other user.  The tag must be set before\n"
    "# 73-seat-late.rules, hence the number 70.\n"
    "#\n"
    "# Installed by: kvhw install-udev-rules\n"
    "SUBSYSTEM==\"usb\", ENV{DEVTYPE}==\"usb_device\", ATTR{idVendor}==\"3b1d\", TAG+=\"uaccess\"\n"
    "SUBSYSTEM==\"hidraw\", ATTRS{idVendor}==\"3b1d\", TAG+=\"uaccess\"\n";

// World-readable like every other rule file; writable by its owner only.
constexpr mode_t kRulesFileMode = 0644;

class Fd {
public:
    explicit Fd(int fd) : m_Fd(fd) {}
    ~Fd() {
        if (m_Fd >= 0) ::close(m_Fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_Fd; }
    int release() {
        const int fd = m_Fd;
        m_Fd = -1;
        return fd;
    }

private:
    int m_Fd;
};

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void ReportFailure(OutputSink& output, const std::string& path, int error) {
    if (error == EACCES || error == EPERM || error == EROFS) {
        output.AppendOutput(PString::Printf(
            "Cannot write %s: %s. Installing a udev rule needs administrator rights: run \"sudo kvhw "
            "install-udev-rules\".",
            path, std::strerror(error)));
    } else {
        output.AppendOutput(PString::Printf("Cannot write %s: %s.", path, std::strerror(error)));
    }
}

}  // namespace

std::string_view KorvaneUdevRules() { return kRules; }

bool InstallUdevRules(const std::string& directory, OutputSink& output) {
    const std::string target = directory + "/" + kUdevRulesFileName;
    struct stat st {};
    if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        output.AppendOutput(PString::Printf("Cannot install the udev rule: %s is not a folder.", directory));
        return false;
    }
    std::string temp = directory + "/." + kUdevRulesFileName + ".XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    // mkstemp creates a fresh file (O_EXCL), so nothing planted in the folder
    // is opened or followed.
    Fd fd(::mkstemp(name.data()));
    if (fd.get() < 0) {
        ReportFailure(output, target, errno);
        return false;
    }
    temp.assign(name.data());
    const bool written = ::fchmod(fd.get(), kRulesFileMode) == 0 && WriteAll(fd.get(), kRules) && ::fsync(fd.get()) == 0;
    const int writeError = errno;
    if (!written || ::close(fd.release()) != 0) {
        ReportFailure(output, target, written ? errno : writeError);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temp.c_str());
        ReportFailure(output, target, renameError);
        return false;
    }
    output.AppendOutput(PString::Printf("Installed the udev rule for Korvane USB devices: %s", target));
    output.AppendOutput(
        u"It applies to devices plugged in from now on. To apply it to a device already plugged in, "
        u"unplug and replug it, or run \"sudo udevadm control --reload-rules && sudo udevadm trigger\".");
    return true;
}
