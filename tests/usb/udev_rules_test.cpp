// Installing the udev rule: the text shipped in resources/, the safe
// replacement of an existing file, and the command line around it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/operations/output_sink.h"
#include "app/operations/udev_rules.h"
#include "cli/cli.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file in binary. A file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

class UdevRulesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Scratch.Made()); }
    ScratchDir m_Scratch{"kvhw-udev"};
    // dir binds to the scratch path and follows m_Scratch, so it is set only after that member is
    // built.
    const fs::path& dir = m_Scratch.Path();
};

TEST(UdevRules, TheProgramCarriesTheRuleFileOfResources) {
    // KVHW_SOURCE_DIR points into the source tree, so the text built into the program is compared
    // with the file under resources byte for byte.
    const std::string shipped = ReadFile(fs::path(KVHW_SOURCE_DIR) / "resources" / kUdevRulesFileName);
    ASSERT_FALSE(shipped.empty());
    EXPECT_EQ(std::string(KorvaneUdevRules()), shipped);
    // Access through the seat, never through a mode that opens the node to everyone.
    EXPECT_NE(shipped.find("TAG+=\"uaccess\""), std::string::npos);
    EXPECT_EQ(shipped.find("MODE"), std::string::npos);
}

// A symlink with the rule's name points at another file. Installing must replace the link with a
// real file and leave the other file's text untouched.
TEST_F(UdevRulesTest, InstallReplacesAPlantedLinkInsteadOfWritingThroughIt) {
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep me";
    fs::create_symlink(victim, dir / kUdevRulesFileName);

    MemoryOutputSink output;
    ASSERT_TRUE(InstallUdevRules(dir.string(), output));
    const fs::path target = dir / kUdevRulesFileName;
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(ReadFile(target), std::string(KorvaneUdevRules()));
    EXPECT_EQ(ReadFile(victim), "keep me");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The 07777 mask keeps only the permission and set-id bits, and the rule file must be exactly
    // 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_NE(output.GetText().ToStdString().find("Installed the udev rule"), std::string::npos);
    // Nothing but the rule is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
}

// A missing folder fails with a plain message. A folder without write permission fails with advice
// to run the command with sudo.
TEST_F(UdevRulesTest, AFolderThatCannotBeWrittenGivesAClearMessage) {
    MemoryOutputSink output;
    EXPECT_FALSE(InstallUdevRules((dir / "missing").string(), output));
    EXPECT_NE(output.GetText().ToStdString().find("is not a folder"), std::string::npos);

    // Root ignores permission bits, so the second half cannot fail when run as root.
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    MemoryOutputSink denied;
    EXPECT_FALSE(InstallUdevRules(dir.string(), denied));
    EXPECT_NE(denied.GetText().ToStdString().find("sudo kvhw install-udev-rules"), std::string::npos);
    // Write access is restored so the scratch folder can be removed afterwards.
    fs::permissions(dir, fs::perms::owner_all);
}

TEST_F(UdevRulesTest, TheCommandLineInstallsIntoDest) {
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    const std::string dest = dir.string();
    const char* args[] = {"kvhw", "install-udev-rules", "--dest", dest.c_str()};
    // --dest points the install at the scratch folder.
    EXPECT_EQ(KvhwMain(4, args, out, err, in), kExitOk);
    EXPECT_TRUE(fs::exists(dir / kUdevRulesFileName));
    const char* stray[] = {"kvhw", "install-udev-rules", "extra"};
    // An extra positional argument makes the call a usage error.
    EXPECT_EQ(KvhwMain(3, stray, out, err, in), kExitUsage);
    std::fclose(out);
    std::fclose(err);
    std::fclose(in);
}

}  // namespace
