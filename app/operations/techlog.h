// Techlogs: what the program and its device library reported while
// debugging was enabled, saved as a packed container (encoding 103) with the
// extension ".tr" for the maker's support.  The GUI's Debug menu and
// `kvhw --techlog` save them; `kvhw techlog decode` reads one back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "foundation/pfile.h"
#include "foundation/pstring.h"

// Texts the user sees, shared by the GUI and the command line.
inline constexpr const char* kDebuggingEnabledMessage = "Debugging enabled.";
inline constexpr const char* kDebuggingDisabledMessage = "Debugging disabled.";
inline constexpr const char* kDebugInfoClearedMessage = "Debug info cleared.";
inline constexpr const char* kSavingTechlogFormat = "Saving techlog: %s\n";
inline constexpr const char* kSaveTechlogTitle = "Save Techlog";
inline constexpr const char* kTechlogWildcard = "Techlog Files (*.tr)|*.tr|All Files (*.*)|*.*||";
// Shown when a save fails (path, then DescribeTechlogStatus).
inline constexpr const char* kSaveTechlogFailedFormat = "Failed to save techlog %s: %s";
// Shown when a save succeeded (path).
inline constexpr const char* kTechlogSavedFormat = "Techlog saved: %s";
inline constexpr const char* kTechlogReplaceQuestionFormat = "%s already exists.\n\nDo you want to replace it?";
inline constexpr const char* kTechlogExtension = ".tr";

// The path a techlog is saved at: the typed one, with ".tr" added when its
// file name has no extension (support recognises techlogs by it).
PString TechlogPathWithExtension(const PString& typed);

// Writes data as a techlog at path.  The user may pick a path in a folder
// others can write to, so the file is written as a new file beside the path
// and renamed over it once complete: a link planted at the path is replaced,
// never written through, and a failed save leaves the path untouched.
// PFILE_OK, or the status of the step that failed.
PFileStatus SaveTechlog(const PString& path, const uint8_t* data, size_t length);

// Receives the decoded text piece by piece, in order.
using TechlogTextSink = std::function<void(const char* text, size_t length)>;

// Reads the techlog at path and hands its text to sink one chunk at a time,
// so a techlog of any size decodes in constant memory.  A file damaged
// part-way still delivers the text before the damage, then reports the
// error.  Both revisions of the container are read.
PFileStatus DecodeTechlog(const PString& path, const TechlogTextSink& sink);

// "not a techlog (PFILE_ERR_BAD_HEADER)" and the like, for error messages:
// what happened in words, the status name after it for support.
PString DescribeTechlogStatus(PFileStatus status);
