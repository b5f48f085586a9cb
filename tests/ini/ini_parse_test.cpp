// PIniFile: how single lines are read and written back, lookups, numbers and
// the load-edit-save cycle on a realistic file.
#include <gtest/gtest.h>

#include <string>

#include "foundation/pinifile.h"

namespace {

// One table row: a single file line loaded on its own, with escapes as the LoadFromText switch. It
// lists the fields its only entry must get and the bytes SaveToText writes back.
struct LineCase {
    const char* name;
    const char* input;  // one line of a file
    bool escapes;
    // True when the whole line is a comment. Key and value then stay empty and comment holds the
    // whole line.
    bool isComment;
    bool quoted;
    const char16_t* key;
    const char16_t* value;
    const char16_t* comment;
    const char* written;  // what Save writes for it
};

// Rows to note. A line without a separator is an entry with empty key and value, written as "=".
// An unquoted value ends at ';' or '#'; that marker and the rest become the comment, written after
// one space. An unclosed quote takes the rest of the line, ';' included, and gains a closing quote
// on save. Text between a closing quote and a comment is dropped. Decoded escapes are written back
// raw, not re-encoded. An unknown escape drops both of its characters.
const LineCase kLineCases[] = {
    {"plain", "Key=Value", false, false, false, u"Key", u"Value", u"", "Key=Value\n"},
    {"colon_and_spaces", "  Key : Value  \r", false, false, false, u"Key", u"Value", u"", "Key=Value\n"},
    {"lone_word", "orphan", false, false, false, u"", u"", u"", "=\n"},
    {"quoted_with_note", "k=\"a;b\" ;note", false, false, true, u"k", u"a;b", u";note", "k=\"a;b\" ;note\n"},
    {"unquoted_semicolon", "k=a;b", false, false, false, u"k", u"a", u";b", "k=a ;b\n"},
    {"hash_comment_trimmed", "k = a  # c", false, false, false, u"k", u"a", u"# c", "k=a # c\n"},
    {"first_separator_wins", "a:b=c", false, false, false, u"a", u"b=c", u"", "a=b=c\n"},
    {"empty_value", "k=", false, false, false, u"k", u"", u"", "k=\n"},
    {"comment_line_semicolon", "; a comment", false, true, false, u"", u"", u"; a comment", "; a comment\n"},
    {"comment_line_hash", "#x=1", false, true, false, u"", u"", u"#x=1", "#x=1\n"},
    {"unclosed_quote", "k=\"abc ;x", false, false, true, u"k", u"abc ;x", u"", "k=\"abc ;x\"\n"},
    {"note_after_quote_text", "k=\"v\" junk ;n", false, false, true, u"k", u"v", u";n", "k=\"v\" ;n\n"},
    {"backslashes_kept_without_escapes", "p=\"C:\\dir\\n\"", false, false, true, u"p", u"C:\\dir\\n", u"",
     "p=\"C:\\dir\\n\"\n"},
    {"escapes_decoded", "e=\"\\\"\\#\\'\\:\\;\\?\\\\\"", true, false, true, u"e", u"\"#':;?\\", u"",
     "e=\"\"#':;?\\\"\n"},
    {"escape_controls", "e=\"\\a\\b\\f\\t\\v\"", true, false, true, u"e", u"\a\b\f\t\v", u"",
     "e=\"\a\b\f\t\v\"\n"},
    {"unknown_escape_dropped", "e=\"x\\qy\" ;c", true, false, true, u"e", u"xy", u";c", "e=\"xy\" ;c\n"},
    {"escaped_quote_does_not_close", "e=\"a\\\"b;c\" ;n", true, false, true, u"e", u"a\"b;c", u";n",
     "e=\"a\"b;c\" ;n\n"},
    {"backslash_at_end_ends_value", "e=\"abc\\", true, false, true, u"e", u"abc", u"", "e=\"abc\"\n"},
    {"escapes_ignored_unquoted", "e=a\\nb", true, false, false, u"e", u"a\\nb", u"", "e=a\\nb\n"},
    {"utf8_text", "Name=Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC", false, false, false, u"Name", u"Grüße €", u"",
     "Name=Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\n"},
};

class IniLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(IniLineTest, ReadsAndWritesBack) {
    const LineCase& c = GetParam();
    PIniFile ini;
    // A line before any header lands in an unnamed section, hence exactly one section with an
    // empty name.
    ini.LoadFromText(c.input, c.escapes);
    ASSERT_EQ(ini.GetSections().size(), 1u);
    const auto& section = ini.GetSections()[0];
    EXPECT_TRUE(section.name.IsEmpty());
    ASSERT_EQ(section.entries.size(), 1u);
    const auto& e = section.entries[0];
    EXPECT_EQ(e.isComment, c.isComment);
    EXPECT_EQ(e.quoted, c.quoted);
    EXPECT_EQ(e.key.str(), std::u16string(c.key));
    EXPECT_EQ(e.value.str(), std::u16string(c.value));
    EXPECT_EQ(e.comment.str(), std::u16string(c.comment));
    EXPECT_EQ(ini.SaveToText().str(), std::string(c.written));
    // Loading alone never sets the modified mark.
    EXPECT_FALSE(ini.IsModified());
}

// Each instance is named by the row's name field, so names must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Lines, IniLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniEscapes, LineControlsAreDecodedOnlyWhenEnabled) {
    PIniFile on;
    on.LoadFromText("e=\"1\\n2\\r3\"", true);
    EXPECT_EQ(on.GetValue("e").str(), u"1\n2\r3");
    PIniFile off;
    off.LoadFromText("e=\"1\\n2\\r3\"", false);
    // Without escapes, the backslash and the letter after it stay as two characters.
    EXPECT_EQ(off.GetValue("e").str(), u"1\\n2\\r3");
}

struct HeaderCase {
    const char* input;
    const char16_t* name;
    const char16_t* comment;
    const char* written;
};

// A header's name is the text between the brackets with its spaces kept, or the rest of the line
// when ']' is missing. Words after ']' are dropped unless they start a comment, which is written
// after one space.
TEST(IniSections, HeaderForms) {
    const HeaderCase cases[] = {
        {"[Main]", u"Main", u"", "[Main]\n"},
        {"[Main]  ; the note", u"Main", u"; the note", "[Main] ; the note\n"},
        {"[Main] trailing words", u"Main", u"", "[Main]\n"},
        {"[Unclosed name", u"Unclosed name", u"", "[Unclosed name]\n"},
        {"[ Spaced ]#c", u" Spaced ", u"#c", "[ Spaced ] #c\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        PIniFile ini;
        ini.LoadFromText(c.input, false);
        ASSERT_EQ(ini.GetSections().size(), 1u);
        EXPECT_EQ(ini.GetSections()[0].name.str(), std::u16string(c.name));
        EXPECT_EQ(ini.GetSections()[0].comment.str(), std::u16string(c.comment));
        EXPECT_EQ(ini.SaveToText().str(), std::string(c.written));
    }
}

TEST(IniSections, RepeatedHeaderJoinsTheFirstSection) {
    PIniFile ini;
    // "[a]" matches "[A]" ignoring case, so z=3 follows x=1 in the first section. The second
    // header's comment is dropped and only two sections remain.
    ini.LoadFromText("[A]\nx=1\n[B]\ny=2\n[a] ;ignored\nz=3\n", false);
    ASSERT_EQ(ini.GetSections().size(), 2u);
    EXPECT_EQ(ini.SaveToText().str(), "[A]\nx=1\nz=3\n\n[B]\ny=2\n");
}

TEST(IniSections, UnnamedSectionIsWrittenFirstWithoutHeader) {
    PIniFile ini;
    ASSERT_TRUE(ini.AddSection("Later"));
    ASSERT_TRUE(ini.AddEntry("b", "2", "Later"));
    ASSERT_TRUE(ini.AddEntry("a", "1"));  // creates the unnamed section after "Later"
    // Save writes the unnamed section first and without a header, although it was added second; a
    // blank line precedes "[Later]".
    EXPECT_EQ(ini.SaveToText().str(), "a=1\n\n[Later]\nb=2\n");
}

TEST(IniSections, NoBlankLineBeforeFirstHeaderWhenUnnamedSectionIsEmpty) {
    PIniFile ini;
    ini.LoadFromText("[S]\n", false);
    ASSERT_TRUE(ini.AddSection(""));
    // An empty unnamed section writes nothing, not even the blank line that would separate it from
    // "[S]".
    EXPECT_EQ(ini.SaveToText().str(), "[S]\n");
}

TEST(IniEdit, MissingSectionIsCreatedAtTheEnd) {
    PIniFile ini;
    ini.LoadFromText("top=1\n\n[First]\nx=1\n", false);
    ASSERT_TRUE(ini.SetValue("NewKey", "v", "Added"));
    EXPECT_TRUE(ini.IsModified());
    // The new section is appended after the last one, with a blank line before its header.
    EXPECT_EQ(ini.SaveToText().str(), "top=1\n\n[First]\nx=1\n\n[Added]\nNewKey=v\n");
}

TEST(IniEdit, LookupsIgnoreCaseAndSaveKeepsTheCaseOfTheLastSetValue) {
    PIniFile ini;
    ini.LoadFromText("[Section]\nkey=1\n", false);
    for (const char* s : {"SECTION", "Section", "section"}) {
        for (const char* k : {"KEY", "Key", "key"}) {
            EXPECT_EQ(ini.GetValue(k, s), "1") << s << " " << k;
        }
    }
    // Both calls reach the one existing entry, so no duplicate key appears.
    ASSERT_TRUE(ini.SetValue("KEY", "2", "SECTION"));
    ASSERT_TRUE(ini.SetValue("Key", "3", "section"));
    // The section header keeps its own spelling; only the key takes the new one.
    EXPECT_EQ(ini.SaveToText().str(), "[Section]\nKey=3\n");
}

TEST(IniEdit, SetValueUpdatesOnlyTheFirstDuplicateAndKeepsComments) {
    PIniFile ini;
    ini.LoadFromText("k=1 ;first\nk=2\n", false);
    // Only the first "k" changes, and it keeps its comment ";first".
    ASSERT_TRUE(ini.SetValue("k", "9"));
    EXPECT_EQ(ini.SaveToText().str(), "k=9 ;first\nk=2\n");
    // A comment given as the fourth argument replaces the old one. Given without a marker, it is
    // written after ";".
    ASSERT_TRUE(ini.SetValue("k", "8", "", "new note"));
    EXPECT_EQ(ini.SaveToText().str(), "k=8 ;new note\nk=2\n");
}

TEST(IniEdit, QuotedValueStaysQuoted) {
    PIniFile ini;
    ini.LoadFromText("path=\"C:\\x\"\n", false);
    // An entry loaded in quotes keeps them when its value is replaced, even though this new value
    // carries no ';', '#' or outer spaces.
    ASSERT_TRUE(ini.SetValue("path", "/tmp/y"));
    EXPECT_EQ(ini.SaveToText().str(), "path=\"/tmp/y\"\n");
}

TEST(IniEdit, ValuesThatWouldReadBackDifferentlyAreQuoted) {
    // If written bare, '#' and ';' would start a comment and outer spaces would be trimmed. Each
    // value must reload unchanged and with no comment.
    const char* values[] = {"/logs#1/a.tr", "a;b", " padded ", "plain value"};
    for (const char* v : values) {
        SCOPED_TRACE(v);
        PIniFile ini;
        ASSERT_TRUE(ini.SetValue("k", v));
        PIniFile again;
        again.LoadFromText(ini.SaveToText().view(), false);
        EXPECT_EQ(again.GetValue("k"), v);
        EXPECT_TRUE(again.GetSections()[0].entries[0].comment.IsEmpty());
    }
    PIniFile plain;
    ASSERT_TRUE(plain.SetValue("k", "plain value"));
    // A space inside the value needs no quotes.
    EXPECT_EQ(plain.SaveToText().str(), "k=plain value\n");
}

TEST(IniEdit, LineBreaksCannotSmuggleEntriesIn) {
    PIniFile ini;
    ini.LoadFromText("k=old\n", false);
    // Values or keys holding CR or LF are refused before any change. No call can then write a
    // second line that reloads as its own entry, and the text and modified mark stay as loaded.
    EXPECT_FALSE(ini.SetValue("k", "x\nKVJ2534_DEBUG=On"));
    EXPECT_FALSE(ini.SetValue("k", "x\rKVJ2534_DEBUG=On"));
    EXPECT_FALSE(ini.SetValue("k\nother", "1"));
    EXPECT_FALSE(ini.IsModified());
    EXPECT_EQ(ini.SaveToText().str(), "k=old\n");
}

TEST(IniEdit, CreateFlagsRefuseNewKeysAndSections) {
    PIniFile ini;
    ini.LoadFromText("[S]\nk=1\n", false);
    ini.SetCreateKeys(false);
    EXPECT_FALSE(ini.SetValue("other", "1", "S"));
    EXPECT_TRUE(ini.SetValue("k", "2", "S"));
    ini.SetCreateSections(false);
    // With section creation off, AddEntry fails for the missing "T". It still adds the new key k2
    // to the existing "S", although key creation is off too.
    EXPECT_FALSE(ini.AddEntry("k", "1", "T"));
    EXPECT_TRUE(ini.AddEntry("k2", "1", "S"));
    // AddSection also fails for a name that already exists ignoring case, as "s" does here.
    EXPECT_FALSE(ini.AddSection("s"));
    EXPECT_EQ(ini.SaveToText().str(), "[S]\nk=2\nk2=1\n");
}

TEST(IniEdit, DeleteKeyRemovesEveryDuplicateButNoCommentLine) {
    PIniFile ini;
    ini.LoadFromText("[S]\nK=1\n;K=comment\nk=2\nj=3\n[T]\nk=4\n", false);
    // Both "K" and "k" go in one call, while the comment line ";K=comment" and the "k" in [T]
    // stay. A second call finds nothing and returns false, as does a missing section.
    EXPECT_TRUE(ini.DeleteKey("k", "s"));
    EXPECT_FALSE(ini.DeleteKey("k", "s"));
    EXPECT_FALSE(ini.DeleteKey("k", "missing"));
    EXPECT_EQ(ini.SaveToText().str(), "[S]\n;K=comment\nj=3\n\n[T]\nk=4\n");
}

TEST(IniEdit, GetValueAndGetIntOfAbsentKeys) {
    PIniFile ini;
    ini.LoadFromText("[S]\n;k=5\nk\n", false);
    int32_t v = 77;
    EXPECT_FALSE(ini.GetInt("k", &v, "S"));  // neither the comment line nor the lone word is "k"
    EXPECT_FALSE(ini.GetInt("k", &v, "missing"));
    // v keeps 77, because a failed GetInt leaves its output untouched.
    EXPECT_EQ(v, 77);
    EXPECT_TRUE(ini.GetValue("k", "S").IsEmpty());
}

struct IntCase {
    const char* text;
    int32_t value;
};

// ParseDecimal skips leading white space (tab and vertical tab too), takes an optional sign, reads
// digits up to the first other character and keeps the low 32 bits as int32. For example,
// 4294967291 is 2^32−5 and gives −5; 2147483648 is 2^31 and gives INT32_MIN; 4294967296 is 2^32
// and gives 0. A sign followed by a space gives 0.
TEST(IniNumbers, DecimalReading) {
    const IntCase cases[] = {
        {"4294967291", -5}, {"4294967295", -1}, {"  \t\v+42xyz", 42}, {"-7", -7}, {"abc", 0}, {"", 0},
        {"- 5", 0}, {"2147483648", INT32_MIN}, {"4294967296", 0},
        // Wraps in 64 bits without complaint; only the low 32 bits count.
        {"99999999999999999999999", -159383553},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PIniFile::ParseDecimal(c.text), c.value) << c.text;
    }
}

TEST(IniNumbers, SetIntWritesTheUnsignedReadingAndGetIntRestoresIt) {
    for (int32_t n : {-5, -1, 0, 5, INT32_MIN, INT32_MAX}) {
        PIniFile ini;
        // SetInt writes the value as unsigned decimal, so −5 becomes 4294967291 and INT32_MIN
        // becomes 2147483648. GetInt reads that back to the same int32.
        ASSERT_TRUE(ini.SetInt("n", n, "Numbers"));
        const std::string text = ini.SaveToText().str();
        EXPECT_EQ(text, "[Numbers]\nn=" + std::to_string(static_cast<uint32_t>(n)) + "\n");
        PIniFile again;
        again.LoadFromText(text, false);
        int32_t back = 0;
        // Key and section are looked up in a letter case other than the one written.
        ASSERT_TRUE(again.GetInt("N", &back, "numbers"));
        EXPECT_EQ(back, n);
    }
}

}  // namespace

// Found by fuzz_ini: a key holding a zero character, or a line end decoded
// from a broken UTF-8 sequence (0x80 'J'), was written out whole and read back
// as something else, so saving twice gave two different files.
TEST(IniParseNul, ZeroAndDecodedLineEndsEndTheLine) {
    // The first view is given its length, 18, explicitly, because a view built from the literal
    // alone would stop at the zero byte.
    const std::string_view inputs[] = {
        std::string_view("[S]\nKV\0junk=1\nk=2\n", 18),
        std::string_view("[S]\nKDEBU\x80J32j=1\nk=2\n"),
    };
    for (std::string_view input : inputs) {
        PIniFile ini;
        ini.LoadFromText(input, false);
        const PNarrowString once = ini.SaveToText();
        // The saved text must hold no zero byte, and a second load and save must give the same
        // text. The "k=2" on the following line must still be read.
        EXPECT_EQ(once.str().find('\0'), std::string::npos);
        PIniFile again;
        again.LoadFromText(once.view(), false);
        EXPECT_EQ(again.SaveToText(), once);
        EXPECT_EQ(ini.GetValue("k", "S"), PString("2"));
    }
}
