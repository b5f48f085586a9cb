/*
 * Each format text is translated before Printf fills it, and the parts are joined through a
 * translatable "%s %s" so a language can reorder them.
 */
#include "app/operations/version.h"

#include "app/operations/translate.h"

PString VersionString() {
    const PString version = PString::Printf(Tr(kVersionFormat).view(), kVersionMajor, kVersionMinor, kVersionPatch);
    const PString build = PString::Printf(Tr(kBuildFormat).view(), kVersionBuild);
    return PString::Printf(Tr("%s %s").view(), version, build);
}

PString VersionLine() { return PString::Printf(Tr("%s %s").view(), Tr(kProductName), VersionString()); }

void ReportVersion(OutputSink& output) { output.AppendOutput(VersionLine()); }
