// Configure Sensors against the simulated module over loopback TCP: what the
// dialog is filled with, what Save writes, and how the flow fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/operations/sensor_configuration.h"
#include "sensors/sensor_catalog.h"
#include "tests/sensors/sensors_test_support.h"

using namespace sensortest;
using namespace kvsensor;

namespace {

// Expected text of entry 0 in both dialog lists, and of the result's choice whenever a sensor
// keeps the factory signal.
constexpr const char* kFactoryText = "Do not relocate -- use factory signal";

// Plays the user: remembers what the dialog was filled with, makes the
// choices it was given and presses Save (or Cancel).
class ScriptedDialog : public BreakoutDialogFrontEnd {
public:
    // When unset, RunDialog leaves the selection the tool filled in, so Save writes back what was
    // loaded; UnknownStoredPartIsKept relies on this to save a selection of -1.
    std::optional<int> iat;
    std::optional<int> baro;
    // Unlike the two selections, this always overwrites the state's flag, so an unscripted run
    // clears a stored 5V reference.
    bool force5VRef = false;
    // RunDialog's return value: true presses Save, false plays Cancel.
    bool save = true;
    // Snapshot of the state as the tool filled it, taken before any scripted choice is applied.
    // Tests read loaded values from here, not the user's choices; it stays empty when the dialog
    // never ran.
    std::optional<BreakoutDialogState> shown;

    bool RunDialog(BreakoutDialogState& state) override {
        // Copy first, so the assignments below change only the caller's state and not the
        // snapshot.
        shown = state;
        if (iat) state.iat.selection = *iat;
        if (baro) state.baro.selection = *baro;
        state.force5VRef = force5VRef;
        return save;
    }
};

// The dialog's index of a catalogue part among its kind.
int IndexOfPart(uint32_t kind, uint32_t part) {
    // Returns i + 1 because dialog entry 0 is the factory-signal text. For example, temperature
    // index 0 is entry 1 and index 11 is entry 12, which matches the 13 IAT items a blank module
    // shows. A part the kind does not list gives -1.
    for (uint32_t i = 0; i < GetSensorCount(kind); ++i)
        if (GetSensor(kind, i)->partId == part) return static_cast<int>(i) + 1;
    return -1;
}

// Everything one Configure call leaves behind: the overall return, the result, the output split
// into lines, the error boxes raised and the logged device calls that Has searches.
struct ConfigureRun {
    bool ok = false;
    SensorConfigurationResult result;
    std::vector<std::string> lines;
    RecordingPrompter prompts;
    LoggedSessions sessions;
};

// Runs the whole Configure Sensors operation against the simulated module listening as `host`,
// asking for the records to be read back. Output is collected in memory and split into lines only
// after the operation returns.
void Configure(int host, ScriptedDialog& dialog, ConfigureRun& run) {
    MemoryOutputSink out;
    SensorConfigurationRequest request;
    request.device = PString(Device(host));
    request.readBack = true;
    // The factory hands the operation sessions whose calls are logged, so tests can later check
    // for PassThruClose, MiniFlashDB_Format and similar calls.
    run.ok = ConfigureSensorModule(run.sessions.Factory(), out, run.prompts, dialog, request, &run.result);
    run.lines = Lines(out.GetText());
}

Bytes ModuleBytes34(kvsim::SimMiniFlashDBStore& store) {
    // The module record lives in the configuration database under its own entry id.
    const std::optional<Bytes> module = StoredEntry(store, kConfigurationDatabase, kModuleConfigurationEntry);
    // A missing record or one not 72 bytes long fails the test here.
    EXPECT_TRUE(module && module->size() == 72);
    // Bytes 3 and 4 are the two flags BuildModuleConfigurationRecord takes (aux, baro). An empty
    // result makes any comparison with a two-byte expectation fail, instead of indexing a short
    // record.
    return module && module->size() == 72 ? Bytes{(*module)[3], (*module)[4]} : Bytes{};
}

}  // namespace

TEST(BreakoutConfiguration, BlankModuleIsFormattedAndOpensOnTheFactorySignal) {
    kvsim::SimDeviceConfig config = ModelConfig("ostrel");
    // Kept so the test can inspect the module's flash after the run.
    auto store = config.miniFlashDB;
    auto server = StartModule(1, config);
    ASSERT_TRUE(server);
    ScriptedDialog dialog;
    // Cancel, so the only change left on the module is the formatting itself.
    dialog.save = false;
    ConfigureRun run;
    Configure(1, dialog, run);
    EXPECT_TRUE(run.ok);
    // Formatting comes before loading: a blank module is formatted and then loaded like any other.
    EXPECT_EQ(run.lines, (std::vector<std::string>{"QLVX48DN configuration formatted.", "QLVX48DN configuration loaded."}));
    ASSERT_TRUE(dialog.shown);
    EXPECT_EQ(dialog.shown->iat.selection, 0);
    EXPECT_EQ(dialog.shown->baro.selection, 0);
    // 13 = 12 temperature parts plus the factory entry; 6 = 5 pressure parts plus the factory
    // entry.
    ASSERT_EQ(dialog.shown->iat.items.size(), 13u);
    ASSERT_EQ(dialog.shown->baro.items.size(), 6u);
    EXPECT_EQ(dialog.shown->iat.items[0].ToStdString(), kFactoryText);
    EXPECT_EQ(dialog.shown->iat.items[12].ToStdString(), "Hasket Tuner Analog Input Air Temperature");
    EXPECT_EQ(dialog.shown->baro.items[1].ToStdString(), "General Motors 12644807 Air Pressure - 4bar TMAP");
    EXPECT_FALSE(dialog.shown->force5VRef);
    EXPECT_TRUE(run.prompts.boxes.empty());
    // Cancel wrote nothing into the freshly formatted configuration.
    std::vector<uint32_t> ids;
    EXPECT_EQ(store->List(kConfigurationDatabase, ids), kvsim::kMfdbStatusOk);
    // Formatting left the configuration database empty, and Cancel added no entries.
    EXPECT_TRUE(ids.empty());
    // The device is closed even though the user cancelled.
    EXPECT_TRUE(run.sessions.Has("PassThruClose() Successfully closed J2534 device! DeviceID = 0x00010001"));
    EXPECT_EQ(run.result.iat.choice->ToStdString(), kFactoryText);
    // The blank module had no IAT record to read back.
    EXPECT_FALSE(run.result.iat.configRecord);
}

TEST(BreakoutConfiguration, ConfiguredModuleShowsItsChoices) {
    // The default simulated module is configured, so no formatting is expected.
    auto server = StartModule(2);
    ASSERT_TRUE(server);
    ScriptedDialog dialog;
    dialog.save = false;
    ConfigureRun run;
    Configure(2, dialog, run);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.lines, std::vector<std::string>{"QLVX48DN configuration loaded."});
    ASSERT_TRUE(dialog.shown);
    // Entry 1 is temperature index 0, the part stored in the IAT record (0x01000001 below), as
    // IndexOfPart(kKindTemperature, 0x01000001) would give.
    EXPECT_EQ(dialog.shown->iat.selection, 1);
    EXPECT_EQ(dialog.shown->iat.storedPartId, 0x01000001u);
    EXPECT_EQ(dialog.shown->baro.selection, 0);
    std::vector<std::string> shownLines;
    for (const PString& l : BreakoutChoiceLines(*dialog.shown)) shownLines.push_back(l.ToStdString());
    EXPECT_EQ(shownLines, (std::vector<std::string>{"IAT Sensor: General Motors 12614717 Air Temperature",
                                                    "Baro Sensor: Do not relocate -- use factory signal"}));
    EXPECT_TRUE(run.result.iat.relocated);
    // 325 bytes is the length of a 39-point table record (13 header bytes plus 39 inputs and 39
    // outputs of four bytes each), the same as the table built in catalogue_records_test.
    EXPECT_EQ(run.result.iat.scalingRecord->size(), 325u);
    // The baro sensor is on the factory signal, so its read-back record equals
    // BuildFactoryConfigurationRecord for the baro sensor.
    EXPECT_EQ(*run.result.baro.configRecord, Hex("0100000000FDFF01340000"));
}

// Save from the configured module (IAT relocated with its diagnostics
// switch on): the records each choice writes and the module record's bytes.
TEST(BreakoutConfiguration, SaveWritesTheChosenRecords) {
    // Each case gives the two dialog selections, the 5V flag, the expected IAT and baro
    // configuration records, the baro scaling record, and bytes 3 and 4 of the module record.
    struct Case {
        const char* name;
        int iat;
        int baro;
        bool force5VRef;
        const char* iatConfig;
        const char* baroConfig;
        const char* baroScaling;
        Bytes module34;
    };
    // Selections come from IndexOfPart so that they follow the catalogue order. "GM IAT kept"
    // reselects the stored part (entry 1): its record is written back unchanged except for the
    // cleared switch.
    const Case cases[] = {
        {"both factory", 0, 0, false, "0100000000FDFF01000000", "0100000000FDFF01340000", "01010C090000", {0, 0}},
        {"tuner input and the 5V reference", IndexOfPart(kKindTemperature, 0xF0000002), 0, true,
         "01F0000002010000000001", "0100000000FDFF01340000", "01010C090000", {1, 1}},
        {"a baro sensor, box clear", 0, IndexOfPart(kKindPressure, 0x01000003), false, "0100000000FDFF01000000",
         "0101000003010000020001", "01040C090000010200 0003E8 00014C08 FFFF810C", {0, 1}},
        {"GM IAT kept", 1, 0, false, "0101000001010000000102", "0100000000FDFF01340000", "01010C090000", {0, 0}},
    };
    // Each case starts a fresh module on a host number of its own, so every case begins from the
    // same configured store.
    int host = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A default config, so the module starts out configured.
        kvsim::SimDeviceConfig config;
        auto store = config.miniFlashDB;
        auto server = StartModule(host, config);
        ASSERT_TRUE(server);
        ScriptedDialog dialog;
        dialog.iat = c.iat;
        dialog.baro = c.baro;
        dialog.force5VRef = c.force5VRef;
        ConfigureRun run;
        Configure(host++, dialog, run);
        // On failure, print the operation's error text.
        EXPECT_TRUE(run.ok) << run.result.error.ToStdString();
        EXPECT_TRUE(run.result.saved);
        // The save step prints the last two lines. Earlier lines come from the load and are not
        // checked here.
        EXPECT_EQ(std::vector<std::string>(run.lines.end() - 2, run.lines.end()),
                  (std::vector<std::string>{"Saving sensor configuration", "Configuration saved!"}));
        // Writing the IAT record cleared its diagnostics switch (byte 9, bit 7).
        EXPECT_EQ(StoredEntry(*store, 1, 0x01011100), Hex(c.iatConfig));
        // 0x01011134 holds the baro configuration record and 0x01012134 its scaling record.
        EXPECT_EQ(StoredEntry(*store, 1, 0x01011134), Hex(c.baroConfig));
        EXPECT_EQ(StoredEntry(*store, 1, 0x01012134), Hex(c.baroScaling));
        EXPECT_EQ(ModuleBytes34(*store), c.module34);
        // The module record in the result carries the same baro byte that was stored.
        EXPECT_EQ(run.result.moduleRecord->at(4), c.module34[1]);
    }
}

TEST(BreakoutConfiguration, CancelWritesNothing) {
    kvsim::SimDeviceConfig config;
    auto store = config.miniFlashDB;
    auto server = StartModule(3, config);
    ASSERT_TRUE(server);
    ScriptedDialog dialog;
    // Choices that would change the records if they were saved.
    dialog.iat = 0;
    dialog.baro = 1;
    dialog.force5VRef = true;
    dialog.save = false;
    // Cancel is run twice with identical choices.
    for (int pass = 0; pass < 2; ++pass) {
        // The first pass provisions the store; the second must leave it as the first did.
        const size_t used = store->UsedBytes(kConfigurationDatabase);
        ConfigureRun run;
        Configure(3, dialog, run);
        EXPECT_TRUE(run.ok);
        // saveRequested is false because RunDialog returned false.
        EXPECT_FALSE(run.result.saveRequested);
        // No database write call appears in the session log at all.
        EXPECT_FALSE(run.sessions.Has("MiniFlashDB_WriteDataEntry() Function call successful!"));
        if (pass == 1) {
            // Only the second pass is compared: any change made by the first pass's provisioning
            // is allowed.
            EXPECT_EQ(store->UsedBytes(kConfigurationDatabase), used);
        }
    }
    // The IAT record keeps its switch, which any save would clear.
    EXPECT_EQ(StoredEntry(*store, 1, 0x01011100), Hex("0101000001010000008102"));
}

// A stored part the catalogue does not list: nothing selected, and saving
// keeps that sensor's records (its switch too) as they are.
TEST(BreakoutConfiguration, UnknownStoredPartIsKept) {
    kvsim::SimDeviceConfig config = ModelConfig("ostrel");
    // The part id 0xF0000099 is not in the catalogue, and byte 9 has its switch bit (0x80) set.
    const Bytes iatRecord = Hex("01F0000099010000008102");
    const Bytes iatScaling = Hex("01040B010000010200 0003E8 00000001 00000002");
    // Database 1 is preset with no signature. It holds the IAT configuration record and its
    // scaling record, the second with flags 2 (fields: id, flags, checksum, data).
    config.model.miniFlashDB = {{1, std::nullopt, {{0x01011100, 0, 0, iatRecord}, {0x01012100, 2, 0, iatScaling}}}};
    auto store = config.miniFlashDB;
    auto server = StartModule(4, config);
    ASSERT_TRUE(server);
    ScriptedDialog dialog;
    ConfigureRun run;
    Configure(4, dialog, run);
    ASSERT_TRUE(dialog.shown);
    // No list entry matches, so nothing is selected. The unscripted dialog leaves -1, and Save
    // runs with it.
    EXPECT_EQ(dialog.shown->iat.selection, -1);
    EXPECT_EQ(BreakoutChoiceLines(*dialog.shown)[0].ToStdString(), "IAT Sensor: Unknown part 0xF0000099");
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.lines.back(), "Configuration saved!");
    // The record is byte-for-byte unchanged, switch included, unlike records of known parts, which
    // a save rewrites with the switch cleared.
    EXPECT_EQ(StoredEntry(*store, 1, 0x01011100), iatRecord);
    EXPECT_EQ(StoredEntry(*store, 1, 0x01012100), iatScaling);
    // Byte 3 follows the stored part: a tuner's code.
    EXPECT_EQ(ModuleBytes34(*store), (Bytes{1, 0}));
    // There is no catalogue text for the part, but its id is still reported.
    EXPECT_FALSE(run.result.iat.choice);
    EXPECT_EQ(*run.result.iat.partId, 0xF0000099u);
}

// One unanswered request must not erase a module's configuration.
TEST(BreakoutConfiguration, UnansweredModuleIsNeverFormatted) {
    kvsim::SimDeviceConfig config;
    auto store = config.miniFlashDB;
    // Every MiniFlashDB request is answered with an invalid-command error, so the configuration
    // cannot even be loaded.
    config.extensions.push_back(
        [](kvsim::SimDeviceCore& d) { d.ForceError(kvbp::MINIFLASHDB_API, kvbp::ERROR_INVALID_COMMAND); });
    auto server = StartModule(5, config);
    ASSERT_TRUE(server);
    ScriptedDialog dialog;
    ConfigureRun run;
    Configure(5, dialog, run);
    EXPECT_FALSE(run.ok);
    // The flow stops before the dialog.
    EXPECT_FALSE(dialog.shown);
    EXPECT_EQ(run.lines, (std::vector<std::string>{"QLVX48DN Failed to initialize configuration!",
                                                   "Could not initialize Pindral device!"}));
    EXPECT_EQ(run.prompts.boxes, std::vector<std::string>{"Error: Could not initialize Pindral device!"});
    EXPECT_EQ(run.result.error.ToStdString(), "Could not initialize Pindral device!");
    // A load that fails is not treated as a blank module: no format call is made.
    EXPECT_FALSE(run.sessions.Has("MiniFlashDB_Format() DatabaseId = 0x00000001 DatabaseSignature = 0xFFFFFFFF"));
    // The default record is still stored.
    EXPECT_TRUE(StoredEntry(*store, 1, 0x01011100));
    // The device is closed on this failure path too.
    EXPECT_TRUE(run.sessions.Has("PassThruClose() Successfully closed J2534 device! DeviceID = 0x00010001"));
}

TEST(BreakoutConfiguration, NoDeviceRaisesTheErrorBox) {
    ScriptedDialog dialog;
    ConfigureRun run;
    // No module is started on host 250.
    Configure(250, dialog, run);  // nothing listens there
    EXPECT_FALSE(run.ok);
    EXPECT_FALSE(dialog.shown);
    EXPECT_EQ(run.lines, std::vector<std::string>{"Could not connect to Pindral device!"});
    EXPECT_EQ(run.prompts.boxes, std::vector<std::string>{"Error: Could not connect to Pindral device!"});
}

// A write that fails is retried once after a vacuum of database 1 without
// signature and a reload; a factory scaling that still fails is a failure.
TEST(BreakoutConfiguration, FailedWritesAreRetriedAndReported) {
    struct Case {
        const char* name;
        // The first two fault fields name the refused entry and a refusal count. One refusal
        // succeeds on the retry, while -1 leaves the write failing. The third field makes the
        // reload after the vacuum fail.
        ModuleFaults faults;
        bool saved;
        std::vector<std::string> failureLines;
    };
    // 0x01012100 is the IAT scaling entry, and 0x01000001 is the module record.
    const Case cases[] = {
        {"one refusal", {0x01012100, 1, false}, true, {}},
        {"factory scaling refused", {0x01012100, -1, false},
         false, {"Failed so save scaling for sensor IAT!!", "Failed to save IAT sensor configuration!"}},
        {"module record refused", {0x01000001, -1, false}, false, {"Failed to save module configuration"}},
    };
    int host = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvsim::SimDeviceConfig config;
        AddModuleFaults(config, c.faults);
        auto server = StartModule(host, config);
        ASSERT_TRUE(server);
        ScriptedDialog dialog;
        dialog.iat = 0;
        dialog.baro = 0;
        ConfigureRun run;
        Configure(host++, dialog, run);
        // The operation's return follows whether the save succeeded.
        EXPECT_EQ(run.ok, c.saved);
        EXPECT_EQ(run.result.saved, c.saved);
        // The vacuum is logged with signature 0xFFFFFFFF.
        EXPECT_TRUE(run.sessions.Has("MiniFlashDB_Vacuum() DatabaseId = 0x00000001 DatabaseSignature = 0xFFFFFFFF"));
        // The reload after the vacuum is the whole load, line included.
        EXPECT_GE(std::count(run.lines.begin(), run.lines.end(), "QLVX48DN configuration loaded."), 2);
        for (const std::string& line : c.failureLines) EXPECT_TRUE(Contains(run.lines, line)) << line;
        // "Configuration saved!" appears exactly when the save succeeded.
        EXPECT_EQ(Contains(run.lines, "Configuration saved!"), c.saved);
        if (!c.saved) {
            // The reported error is the last failure line printed.
            EXPECT_EQ(run.result.error.ToStdString(), c.failureLines.back());
        }
        // Every write was attempted: the baro records went in either way.
        EXPECT_TRUE(run.sessions.Has("MiniFlashDB_WriteDataEntry() EntryIdentifier = 0x01012134 Flags = 0x00 "
                                     "Checksum = 0x0000"));
    }
}

// A reload after the vacuum that the module does not answer: the write is
// lost and said to be, and nothing is formatted.
TEST(BreakoutConfiguration, ReloadThatFailsAfterTheVacuumIsSaid) {
    kvsim::SimDeviceConfig config;
    auto store = config.miniFlashDB;
    // The module record is refused once, and the reload after the vacuum fails.
    AddModuleFaults(config, {0x01000001, 1, true});
    auto server = StartModule(30, config);
    ASSERT_TRUE(server);
    ScriptedDialog dialog;
    ConfigureRun run;
    Configure(30, dialog, run);
    EXPECT_FALSE(run.ok);
    // The last three lines come from the reload failure and then the lost write.
    const std::vector<std::string> tail(run.lines.end() - 3, run.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"QLVX48DN Failed to initialize configuration!",
                                              "Failed to reinitialize configuration!",
                                              "Failed to save module configuration"}));
    // Even after the failed reload, nothing is formatted, and the IAT record survives.
    EXPECT_FALSE(run.sessions.Has("MiniFlashDB_Format() DatabaseId = 0x00000001 DatabaseSignature = 0xFFFFFFFF"));
    EXPECT_TRUE(StoredEntry(*store, 1, 0x01011100));
}
