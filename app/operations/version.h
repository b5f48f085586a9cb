// Product name and version texts shown by both front ends.
#pragma once

#include "app/operations/output_sink.h"
#include "foundation/pstring.h"

// The untranslated format texts; front ends pass each through their
// translation call before filling it, as the GUI does with wxGetTranslation.
inline constexpr const char* kProductName = "Korvane Hardware Utility";
inline constexpr const char* kVersionFormat = "Version %u.%u.%u";
inline constexpr const char* kBuildFormat = "(Build %u)";
inline constexpr unsigned kVersionMajor = 1;
inline constexpr unsigned kVersionMinor = 6;
inline constexpr unsigned kVersionPatch = 11;
inline constexpr unsigned kVersionBuild = 7160;

// "Version 1.6.11 (Build 7160)"
PString VersionString();
// "Korvane Hardware Utility Version 1.6.11 (Build 7160)"
PString VersionLine();

// Writes VersionLine as one output line, as the GUI does at start-up.
void ReportVersion(OutputSink& output);
