// The J2534 driver's debug settings file: start-up check, reading for the
// dialog, flag validation and writing.
#include "app/operations/driver_debug.h"

#include <climits>

#include "app/operations/translate.h"
#include "foundation/pinifile.h"
#include "platform/safe_file.h"
#include "platform/temp_dir.h"

namespace {

const char* const kDebugKey = "KVJ2534_DEBUG";
const char* const kDebugFileKey = "KVJ2534_DEBUGFILE";
const char* const kDebugFlagsKey = "KVJ2534_DEBUGFLAGS";

// The settings file holds a few short lines; anything far larger is not one,
// and the start-up check must not read gigabytes planted in the shared folder.
constexpr size_t kMaxSettingsFileBytes = 1024 * 1024;

// Reads the settings file without following a planted link; false when it
// cannot be read, the document is then empty.  A file that belongs to another
// user (neither us nor root) is not read either: in a shared folder anyone
// can create it before us, switching debugging on with a log path of their
// choosing.  Its owner's name then goes to *foreignOwner.
bool LoadSettings(PIniFile& ini, PString* foreignOwner = nullptr) {
    ini.Clear();
    PNarrowString text;
    uint32_t owner = 0;
    if (ReadRegularFileNoFollow(GetDriverDebugSettingsPath(), kMaxSettingsFileBytes, &text, &owner) != PFILE_OK) {
        return false;
    }
    if (!IsTrustedFileOwner(owner)) {
        if (foreignOwner) *foreignOwner = GetOwnerName(owner);
        return false;
    }
    ini.LoadFromText(text.view(), false);
    return true;
}

// The owner's name when whatever is at the settings path belongs to another
// user (a link or a FIFO too), else empty.
PString ForeignSettingsOwner() {
    uint32_t owner = 0;
    if (!GetPathOwnerNoFollow(GetDriverDebugSettingsPath(), &owner) || IsTrustedFileOwner(owner)) return PString();
    return GetOwnerName(owner);
}

}  // namespace

PString GetDriverDebugSettingsPath() {
    return PString::Printf("%sKVJ2534DLL_DEBUG.ini", GetTempDirectory(true));
}

bool DriverDebugValueMeansOn(const PString& value) {
    return value.EqualsNoCase("1") || value.EqualsNoCase("ON") || value.EqualsNoCase("YES") ||
           value.EqualsNoCase("CRASH");
}

PString DriverDebugValueFor(bool enabled, bool flushing) {
    if (!enabled) return kDriverDebugOff;
    return flushing ? kDriverDebugCrash : kDriverDebugOn;
}

bool IsDriverDebuggingEnabled() {
    PIniFile ini;
    if (!LoadSettings(ini)) return false;
    return DriverDebugValueMeansOn(ini.GetValue(kDebugKey));
}

PString DescribeForeignDriverDebugSettings(const PString& owner) {
    return PString::Printf(Tr(kDriverDebugForeignFileFormat), GetDriverDebugSettingsPath(), owner);
}

DriverDebugSettings ReadDriverDebugSettings() {
    DriverDebugSettings s;
    PIniFile ini;
    if (!LoadSettings(ini, &s.foreignOwner)) return s;
    s.loaded = true;
    const PString debug = ini.GetValue(kDebugKey);
    s.debuggingEnabled = DriverDebugValueMeansOn(debug);
    s.flushing = debug.EqualsNoCase("CRASH");
    s.file = ini.GetValue(kDebugFileKey);
    s.flags = ini.GetValue(kDebugFlagsKey);
    int32_t fd1 = 0;
    int32_t fd2 = 0;
    const bool has1 = ini.GetInt(kDriverDebugCanFdKeys[0].key, &fd1, kDriverDebugTranslationSection);
    const bool has2 = ini.GetInt(kDriverDebugCanFdKeys[1].key, &fd2, kDriverDebugTranslationSection);
    s.canFd = (has1 && fd1 == kDriverDebugCanFdKeys[0].value) || (has2 && fd2 == kDriverDebugCanFdKeys[1].value);
    return s;
}

bool CleanDriverDebugFlags(const PString& typed, PString* cleaned) {
    PString text;
    for (uint32_t i = 0; i < typed.Length(); ++i) {
        const PChar c = typed[i];
        if (c == u'\n' || c == u'\r' || c == u'\t' || c == u' ' || c == u'\'' || c == u'"') continue;
        text += c;
    }
    if (cleaned) *cleaned = text;
    if (typed.IsEmpty()) return true;
    bool failed = false;
    const unsigned long number = text.AfterFirst("0x").ToULong(16, &failed);
    // The driver reads the flags as 32 bits; unsigned long is wider here.
    return !failed && number <= UINT32_MAX;
}

bool WriteDriverDebugOptions(const PString& debug, const PString& file, const PString& flags, bool canFd,
                             PString* refusal) {
    // Someone else's file is left alone: replacing it would hand them a file
    // they then see us rewrite, and on a sticky folder the rename fails anyway.
    if (const PString owner = ForeignSettingsOwner(); !owner.IsEmpty()) {
        if (refusal) *refusal = PString::Printf(Tr(kDriverDebugForeignFileRefusedFormat), GetDriverDebugSettingsPath(), owner);
        return false;
    }
    PIniFile ini;
    LoadSettings(ini);  // an unreadable file is written anew
    bool ok = ini.SetValue(kDebugKey, debug) && ini.SetValue(kDebugFileKey, file) &&
              ini.SetValue(kDebugFlagsKey, flags);
    for (const auto& k : kDriverDebugCanFdKeys) {
        if (canFd) {
            ok = ok && ini.SetInt(k.key, k.value, k.section);
        } else {
            ini.DeleteKey(k.key, k.section);
        }
    }
    if (!ok) return false;
    const PNarrowString text = ini.SaveToText();
    return ReplaceFileContents(GetDriverDebugSettingsPath(), text.c_str(), text.Length()) == PFILE_OK;
}

PString GetDriverDebugBrowseTarget() {
    const PString path = GetDriverDebugSettingsPath();
    return PathExistsNoFollow(path) ? path : GetTempDirectory(true);
}

DriverDebugChoice ChoiceFromSettings(const DriverDebugSettings& settings) {
    DriverDebugChoice c;
    c.debuggingEnabled = settings.debuggingEnabled;
    c.flushing = settings.flushing;
    c.specificFile = !settings.file.IsEmpty();
    c.file = settings.file;
    c.flags = settings.flags;
    c.canFd = settings.canFd;
    return c;
}

namespace {

// Why a save cannot or could not be written, in words; empty when the
// reason is not known.
PString WriteFailureReason(const PString& file) {
    if (file.FindChar(u'\n') >= 0 || file.FindChar(u'\r') >= 0)
        return Tr("The output file's path holds a line break, which the settings file cannot store.");
    const PString folder = GetTempDirectory(false);
    if (!PathExistsNoFollow(folder))
        return PString::Printf(Tr("The temporary folder %s does not exist (see TMPDIR)."), folder);
    return PString::Printf(Tr("%s could not be written."), GetDriverDebugSettingsPath());
}

}  // namespace

DriverDebugSaveResult SaveDriverDebugChoice(const DriverDebugChoice& choice, Prompter& prompter,
                                            const DriverDebugSettings* current, PString* failureReason) {
    const bool wantsFlushing = choice.flushing && choice.debuggingEnabled;
    // With the settings the save starts from, the question is asked only
    // when it switches flushing on, not again for every other change.
    const bool hadFlushing = current && current->flushing && current->debuggingEnabled;
    if (wantsFlushing && !hadFlushing &&
        !prompter.AskYesNo(Tr(kDriverDebugFlushingQuestion), Tr(kDriverDebugFlushingCaption),
                           PromptIcon::Exclamation)) {
        return DriverDebugSaveResult::Declined;
    }
    const PString debug = DriverDebugValueFor(choice.debuggingEnabled, choice.flushing);
    const PString file = choice.specificFile ? choice.file : PString();
    PString flags;
    if (!CleanDriverDebugFlags(choice.flags, &flags)) {
        prompter.ShowMessage(Tr(kDriverDebugInvalidFlags), Tr(kDriverDebugErrorCaption), PromptIcon::Error);
        return DriverDebugSaveResult::InvalidFlags;
    }
    // A line break would end the value early and turn the rest into a line
    // of its own: refused before anything is written.
    const bool writable = file.FindChar(u'\n') < 0 && file.FindChar(u'\r') < 0;
    PString refusal;
    if (!writable || !WriteDriverDebugOptions(debug, file, flags, choice.canFd, &refusal)) {
        if (failureReason) *failureReason = refusal.IsEmpty() ? WriteFailureReason(file) : refusal;
        PString message = Tr(kDriverDebugSaveFailed);
        if (!refusal.IsEmpty()) message += PString("\n\n") + refusal;
        prompter.ShowMessage(message, Tr(kDriverDebugErrorCaption), PromptIcon::Error);
        return DriverDebugSaveResult::WriteFailed;
    }
    return DriverDebugSaveResult::Saved;
}
