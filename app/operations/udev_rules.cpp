// Installing the udev rule for the maker's USB devices.
#include "app/operations/udev_rules.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <cstring>

#include "app/operations/output_sink.h"
#include "platform/safe_file.h"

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
constexpr uint32_t kRulesFileMode = 0644;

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
    std::error_code ec;
    if (!std::filesystem::is_directory(directory, ec)) {
        output.AppendOutput(PString::Printf("Cannot install the udev rule: %s is not a folder.", directory));
        return false;
    }
    // A new file renamed into place: nothing planted in the folder is
    // opened or followed, and a failure leaves no half-written rule behind.
    int osError = 0;
    if (ReplaceFileContents(PString(target), kRules.data(), kRules.size(), kRulesFileMode, &osError) != PFILE_OK) {
        ReportFailure(output, target, osError);
        return false;
    }
    output.AppendOutput(PString::Printf("Installed the udev rule for Korvane USB devices: %s", target));
    output.AppendOutput(
        u"It applies to devices plugged in from now on. To apply it to a device already plugged in, "
        u"unplug and replug it, or run \"sudo udevadm control --reload-rules && sudo udevadm trigger\".");
    return true;
}
