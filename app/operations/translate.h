// The translation call for user-visible texts of the operations layer.
//
// Every text the user sees passes through the front end's translation call
// (wxGetTranslation in the GUI).  The operations layer cannot call the
// toolkit, so the front end installs its translator once at start-up; until
// then, and in the command line, texts are used as written.
#pragma once

#include "foundation/pstring.h"

using TranslatorFn = PString (*)(const char* text);

// Installs the process-wide translator (nullptr: texts as written).
void SetTranslator(TranslatorFn translator);

// The translated text of a literal, e.g. PString::Printf(Tr("Firmware version: %s"), v).
PString Tr(const char* text);
