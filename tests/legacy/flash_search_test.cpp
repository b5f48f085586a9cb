// Flash Firmware's search for alternate devices: asked only after the two
// trigger results, declined, the older devices' serial boot loader for any
// type but 0x00040000, and for that one the Bluetooth module of a KV302
// adapter (task suspended, reflashed over KVPIO, port released).
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <filesystem>

#include "app/operations/firmware.h"
#include "device/qrxj2534.h"
#include "platform/usb/simbus/sim_usb_bus.h"
#include "sim/peripherals/sim_serial_adapter.h"
#include "tests/legacy/legacy_peers.h"

namespace {

// Answers every question with the fixed answer. It records questions and shown messages separately
// as "caption|message", and it requires each question to use the Information icon.
class RecordingPrompter : public Prompter {
public:
    explicit RecordingPrompter(bool answer) : m_Answer(answer) {}
    bool AskYesNo(const PString& message, const PString& caption, PromptIcon icon) override {
        EXPECT_EQ(icon, PromptIcon::Information);
        asked.push_back(caption.ToUtf8().str() + "|" + message.ToUtf8().str());
        return m_Answer;
    }
    void ShowMessage(const PString& message, const PString& caption, PromptIcon) override {
        shown.push_back(caption.ToUtf8().str() + "|" + message.ToUtf8().str());
    }
    std::vector<std::string> asked, shown;

private:
    bool m_Answer;
};

// The one question expected before a search, in the recorder's "caption|message" form.
const std::string kQuestion = "Search|Failed to open device. Would you like to search for alternate devices?";

// Open descriptors of this process that lead to `path`.
int OpenDescriptorsOf(const std::string& path) {
    const std::string target = std::filesystem::canonical(path).string();
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const auto to = std::filesystem::read_symlink(entry.path(), ec);
        if (!ec && to.string() == target) ++count;
    }
    return count;
}

// The scoped backend list leaves only an empty simulated bus, so every Flash call starts with a
// failed open. The output sink's clock always returns 0.
class FlashSearch : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.Made()); }

    // A new prompter for each call makes `asked` and `shown` reflect that call alone. The file
    // always goes to firmware.ehx in the scratch directory, and the port list is fixed to the
    // single path dir/port, so a search looks nowhere else.
    FlashFirmwareResult Flash(const Bytes& file, bool answer, const char* port) {
        prompts = std::make_unique<RecordingPrompter>(answer);
        const std::string path = WriteFile(dir, "firmware.ehx", file);
        const SessionFactory sessions = [] { return std::make_unique<QRXJ2534Class>(); };
        return FlashFirmware(sessions, PString(), PString(path), output, *prompts, {},
                             FixedSerialPorts({PString((dir / port).string())}));
    }
    std::string Output() const { return output.GetText().ToUtf8().str(); }

    ScratchDir dir{"kvhw-flash-search"};
    // No device on the USB bus: the first attempt finds none.
    kvusb::SimUsbBus emptyBus;
    kvusb::ScopedUsbBackends noDevices{{&emptyBus.Backend()}};
    MemoryOutputSink output{[] { return int64_t{0}; }};
    std::unique_ptr<RecordingPrompter> prompts;
};

// Two triggers are checked in turn: a file the reflash rejects, which gives no question and no
// search, and a type 0x00010000 file answered no, which is asked once and ends with the open
// failure as its result.
TEST_F(FlashSearch, AskedOnlyAfterATriggerResultAndDeclinedKeepsTheReason) {
    kvsim::SimLegacyOptions waiting;
    waiting.startInBootLoader = true;
    std::string error;
    auto kv301 = kvsim::SimLegacyAdapterOnPty::Start((dir / "kv301").string(), *kvsim::FindSimLegacyModel("kv301"),
                                                     waiting, error);
    ASSERT_TRUE(kv301) << error;

    Bytes notEhx = LegacyEhx(500);
    // Replacing the first byte makes the file fail the EHX check before any device is involved.
    notEhx[0] = 'Z';
    FlashFirmwareResult result = Flash(notEhx, true, "kv301");
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(prompts->asked.empty()) << "a file the reflash refuses offers no search";
    EXPECT_EQ(result.search, AlternateSearch::None);

    result = Flash(LegacyEhx(500, 0x00010000), false, "kv301");
    EXPECT_FALSE(result.ok);
    ASSERT_EQ(prompts->asked, std::vector<std::string>{kQuestion});
    EXPECT_EQ(result.search, AlternateSearch::None);
    EXPECT_EQ(result.result.ToUtf8().str(), "Failed to open device.");
    EXPECT_NE(Output().find("Firmware reflash ended in failure in"), std::string::npos);
    // Zero bytes received shows that declining leaves the KV301 waiting in its boot loader
    // untouched.
    EXPECT_EQ(kv301->WithAdapter([](kvsim::SimLegacyAdapter& a) { return a.Stats().bytesIn; }), 0u);
}

TEST_F(FlashSearch, AnyTypeButTheBluetoothOneGoesToTheSerialBootLoader) {
    std::string error;
    auto kv301 = kvsim::SimLegacyAdapterOnPty::Start((dir / "kv301").string(), *kvsim::FindSimLegacyModel("kv301"),
                                                     {}, error);
    ASSERT_TRUE(kv301) << error;
    // This type differs from the Bluetooth type 0x00040000 by one, so it takes the serial boot
    // loader path, and the adapter's image ends up equal to the whole file.
    const Bytes file = LegacyEhx(1500, 0x00040001);
    const FlashFirmwareResult result = Flash(file, true, "kv301");
    EXPECT_TRUE(result.ok) << result.result.ToUtf8().str() << "\n" << Output();
    EXPECT_EQ(result.search, AlternateSearch::Legacy);
    EXPECT_EQ(result.port.ToUtf8().str(), (dir / "kv301").string());
    EXPECT_EQ(result.result.ToUtf8().str(), "Success");
    EXPECT_NE(Output().find("] Searching for alternate devices...\n"), std::string::npos) << Output();
    EXPECT_NE(Output().find("Firmware reflash finished successfully in"), std::string::npos);
    EXPECT_EQ(prompts->shown, std::vector<std::string>{"Done|Success"});
    EXPECT_EQ(kv301->WithAdapter([](kvsim::SimLegacyAdapter& a) { return a.Image(); }), file);
}

TEST_F(FlashSearch, TheBluetoothTypeGoesToTheAdaptersModule) {
    kvsim::SimDeviceConfig config;
    config.state = std::make_shared<kvsim::SimStateStore>();
    std::string error;
    auto kv302 = kvsim::SimAdapterOnPty::Start((dir / "kv302").string(), *kvsim::FindSimAdapterModel("kv302-bt"),
                                               config, error);
    ASSERT_TRUE(kv302) << error;
    // The simulator holds the pty's slave side open itself.
    const int heldBySimulator = OpenDescriptorsOf(kv302->SlavePath());
    const Bytes file = LegacyEhx(700, 0x00040000);
    const FlashFirmwareResult result = Flash(file, true, "kv302");
    EXPECT_TRUE(result.ok) << result.result.ToUtf8().str() << "\n" << Output();
    EXPECT_EQ(result.search, AlternateSearch::Bluetooth);
    EXPECT_NE(Output().find("] Searching for alternate Bluetooth devices...\n"), std::string::npos) << Output();
    const std::string stored = config.state->Get(kvsim::SimKvtp8Module::kStateKey).value_or("");
    // The module's stored image is the file past its first 128 bytes.
    EXPECT_EQ(Bytes(stored.begin(), stored.end()), Bytes(file.begin() + 128, file.end()));
    EXPECT_EQ(OpenDescriptorsOf(kv302->SlavePath()), heldBySimulator) << "the port was released";
}

TEST_F(FlashSearch, ABluetoothSearchThatFindsNothingSaysSo) {
    // No pty exists at "nothing-here", so the Bluetooth search runs, finds nothing, and shows the
    // open failure as an error.
    const FlashFirmwareResult result = Flash(LegacyEhx(700, 0x00040000), true, "nothing-here");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.search, AlternateSearch::Bluetooth);
    EXPECT_EQ(result.result.ToUtf8().str(), "Failed to open device.");
    EXPECT_EQ(prompts->shown, std::vector<std::string>{"Error|Failed to open device."});
}

}  // namespace
