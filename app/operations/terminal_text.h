// Text on its way to a terminal.  Device names, host messages and techlogs
// come from outside; a control byte among them (an escape sequence above
// all) would drive the terminal of whoever reads them, so on a terminal every
// control character but line feed and tab is shown as \xNN instead: C0
// controls, DEL, the C1 controls U+0080..U+009F (each byte of their UTF-8
// form), and any byte that is not part of valid UTF-8 (which a terminal set
// to a single-byte character set would take as a C1 control).  Everything
// else passes unchanged.  Files and pipes get the text as it is.
#pragma once

#include <string>
#include <string_view>

#include "foundation/pstring.h"

class TerminalTextFilter {
public:
    // The text to show for the next piece of a stream.  A UTF-8 sequence cut
    // by the end of the piece is held back until the next one completes it.
    std::string Filter(std::string_view piece);
    // At the end of the stream: what was held back, escaped.
    std::string Finish();

    // The whole of one text at once.
    static std::string Escape(std::string_view text);

private:
    Utf8PieceDecoder m_Decoder;
};
