// `kvhw install-udev-rules`: installs the udev rule that lets the logged-in
// user open the maker's USB devices (resources/70-korvane-usb.rules, carried
// in the program).  The Linux counterpart of the driver pre-installation that
// older Windows versions needed.
#pragma once

#include <string>
#include <string_view>

class OutputSink;

inline constexpr const char* kUdevRulesDirectory = "/etc/udev/rules.d";
inline constexpr const char* kUdevRulesFileName = "70-korvane-usb.rules";

// The rule file's text, as shipped in resources/.
std::string_view KorvaneUdevRules();

// Writes the rule into directory (normally kUdevRulesDirectory) as a new file
// that is renamed over any previous one, so a reader never sees half a file
// and a link planted at the file's name is replaced, not followed.  Reports
// the result, or what to do about a failure, through output.
bool InstallUdevRules(const std::string& directory, OutputSink& output);
