/*
 * Tr loads the atomic translator once per call; while it is null the literal comes back unchanged.
 */
#include "app/operations/translate.h"

#include <atomic>

namespace {
std::atomic<TranslatorFn> g_Translator{nullptr};
}

void SetTranslator(TranslatorFn translator) { g_Translator.store(translator); }

PString Tr(const char* text) {
    TranslatorFn translator = g_Translator.load();
    return translator ? translator(text) : PString(text);
}
