// Conversions between the toolkit's strings and PString, and the GUI's
// translation hook for the operations layer.
#pragma once

#include <wx/string.h>

#include "foundation/pstring.h"

// UTF-16 to the toolkit's string; surrogate pairs become one character and a
// lone surrogate becomes U+FFFD.
wxString ToWx(const PString& text);
// The toolkit's string to UTF-16; characters beyond the BMP become pairs.
PString FromWx(const wxString& text);

// wxGetTranslation as a translator for the operations layer (SetTranslator).
PString TranslateWithWx(const char* text);
