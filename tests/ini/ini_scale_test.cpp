// PIniFile on large files: reading costs time in proportion to the file
// (the GUI reads the driver settings file, which anyone can plant, at
// start-up), and lookups through the name index keep the reader's meaning.
#include <gtest/gtest.h>

#include <string>

#include "foundation/pinifile.h"
#include "tests/support/cost_growth.h"
#include "tests/support/ini_shapes.h"

namespace {

TEST(IniScale, ReadingCostGrowsLinearlyWithTheFile) {
    for (const IniShape shape : {IniShape::Sections, IniShape::Keys, IniShape::Comments}) {
        SCOPED_TRACE(IniShapeName(shape));
        const std::string small = MakeIniFile(shape, 64 * 1024);
        const std::string large = MakeIniFile(shape, 256 * 1024);
        const double growth = CostGrowthOver4x(
            [&](size_t n) {
                PIniFile ini;
                ini.LoadFromText(n == small.size() ? small : large, false);
            },
            small.size());
        EXPECT_LT(growth, kLinearGrowthBound);
    }
}

TEST(IniScale, IndexedLookupsOfAManySectionFile) {
    PIniFile ini;
    ini.LoadFromText(MakeIniFile(IniShape::Sections, 200 * 1024) + "[Last]\nKey=1\nkey=2\n; key=3\n", false);
    const size_t sections = ini.GetSections().size();
    ASSERT_GT(sections, 10000u);
    EXPECT_EQ(ini.GetSections().front().name, PString("Section0"));
    EXPECT_EQ(ini.GetSections().back().name, PString("Last"));

    // Any letter case finds the first duplicate; an existing section is not added twice.
    EXPECT_EQ(ini.GetValue("KEY", "last"), PString("1"));
    EXPECT_FALSE(ini.AddSection("section17"));
    EXPECT_TRUE(ini.AddEntry("New", "x", "SECTION17"));
    EXPECT_EQ(ini.GetValue("new", "Section17"), PString("x"));
    EXPECT_EQ(ini.GetSections().size(), sections);

    // After the duplicates go, a key of that name added again is found; the
    // comment line stays.
    EXPECT_TRUE(ini.DeleteKey("key", "LAST"));
    EXPECT_EQ(ini.GetValue("Key", "Last"), PString());
    EXPECT_EQ(ini.GetSections().back().entries.size(), 1u);
    EXPECT_TRUE(ini.SetValue("kEy", "3", "Last"));
    EXPECT_EQ(ini.GetValue("KEY", "Last"), PString("3"));
    EXPECT_TRUE(ini.SetValue("KEY", "4", "Last"));
    EXPECT_EQ(ini.GetSections().back().entries.size(), 2u);
    const std::string saved = ini.SaveToText().str();
    const std::string tail = "\n\n[Last]\n; key=3\nKEY=4\n";
    EXPECT_EQ(saved.substr(saved.size() - tail.size()), tail);

    // A copy keeps working lookups of its own.
    PIniFile copy = ini;
    EXPECT_TRUE(copy.SetValue("Other", "5", "Section3"));
    EXPECT_EQ(copy.GetValue("other", "section3"), PString("5"));
    EXPECT_EQ(ini.GetValue("other", "section3"), PString());
}

}  // namespace
