// Text from devices and files on its way out of kvhw: a device that names
// itself in Latin-1, control characters in a device's name and in a techlog,
// shown on a terminal, written to a file, and in --json results that another
// JSON parser must accept.  (Addresses 127.0.23.N.)
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/operations/techlog.h"
#include "cli/cli.h"
#include "sim/sim_server.h"
#include "tests/support/python_json.h"
#include "tests/support/run_kvhw.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr uint16_t kJ2534TcpPort = 1302;

std::unique_ptr<kvsim::SimServer> StartSim(const std::string& address, const kvsim::SimModel& model) {
    kvsim::SimServerOptions options;
    options.device.model = model;
    options.device.vehicle = "one-11bit";
    options.endpoints = {kvsim::SimEndpoint::Tcp(address, kJ2534TcpPort)};
    std::string error;
    auto server = kvsim::SimServer::Start(options, error);
    EXPECT_TRUE(server) << error;
    return server;
}

// A pseudo-terminal for kvhw's stdout, in raw mode so the bytes arrive as
// written.
class Terminal {
public:
    Terminal() {
        m_Master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_Master < 0 || ::grantpt(m_Master) != 0 || ::unlockpt(m_Master) != 0) return;
        const int slave = ::open(::ptsname(m_Master), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        termios mode{};
        ::tcgetattr(slave, &mode);
        ::cfmakeraw(&mode);
        ::tcsetattr(slave, TCSANOW, &mode);
        m_Slave = ::fdopen(slave, "w");
    }
    ~Terminal() {
        if (m_Slave) std::fclose(m_Slave);
        if (m_Master >= 0) ::close(m_Master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    std::FILE* Stream() const { return m_Slave; }
    // Everything written so far.
    std::string Shown() const {
        std::fflush(m_Slave);
        std::string text;
        char chunk[4096];
        pollfd p{m_Master, POLLIN, 0};
        while (::poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            const ssize_t n = ::read(m_Master, chunk, sizeof chunk);
            if (n <= 0) break;
            text.append(chunk, static_cast<size_t>(n));
        }
        return text;
    }

private:
    int m_Master = -1;
    std::FILE* m_Slave = nullptr;
};

// kvhw with stdout on the terminal; stderr and stdin are files.
int RunOnTerminal(const Terminal& terminal, const std::vector<std::string>& args) {
    std::vector<const char*> argv{"kvhw"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    std::FILE* err = std::tmpfile();
    std::FILE* in = std::tmpfile();
    const int status = KvhwMain(static_cast<int>(argv.size()), argv.data(), terminal.Stream(), err, in);
    std::fclose(err);
    std::fclose(in);
    return status;
}

}  // namespace

TEST(DeviceText, Latin1NamesAreShownRightAndJsonParses) {
    kvsim::SimModel model = kvsim::DefaultSimModel();
    model.manufacturerName = "Soci\xE9t\xE9 G\xE9n\xE9rale";
    model.productName = "Varnock \xC9lite";
    model.serialNumber = "N\xB0 42";
    auto server = StartSim("127.0.23.10", model);
    ASSERT_TRUE(server);
    const std::string device = "tcp://127.0.23.10";

    KvhwRun run = RunKvhw({"--device", device, "info"});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_NE(run.out.find("] Manufacturer: Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("] Product: Varnock \xC3\x89lite\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("] Serial number: N\xC2\xB0 42\n"), std::string::npos) << run.out;

    run = RunKvhw({"--json", "--device", device, "info"});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(PythonJsonQuery(run.out, "v['manufacturer'] + '|' + v['product'] + '|' + v['serial']"),
              "Soci\xC3\xA9t\xC3\xA9 G\xC3\xA9n\xC3\xA9rale|Varnock \xC3\x89lite|N\xC2\xB0 42");

    run = RunKvhw({"--json", "--device", device, "obd"});
    EXPECT_EQ(run.status, kExitOk) << run.err;
    EXPECT_EQ(PythonJsonQuery(run.out, "v['modules'][0]['module']"), "7E8") << run.out;
    EXPECT_NE(run.err.find("] Successfully opened Varnock \xC3\x89lite device (S/N N\xC2\xB0 42).\n"), std::string::npos)
        << run.err;
}

TEST(DeviceText, ControlCharactersInADeviceNameReachNoTerminal) {
    kvsim::SimModel model = kvsim::DefaultSimModel();
    model.productName = "Evil\x1B[2J\x9B" "6n";
    model.hardwareId = "HW\xFF\r";
    auto server = StartSim("127.0.23.11", model);
    ASSERT_TRUE(server);

    Terminal terminal;
    ASSERT_NE(terminal.Stream(), nullptr);
    EXPECT_EQ(RunOnTerminal(terminal, {"--device", "tcp://127.0.23.11", "info"}), kExitOk);
    const std::string shown = terminal.Shown();
    // Latin-1 0x9B is U+009B, a C1 control: both bytes of its UTF-8 form are shown.
    EXPECT_NE(shown.find("] Product: Evil\\x1B[2J\\xC2\\x9B6n\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("] Hardware ID: HW\xC3\xBF\n"), std::string::npos) << shown;  // the line's own CR is trimmed
    EXPECT_EQ(shown.find('\x1B'), std::string::npos);

    // --json on a terminal: the result escapes them itself and still parses.
    EXPECT_EQ(RunOnTerminal(terminal, {"--json", "--device", "tcp://127.0.23.11", "info"}), kExitOk);
    const std::string json = terminal.Shown();
    EXPECT_EQ(PythonJsonQuery(json, "ascii(v['product'])"), "'Evil\\x1b[2J\\x9b6n'") << json;
}

TEST(DeviceText, ATechlogShowsItsControlBytesOnlyOnATerminal) {
    ScratchDir dir("kvhw-devtext");
    ASSERT_TRUE(dir.Made());
    const std::string file = (dir / "crafted.tr").string();
    // A title change, a screen clear, a carriage return, a C1 CSI and bytes
    // that are not UTF-8, between ordinary lines with a tab.
    const std::string text = "[10:00:00.000] start\n\x1B]0;owned\x07\x1B[2Jhidden\r\tindented\n\xC2\x9B" "31m\xFF\xE2\x82\n";
    ASSERT_EQ(SaveTechlog(PString(file), reinterpret_cast<const uint8_t*>(text.data()),
                          static_cast<uint32_t>(text.size())),
              PFILE_OK);

    const KvhwRun toFile = RunKvhw({"techlog", "decode", file});
    EXPECT_EQ(toFile.status, kExitOk) << toFile.err;
    EXPECT_EQ(toFile.out, text);

    Terminal terminal;
    ASSERT_NE(terminal.Stream(), nullptr);
    EXPECT_EQ(RunOnTerminal(terminal, {"techlog", "decode", file}), kExitOk);
    EXPECT_EQ(terminal.Shown(), "[10:00:00.000] start\n\\x1B]0;owned\\x07\\x1B[2Jhidden\\x0D\tindented\n\\xC2\\x9B"
                                "31m\\xFF\\xE2\\x82\n");

    const KvhwRun json = RunKvhw({"--json", "techlog", "decode", file});
    EXPECT_EQ(json.status, kExitOk) << json.err;
    EXPECT_EQ(PythonJsonQuery(json.out, "ascii(v['text'])"),
              "'[10:00:00.000] start\\n\\x1b]0;owned\\x07\\x1b[2Jhidden\\r\\tindented\\n\\x9b31m\\ufffd\\ufffd\\n'")
        << json.out;
}
