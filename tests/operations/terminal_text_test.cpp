// TerminalTextFilter: which bytes a terminal is shown as \xNN, and that a
// stream cut anywhere shows the same as the whole.
#include <gtest/gtest.h>

#include <string>

#include "app/operations/terminal_text.h"

namespace {

TEST(TerminalText, ControlBytesAreShownAndTextIsKept) {
    const struct {
        const char* name;
        std::string in;
        std::string shown;
    } cases[] = {
        {"plain text, line feed and tab", "a b\tc\n", "a b\tc\n"},
        {"escape sequence", "\x1B[31mred", "\\x1B[31mred"},
        {"carriage return and bell", "x\r\x07", "x\\x0D\\x07"},
        {"zero and DEL", std::string("a\0b\x7F", 4), "a\\x00b\\x7F"},
        {"C1 control as UTF-8", "\xC2\x9B" "2J", "\\xC2\\x9B2J"},
        {"text beyond ASCII", "Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "Soci\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"bytes that are not UTF-8", "\xE9t\xFF", "\\xE9t\\xFF"},
        {"cut sequence before ASCII", "\xE2\x82" "A", "\\xE2\\x82A"},
        {"cut sequence at the end", "ok\xE2\x82", "ok\\xE2\\x82"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TerminalTextFilter::Escape(c.in), c.shown);
        // Cut at every place, in two pieces, the stream shows the same.
        for (size_t cut = 0; cut <= c.in.size(); ++cut) {
            TerminalTextFilter filter;
            std::string shown = filter.Filter(std::string_view(c.in).substr(0, cut));
            shown += filter.Filter(std::string_view(c.in).substr(cut));
            shown += filter.Finish();
            EXPECT_EQ(shown, c.shown) << "cut at " << cut;
        }
    }
}

}  // namespace
