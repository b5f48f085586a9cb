// PIniFile on disk: Load, Save and the load-edit-save cycle of a realistic file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/pinifile.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

// Fixture that gives each test a fresh scratch folder. Files are written and read as raw bytes in
// binary mode, so CR, LF and UTF-8 bytes reach PIniFile unchanged and comparisons are exact byte
// for byte.
class IniFileTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp stops the test before its body runs, so no test goes on without its
    // scratch folder.
    void SetUp() override { ASSERT_TRUE(m_Scratch.Made()); }

    std::string PathOf(const char* name) const { return (m_Dir / name).string(); }
    void WriteFile(const std::string& path, const std::string& bytes) const {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::string ReadFile(const std::string& path) const {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    ScratchDir m_Scratch{"kvhw-ini"};
    // Members are initialised in declaration order, so this reference must stay declared below
    // m_Scratch.
    const fs::path& m_Dir = m_Scratch.Path();
};

// Written the way the writer lays files out: one blank line before each
// section header, "key=value" without spaces around the separator.
const char* const kRealistic =
    "; Driver debug settings\n"
    "# written by hand\n"
    "KVJ2534_DEBUG=Off\n"
    "KVJ2534_DEBUGFILE=\"/home/tech/logs/run;1.tr\" ; where the log goes\n"
    "KVJ2534_DEBUGFLAGS=\n"
    "Unknown Key=keep me\n"
    "\n"
    "[ProtocolIdTranslation] ; CAN FD\n"
    "32785=5\n"
    "; duplicates are kept in order\n"
    "32786=6\n"
    "32786=7 #second\n"
    "=\n"
    "\n"
    "[Vendor Extras]\n"
    "Path=C:\\Program Files\\Korvane\n"
    "Name=Gr\xC3\xBC\xC3\x9F" "e\n";

TEST_F(IniFileTest, EditingOneValueChangesOnlyThatLine) {
    const std::string path = PathOf("settings.ini");
    WriteFile(path, kRealistic);
    PIniFile ini;
    ASSERT_TRUE(ini.Load(path.c_str(), false));
    EXPECT_EQ(ini.GetPath(), path.c_str());
    EXPECT_FALSE(ini.IsModified());
    ASSERT_TRUE(ini.SetValue("kvj2534_debug", "On"));
    EXPECT_TRUE(ini.IsModified());
    ASSERT_TRUE(ini.Save(path.c_str()));
    EXPECT_FALSE(ini.IsModified());

    std::string expected = kRealistic;
    // "KVJ2534_DEBUG=Off" is 17 characters. The whole line becomes the key as spelled in the
    // SetValue call plus the new value. Everything else in kRealistic is written back exactly: the
    // comments, the quoted value with its own ';', the duplicates, the lone "=" line and the UTF-8
    // name.
    expected.replace(expected.find("KVJ2534_DEBUG=Off"), 17, "kvj2534_debug=On");
    EXPECT_EQ(ReadFile(path), expected);
}

TEST_F(IniFileTest, FreeFormFileKeepsItsEntriesAndSettlesAfterOneSave) {
    // Spacing and blank lines inside sections are not kept; what they hold is.
    const std::string path = PathOf("free.ini");
    // The input holds a UTF-8 byte-order mark, CRLF ends, spaces around key and value, extra blank
    // lines, a tab, a ':' separator and a quoted value with a comment. Only the text from "a=" on
    // is compared.
    WriteFile(path, "\xEF\xBB\xBFignored=1\r\n  a = 1  \r\n\r\n\r\n[S]\r\n\tb : \"two\"   ;c\r\n");
    PIniFile ini;
    ASSERT_TRUE(ini.Load(path.c_str(), false));
    ASSERT_TRUE(ini.Save(path.c_str()));
    const std::string once = ReadFile(path);
    EXPECT_EQ(once.substr(once.find("a=")), "a=1\n\n[S]\nb=\"two\" ;c\n");
    // Loading the once-saved file and saving it again must give the same bytes, so the written
    // form is stable after one save.
    ASSERT_TRUE(ini.Load(path.c_str(), false));
    ASSERT_TRUE(ini.Save(path.c_str()));
    EXPECT_EQ(ReadFile(path), once);
}

TEST_F(IniFileTest, EscapesChangeOnlyHowQuotedValuesAreRead) {
    const std::string path = PathOf("esc.ini");
    WriteFile(path, "q=\"tab\\there\\\"quote\" ;c\nu=tab\\there\n");
    PIniFile off;
    ASSERT_TRUE(off.Load(path.c_str(), false));
    // Without escapes the backslash does not guard the quote, so the value closes there and
    // everything up to ";c" is lost.
    EXPECT_EQ(off.GetValue("q").str(), u"tab\\there\\");
    PIniFile on;
    ASSERT_TRUE(on.Load(path.c_str(), true));
    EXPECT_EQ(on.GetValue("q").str(), u"tab\there\"quote");
    // Escapes apply only inside quotes, so the unquoted value keeps its backslash even with
    // escapes on.
    EXPECT_EQ(on.GetValue("u").str(), u"tab\\there");
}

TEST_F(IniFileTest, FailedLoadLeavesTheObjectEmpty) {
    PIniFile ini;
    ini.LoadFromText("[S]\nk=1\n", false);
    ASSERT_TRUE(ini.SetValue("k", "2", "S"));
    // The failed Load drops the section, the path and the modified mark the object had before it.
    EXPECT_FALSE(ini.Load(PathOf("missing.ini").c_str(), false));
    EXPECT_TRUE(ini.GetSections().empty());
    EXPECT_TRUE(ini.GetPath().IsEmpty());
    EXPECT_FALSE(ini.IsModified());
}

TEST_F(IniFileTest, FailedSaveKeepsTheModifiedMarkAndPath) {
    PIniFile ini;
    const std::string good = PathOf("good.ini");
    ASSERT_TRUE(ini.SetValue("k", "1"));
    ASSERT_TRUE(ini.Save(good.c_str()));
    ASSERT_TRUE(ini.SetValue("k", "2"));
    // Saving into a folder that does not exist fails. The change stays marked and the path stays
    // the last one saved to.
    EXPECT_FALSE(ini.Save(PathOf("no/such/dir.ini").c_str()));
    EXPECT_TRUE(ini.IsModified());
    EXPECT_EQ(ini.GetPath(), good.c_str());
}

TEST_F(IniFileTest, ClearEmptiesEverything) {
    const std::string path = PathOf("c.ini");
    WriteFile(path, "k=1\n");
    PIniFile ini;
    ASSERT_TRUE(ini.Load(path.c_str(), false));
    ASSERT_TRUE(ini.SetValue("k", "2"));
    ini.Clear();
    EXPECT_TRUE(ini.GetSections().empty());
    EXPECT_TRUE(ini.GetPath().IsEmpty());
    EXPECT_FALSE(ini.IsModified());
    EXPECT_EQ(ini.SaveToText().str(), "");
}

}  // namespace
