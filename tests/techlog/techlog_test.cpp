// Saving and decoding techlogs, and the debug info buffer they come from.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/operations/debug_info_buffer.h"
#include "app/operations/techlog.h"
#include "app/operations/techlog_capture.h"
#include "dataports/dataport.h"
#include "foundation/pcipher_settings.h"
#include "foundation/pfile_crypto.h"
#include "tests/support/scratch_dir.h"

// The child's environment for posix_spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;

class TechlogTest : public ::testing::Test {
protected:
    // Stops a test before it writes to paths under an empty folder name.
    void SetUp() override { ASSERT_TRUE(m_Scratch.Made()); }
    fs::path At(const char* name) const { return m_Dir / name; }
    static std::string ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void WriteFile(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }
    // Clears text and then appends each decoded piece from the callback, so text holds whatever
    // was decoded even when the status is an error.
    static PFileStatus Decode(const fs::path& p, std::string& text) {
        text.clear();
        return DecodeTechlog(PString(p.string()), [&](const char* t, size_t n) { text.append(t, n); });
    }
    static PFileStatus Save(const fs::path& p, const std::string& text) {
        return SaveTechlog(PString(p.string()), reinterpret_cast<const uint8_t*>(text.data()), text.size());
    }
    // Sorted so the comparison does not depend on directory order; used to show that no temporary
    // files are left next to a techlog.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(m_Dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    ScratchDir m_Scratch{"kvhw-techlog"};
    // Declared after m_Scratch, so it binds to the path only once the folder object exists.
    const fs::path& m_Dir = m_Scratch.Path();
};

// Several chunks of log lines with non-ASCII text.
std::string SampleLog() {
    std::string s;
    // Grows until at least 100000 bytes; the seconds cycle from 10 to 59, and each line carries
    // the degree and euro signs as UTF-8.
    for (int i = 0; s.size() < 100000; ++i)
        s += "[08:15:" + std::to_string(10 + i % 50) + ".250] DataPortTrace() write " + std::to_string(i) +
             " bytes \xC2\xB0""C \xE2\x82\xAC\n";
    return s;
}

TEST_F(TechlogTest, SavedTextDecodesBack) {
    const std::string text = SampleLog();
    ASSERT_EQ(Save(At("a.tr"), text), PFILE_OK);
    std::string back;
    EXPECT_EQ(Decode(At("a.tr"), back), PFILE_OK);
    EXPECT_EQ(back, text);
    // Empty captures make an empty techlog, not an error.
    ASSERT_EQ(Save(At("empty.tr"), ""), PFILE_OK);
    // Even an empty capture gives a file of a fixed 128 bytes.
    EXPECT_EQ(fs::file_size(At("empty.tr")), 128u);
    EXPECT_EQ(Decode(At("empty.tr"), back), PFILE_OK);
    EXPECT_EQ(back, "");
}

TEST_F(TechlogTest, IndependentPythonReaderAgrees) {
#if defined(KVHW_PYTHON3) && defined(KVHW_TECHLOG_DECODER)
    // Skips when the interpreter path is empty or does not exist.
    if (std::string(KVHW_PYTHON3).empty() || !fs::exists(KVHW_PYTHON3)) GTEST_SKIP() << "no python3";
    const std::string text = SampleLog();
    ASSERT_EQ(Save(At("a.tr"), text), PFILE_OK);
    const std::string out = At("out.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The decoder's standard output goes to out.txt, which is what gets compared.
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string file = At("a.tr").string();
    std::vector<char*> argv = {const_cast<char*>(KVHW_PYTHON3), const_cast<char*>(KVHW_TECHLOG_DECODER),
                               const_cast<char*>(file.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, KVHW_PYTHON3, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A nonzero exit or a death by signal fails the test before the output is compared.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "decoder exit status " << status;
    EXPECT_EQ(ReadFile(out), text);
#else
    GTEST_SKIP() << "decoder not configured";
#endif
}

TEST_F(TechlogTest, PlantedLinkIsReplacedNotFollowed) {
    WriteFile(At("victim"), "precious");
    // log.tr is a symbolic link to victim before the save.
    fs::create_symlink(At("victim"), At("log.tr"));
    ASSERT_EQ(Save(At("log.tr"), "captured\n"), PFILE_OK);
    EXPECT_EQ(ReadFile(At("victim")), "precious");
    EXPECT_FALSE(fs::is_symlink(At("log.tr")));
    std::string back;
    EXPECT_EQ(Decode(At("log.tr"), back), PFILE_OK);
    EXPECT_EQ(back, "captured\n");
    // The techlog may hold vehicle identities: readable by its owner only.
    struct stat st {};
    ASSERT_EQ(stat(At("log.tr").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Only the new regular file and the untouched victim exist; no temporary file is left behind.
    EXPECT_EQ(Entries(), (std::vector<std::string>{"log.tr", "victim"}));
}

TEST_F(TechlogTest, FailedSaveLeavesTheOldFileAndNoDebris) {
    ASSERT_EQ(Save(At("log.tr"), "first\n"), PFILE_OK);
    {
        // A malformed key setting makes enciphering fail.
        setenv(kTechlogKeyVariable, "not hex", 1);
        // EXPECT rather than ASSERT, so the unsetenv below still runs and later saves use the
        // default key.
        EXPECT_EQ(Save(At("log.tr"), SampleLog()), PFILE_ERR_ENCODE);
        unsetenv(kTechlogKeyVariable);
    }
    std::string back;
    EXPECT_EQ(Decode(At("log.tr"), back), PFILE_OK);
    EXPECT_EQ(back, "first\n");
    EXPECT_EQ(Entries(), (std::vector<std::string>{"log.tr"}));
    // A missing parent folder gives a create error.
    EXPECT_EQ(Save(At("missing/log.tr"), "x"), PFILE_ERR_CREATE);
}

TEST_F(TechlogTest, DamagedTechlogsReportWhatIsWrong) {
    const std::string text = SampleLog();
    ASSERT_EQ(Save(At("good.tr"), text), PFILE_OK);
    const std::string good = ReadFile(At("good.tr"));

    std::string noTrailer = good;
    // Only the last byte is changed.
    noTrailer[noTrailer.size() - 1] = '!';
    WriteFile(At("trailer.tr"), noTrailer);
    std::string back;
    EXPECT_EQ(Decode(At("trailer.tr"), back), PFILE_ERR_BAD_TRAILER);
    EXPECT_EQ(back, text);  // everything readable still comes out

    // Half a file fails, yet what it yields is an exact prefix of the original and at least 32768
    // bytes long.
    WriteFile(At("cut.tr"), good.substr(0, good.size() / 2));
    EXPECT_NE(Decode(At("cut.tr"), back), PFILE_OK);
    EXPECT_EQ(back, text.substr(0, back.size()));
    EXPECT_GE(back.size(), 32768u);

    // Long enough that the header check, not a short read, rejects it.
    WriteFile(At("text.tr"), "hello, not a techlog at all, but long enough for a header......\n");
    EXPECT_EQ(Decode(At("text.tr"), back), PFILE_ERR_BAD_HEADER);
    EXPECT_EQ(Decode(At("missing.tr"), back), PFILE_ERR_NOT_FOUND);
    EXPECT_EQ(DescribeTechlogStatus(PFILE_ERR_BAD_HEADER), PString("not a techlog (PFILE_ERR_BAD_HEADER)"));
}

TEST(DebugInfoBuffer, LinesAreTrimmedAndOnlyCapturedWhileEnabled) {
    DebugInfoBuffer buffer;
    buffer.Append("dropped", false);
    EXPECT_TRUE(buffer.Get().IsEmpty());
    buffer.SetEnabled(true);
    buffer.Append("crlf\r\n", false);
    buffer.Append("four\n\n\n\n", false);
    buffer.Append("", false);
    buffer.Append(u"\u00B0C", false);
    // CR LF becomes LF, the four trailing newlines and the empty line together yield three, and
    // the UTF-16 degree sign arrives as UTF-8 C2 B0.
    EXPECT_EQ(buffer.Get(), PNarrowString("crlf\nfour\n\n\n\xC2\xB0" "C\n"));
    buffer.Append("stamped", true);
    // A stamped line is 23 bytes: the 14-character "[hh:mm:ss.mmm]" stamp, then " stamped\n".
    const std::string last = buffer.Get().str().substr(buffer.Get().Length() - 23);
    EXPECT_EQ(last[0], '[');
    EXPECT_EQ(last.substr(14), " stamped\n");
    buffer.SetEnabled(false);
    buffer.Append("after", false);
    EXPECT_EQ(buffer.Get().str().find("after"), std::string::npos);
    buffer.Clear();
    EXPECT_TRUE(buffer.Get().IsEmpty());
}

}  // namespace

namespace {

TEST(TechlogCapture, SwitchRoutesTheDataPortTrace) {
    DebugInfoBuffer buffer;
    // Enabling capture also turns on DataPortTrace.
    SetTechlogCaptureEnabled(buffer, true);
    EXPECT_TRUE(IsDataPortTraceOn());
    DataPortTrace("%s: %u bytes", "tcp", 26u);
    const uint8_t hostMessage[] = {'V', 0, 0xB0, 'C'};
    // The expected text shows that the zero byte is dropped, that 0xB0 arrives as the UTF-8 degree
    // sign, and that 7 does not appear.
    DebugInfoHostMessageSink(&buffer, 7, hostMessage, sizeof(hostMessage));
    SetTechlogCaptureEnabled(buffer, false);
    EXPECT_FALSE(IsDataPortTraceOn());
    DataPortTrace("%s", "not captured");
    const std::string text = buffer.Get().str();
    // "[hh:mm:ss.mmm] " then the text, one line each.
    ASSERT_EQ(text.size(), 15 + 14 + 15 + 5) << text;
    EXPECT_EQ(text.substr(15, 14), "tcp: 26 bytes\n");
    // 29 skips the whole first line and 15 skips the second stamp.
    EXPECT_EQ(text.substr(29 + 15), "V\xC2\xB0""C\n");
}

}  // namespace

namespace {

// Ports trace from their worker threads while the GUI thread switches the
// capture and saves: every captured line arrives whole, and nothing is
// captured after the switch is off.
TEST(TechlogCapture, SinksOnOtherThreadsDuringTheSwitch) {
    DebugInfoBuffer buffer;
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t) {
        workers.emplace_back([&, t] {
            const uint8_t message[] = {'h', 'o', 's', 't', 0, uint8_t('0' + t)};
            for (unsigned i = 0; !stop.load(); ++i) {
                DataPortTrace("worker %d trace %u", t, i);
                DebugInfoHostMessageSink(&buffer, 0, message, sizeof(message));
            }
        });
    }
    // 200 rounds alternate on and off while reading, and clear the buffer at rounds 0, 50, 100 and
    // 150.
    for (int round = 0; round < 200; ++round) {
        SetTechlogCaptureEnabled(buffer, round % 2 == 0);
        (void)buffer.Get();
        if (round % 50 == 0) buffer.Clear();
    }
    SetTechlogCaptureEnabled(buffer, false);
    const std::string captured = buffer.Get().str();
    stop = true;
    for (auto& w : workers) w.join();
    // The workers keep tracing until the stop flag, so an unchanged buffer after the join shows
    // nothing was captured once the switch was off.
    EXPECT_EQ(buffer.Get().str(), captured);
    // Each line is a stamp plus either a worker trace or the host message, whose zero byte is
    // dropped, e.g. "host0".
    const std::regex line(R"(\[\d\d:\d\d:\d\d\.\d\d\d\] (worker \d trace \d+|host\d))");
    // A line torn or interleaved by another thread would fail the match.
    for (size_t start = 0, end; (end = captured.find('\n', start)) != std::string::npos; start = end + 1)
        ASSERT_TRUE(std::regex_match(captured.substr(start, end - start), line)) << captured.substr(start, end - start);
}

}  // namespace
