// kvhw --techlog and kvhw techlog decode, run in process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/operations/techlog.h"
#include "app/operations/version.h"
#include "cli/cli.h"
#include "dataports/dataport.h"
#include "foundation/pcipher_settings.h"
#include "tests/support/run_kvhw.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;

class TechlogCli : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Scratch.Made()); }
    ScratchDir m_Scratch{"kvhw-cli-techlog"};
    const fs::path& dir = m_Scratch.Path();
};

const std::regex kStamp(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] )");

TEST_F(TechlogCli, CaptureOfARunDecodesToItsOutput) {
    const std::string file = (dir / "run.tr").string();
    // "probe" (kvhw_cli_test.cpp) writes an output line; `version` prints
    // its line as --version does, not as an output line.
    const KvhwRun run = RunKvhw({"--techlog", file, "--no", "probe"});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    EXPECT_FALSE(IsDataPortTraceOn());  // switched off again at the end

    const KvhwRun decoded = RunKvhw({"techlog", "decode", file});
    ASSERT_EQ(decoded.status, kExitOk) << decoded.err;
    // The version line that starts every capture, the run's output exactly as
    // printed, and the saving line.
    const std::string version = WideToUtf8(VersionLine().view()).str();
    std::smatch m;
    const std::regex layout("(\\[[^\\]]+\\] )" + std::regex_replace(version, std::regex(R"([()\.])"), R"(\$&)") +
                            "\n([^]*)(\\[[^\\]]+\\] )Saving techlog: (.*)\n");
    ASSERT_TRUE(std::regex_match(decoded.out, m, layout)) << decoded.out;
    EXPECT_TRUE(std::regex_match(m[1].str(), kStamp));
    EXPECT_EQ(m[2].str(), run.out);
    EXPECT_NE(run.out.find("] probe ran\n"), std::string::npos) << run.out;
    EXPECT_EQ(m[4].str(), file);

    const KvhwRun json = RunKvhw({"--json", "techlog", "decode", file});
    ASSERT_EQ(json.status, kExitOk);
    EXPECT_EQ(json.out.rfind("{\"ok\": true, \"file\": ", 0), 0u) << json.out;
    EXPECT_NE(json.out.find("Saving techlog: "), std::string::npos);
    EXPECT_NE(json.out.find("\\n\", \"status\": \"PFILE_OK\"}\n"), std::string::npos) << json.out;
}

TEST_F(TechlogCli, ProblemsAreReportedBeforeTheRunOrWithItsStatus) {
    // Nowhere to write: refused before the command runs.
    KvhwRun run = RunKvhw({"--techlog", (dir / "missing" / "run.tr").string(), "version"});
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("cannot write the techlog"), std::string::npos) << run.err;

    // A malformed key setting is an error, never silently replaced.
    setenv(kTechlogKeyVariable, "1234", 1);
    run = RunKvhw({"--techlog", (dir / "run.tr").string(), "version"});
    unsetenv(kTechlogKeyVariable);
    EXPECT_EQ(run.status, kExitUsage);
    EXPECT_NE(run.err.find(kTechlogKeyVariable), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_empty(dir));

    run = RunKvhw({"--techlog"});
    EXPECT_EQ(run.status, kExitUsage);

    run = RunKvhw({"techlog", "decode"});
    EXPECT_EQ(run.status, kExitUsage);
    run = RunKvhw({"techlog", "decode", (dir / "absent.tr").string()});
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_NE(run.err.find("PFILE_ERR_NOT_FOUND"), std::string::npos) << run.err;

    // A damaged techlog prints what it can, then fails.
    const std::string text = "line one\nline two\n";
    const std::string file = (dir / "damaged.tr").string();
    ASSERT_EQ(SaveTechlog(PString(file), reinterpret_cast<const uint8_t*>(text.data()), text.size()), PFILE_OK);
    fs::resize_file(file, fs::file_size(file) - 1);
    run = RunKvhw({"techlog", "decode", file});
    EXPECT_EQ(run.status, kExitFailed);
    EXPECT_EQ(run.out, text);
    EXPECT_NE(run.err.find("PFILE_ERR_BAD_TRAILER"), std::string::npos) << run.err;
}

}  // namespace

namespace {

// A device command on the simulated device: its session log and the
// data-port trace land in the techlog, and with --log in the log file too.
TEST_F(TechlogCli, DeviceRunCapturesSessionLogAndTrace) {
    const std::string file = (dir / "device.tr").string();
    const std::string log = (dir / "run.log").string();
    const KvhwRun run = RunKvhw({"--simulate", "--techlog", file, "--log", log, "info"});
    ASSERT_EQ(run.status, kExitOk) << run.err;
    std::string text;
    ASSERT_EQ(DecodeTechlog(PString(file), [&](const char* t, size_t n) { text.append(t, n); }), PFILE_OK);
    EXPECT_NE(text.find(run.out), std::string::npos) << text;  // the output lines, in one piece
    std::string logText;
    {
        std::FILE* f = std::fopen(log.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        logText = ReadWholeStream(f);
        std::fclose(f);
    }
    ASSERT_FALSE(logText.empty());
    // Every line of the log file is in the techlog as well; each sink stamps
    // its own copy, so the milliseconds may differ.
    for (size_t start = 0, end; (end = logText.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = logText.substr(start, end - start + 1);
        ASSERT_GT(line.size(), 15u) << line;
        EXPECT_NE(text.find("] " + line.substr(15)), std::string::npos) << line;
    }
    EXPECT_GT(text.size(), run.out.size() + logText.size() / 2);
}

}  // namespace
