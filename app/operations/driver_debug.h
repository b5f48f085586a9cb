// The debug settings of the maker's J2534 pass-thru driver: the INI file
// "KVJ2534DLL_DEBUG.ini" in the temporary folder, read for the start-up check
// and the dialog, and written by the dialog and `kvhw driver-debug`.
//
// The folder is shared with other users, so the file is read without
// following a link planted at its path (a link could otherwise copy a
// private file's text into the settings written back) and written as a new
// file renamed into place, so the driver never reads a half-written file.
// A file at the path that belongs to another user (not us, not root) is
// treated as absent and never written over: anyone can create it first.
// Everything that reads or writes the settings (the start-up check, the
// dialog, `kvhw driver-debug`, the J2534 library) goes through the functions
// below and so follows these rules.
#pragma once

#include <cstdint>

#include "app/operations/output_sink.h"
#include "foundation/pstring.h"

bool IsDriverDebuggingEnabled();

// Texts the user sees, shared by the dialog and the command line.
inline constexpr const char* kDriverDebugFlushingQuestion =
    "You have enabled data flushing!\n\nThis can slow down vehicle communications even more, which can "
    "mask some types of problems.\n\nDo you want to continue?";
inline constexpr const char* kDriverDebugFlushingCaption = "Data Flushing Warning";
inline constexpr const char* kDriverDebugInvalidFlags = "Invalid debug flags!";
inline constexpr const char* kDriverDebugSaveFailed = "Failed to save J2534 debug options!";
inline constexpr const char* kDriverDebugErrorCaption = "Error";
// Why nothing was saved after No to the flushing question (for --json).
// Filled with the settings file's path and its owner's name.
inline constexpr const char* kDriverDebugForeignFileFormat =
    "The settings file %s belongs to another user (%s); it was ignored.";
inline constexpr const char* kDriverDebugForeignFileRefusedFormat =
    "The settings file %s belongs to another user (%s) and was not changed. Only that user or an "
    "administrator can remove it.";

// Values written for "KVJ2534_DEBUG".
inline constexpr const char* kDriverDebugOff = "Off";
inline constexpr const char* kDriverDebugOn = "On";
inline constexpr const char* kDriverDebugCrash = "Crash";

// The CAN FD compatibility layer: two protocol-id translations (the key is
// the id an application uses, the value the one the device knows) and four
// configuration parameters whose SET_CONFIG the driver accepts without
// passing it on (value 0).  The keys are present only while the layer is on.
struct DriverDebugCompatibilityKey {
    const char* section;
    const char* key;
    int32_t value;
};
inline constexpr const char* kDriverDebugTranslationSection = "ProtocolIdTranslation";
inline constexpr const char* kDriverDebugOverrideSection = "IoctlSetConfigOverrides";
inline constexpr DriverDebugCompatibilityKey kDriverDebugCanFdKeys[] = {
    {kDriverDebugTranslationSection, "32785", 5}, {kDriverDebugTranslationSection, "32786", 6},
    {kDriverDebugOverrideSection, "32860", 0},    {kDriverDebugOverrideSection, "32769", 0},
    {kDriverDebugOverrideSection, "32862", 0},    {kDriverDebugOverrideSection, "32861", 0},
};

// "<temporary folder>/KVJ2534DLL_DEBUG.ini".
PString GetDriverDebugSettingsPath();

// The settings as the dialog shows them.
struct DriverDebugSettings {
    bool loaded = false;            // the file could be read
    PString foreignOwner;           // not empty: a file of this other user was there and ignored
    bool debuggingEnabled = false;  // "1", "ON", "YES" or "CRASH", any case
    bool flushing = false;          // "CRASH", any case
    PString file;                   // empty: automatic output in the temporary folder
    PString flags;
    bool canFd = false;             // the CAN FD compatibility layer's translations are present
};

// The defaults (debugging off, automatic output, no flags, no CAN FD) when
// the file cannot be read or belongs to another user.
DriverDebugSettings ReadDriverDebugSettings();

// What the user is told about a settings file of another user: "The settings
// file PATH belongs to another user (OWNER); it was ignored."
PString DescribeForeignDriverDebugSettings(const PString& owner);

// "Debug value meaning on": "1", "ON", "YES" or "CRASH" ignoring case.
bool DriverDebugValueMeansOn(const PString& value);

// The value written for the choice: "Crash", "On" or "Off".
PString DriverDebugValueFor(bool enabled, bool flushing);

// The flags as stored: line feeds, carriage returns, tabs, spaces,
// apostrophes and double quotes removed.  False when a non-empty text has no
// hexadecimal number after its first "0x" or the number needs more than 32
// bits; the user is then told kDriverDebugInvalidFlags.
bool CleanDriverDebugFlags(const PString& typed, PString* cleaned);

// What Open Temp Folder shows: the settings file when something is at its
// path, otherwise the temporary folder (with its trailing separator).
PString GetDriverDebugBrowseTarget();

// What the user chose in the dialog or on the command line.
struct DriverDebugChoice {
    bool debuggingEnabled = false;
    bool flushing = false;
    bool specificFile = false;
    PString file;   // used only with specificFile
    PString flags;  // as typed
    bool canFd = false;
};

// The choice the dialog starts from for these settings: saving it unchanged
// writes what the file means ("yes" becomes "On").
DriverDebugChoice ChoiceFromSettings(const DriverDebugSettings& settings);

enum class DriverDebugSaveResult {
    Saved,
    Declined,      // No to the flushing question; nothing written
    InvalidFlags,  // reported; nothing written
    WriteFailed,   // reported
};

// The Save command: the flushing question when debugging is enabled with
// flushing, the flags check, then WriteDriverDebugOptions.  The question and
// the error messages go through prompter (translated), so the dialog and the
// command line say the same; the reason a write failed goes to
// *failureReason, for the command line to print after the message.  Given the settings the save
// starts from (`current`), the question is asked only when the save switches
// flushing on; the dialog asks at every save, as it always has.
DriverDebugSaveResult SaveDriverDebugChoice(const DriverDebugChoice& choice, Prompter& prompter,
                                            const DriverDebugSettings* current = nullptr,
                                            PString* failureReason = nullptr);

// Loads the file (starting from nothing when it cannot be read), sets the
// three values of the unnamed section, writes or deletes the six CAN FD
// compatibility keys, and replaces the file.  Other entries stay as loaded.
// Refused (false, with the reason naming the owner in *refusal) when what is
// at the path belongs to another user.
bool WriteDriverDebugOptions(const PString& debug, const PString& file, const PString& flags, bool canFd,
                             PString* refusal = nullptr);
