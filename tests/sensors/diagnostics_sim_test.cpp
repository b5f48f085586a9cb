// Diagnostics against the simulated module over loopback TCP: the switch in
// the two configuration records, the stored reports, clearing them, the
// module's own reports under the sensor-report fault, and the device closed
// again at the end.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/operations/sensor_diagnostics.h"
#include "tests/sensors/sensors_test_support.h"

using namespace sensortest;
using namespace kvsensor;

namespace {

constexpr uint32_t kIatRecord = 0x01011100;
constexpr uint32_t kBaroRecord = 0x01011134;

class ActionDialog : public DiagnosticsDialogFrontEnd {
public:
    explicit ActionDialog(std::function<void(PindralDiagnosticsDatabase&)> action) : m_Action(std::move(action)) {}
    void RunDialog(PindralDiagnosticsDatabase& database) override {
        ran = true;
        m_Action(database);
    }
    bool ran = false;

private:
    std::function<void(PindralDiagnosticsDatabase&)> m_Action;
};

struct DiagnosticsRun {
    LoggedSessions sessions;
    RecordingPrompter prompts;
    MemoryOutputSink out;
    bool opened = false;

    // Opens the module at `host` and runs `action` as the dialog would.
    void Run(int host, const std::function<void(PindralDiagnosticsDatabase&)>& action) {
        ActionDialog dialog(action);
        opened = RunSensorDiagnostics(sessions.Factory(), out, prompts, dialog, PString(Device(host)));
        EXPECT_EQ(dialog.ran, opened);
    }
    std::vector<std::string> Lines() const { return sensortest::Lines(out.GetText()); }
};

std::vector<std::string> Text(const std::vector<PString>& lines) {
    std::vector<std::string> text;
    for (const PString& l : lines) text.push_back(l.ToStdString());
    return text;
}

// A module configured with the given switch records (absent when empty).
kvsim::SimDeviceConfig ModuleWithRecords(const Bytes& iat, const Bytes& baro) {
    kvsim::SimDeviceConfig config = ModelConfig("ostrel");
    kvsim::SimMiniFlashDBPreset db1{kConfigurationDatabase, kConfigurationSignature, {}};
    if (!iat.empty()) db1.entries.push_back({kIatRecord, 0x5A, 0x1234, iat});
    if (!baro.empty()) db1.entries.push_back({kBaroRecord, 0, 0, baro});
    config.model.miniFlashDB = {db1};
    return config;
}

}  // namespace

// The configured module: IAT on, baro off.  Off clears the bit in both and
// keeps every other byte, the entry's flags and checksum too; on sets both.
TEST(SensorDiagnostics, SwitchIsEitherRecordAndIsWrittenToBoth) {
    kvsim::SimDeviceConfig config;
    auto store = config.miniFlashDB;
    auto server = StartModule(40, config);
    ASSERT_TRUE(server);
    DiagnosticsRun run;
    run.Run(40, [&](PindralDiagnosticsDatabase& db) {
        bool enabled = false;
        EXPECT_TRUE(db.ReadDiagnosticsEnabled(enabled));
        EXPECT_TRUE(enabled);
        EXPECT_EQ(ChangeDiagnosticsSwitch(db, false), std::optional<bool>(false));
        EXPECT_EQ(StoredEntry(*store, 1, kIatRecord), Hex("0101000001010000000102"));
        EXPECT_EQ(StoredEntry(*store, 1, kBaroRecord), Hex("0100000000FDFF01340000"));
        EXPECT_EQ(ChangeDiagnosticsSwitch(db, true), std::optional<bool>(true));
        EXPECT_EQ(StoredEntry(*store, 1, kIatRecord), Hex("0101000001010000008102"));
        EXPECT_EQ(StoredEntry(*store, 1, kBaroRecord), Hex("0100000000FDFF01348000"));
    });
    EXPECT_TRUE(run.opened);
    EXPECT_TRUE(run.prompts.boxes.empty());
    EXPECT_TRUE(run.sessions.Has("Diagnostics database loaded."));
    EXPECT_TRUE(run.sessions.Has("Enumerated 5 database entries."));
    EXPECT_TRUE(run.sessions.Has("Reading Database Entry 01011100: success"));
    EXPECT_TRUE(run.sessions.Has("----Data: 0101000001010000008102"));
    EXPECT_TRUE(run.sessions.Has("Writing Database Entry 01011134: success"));
    // The mended close: the device opened for the dialog is closed the J2534 way.
    EXPECT_TRUE(run.sessions.Has("PassThruClose() Successfully closed J2534 device! DeviceID = 0x00010001"));
}

// Records the switch cannot be read from or written to.
TEST(SensorDiagnostics, OddSwitchRecords) {
    struct Case {
        const char* name;
        const char* iat;
        const char* baro;
        bool enabled;
        std::vector<std::string> boxes;
        bool iatRewritten;
        bool baroRewritten;
    };
    const Case cases[] = {
        {"9-byte IAT record", "0101000001010000FF", "0100000000FDFF01348000", true,
         {"Error: Failed to read IAT diagnostics enabled state!"}, false, false},
        {"version-2 IAT record", "0201000001010000808102", "0100000000FDFF01340000", false, {}, false, false},
        {"no baro record", "0101000001010000008102", "", true,
         {"Error: Failed to read baro diagnostics enabled state!"}, true, false},
        {"both usable", "0101000001010000000102", "0100000000FDFF01348000", true, {}, true, true},
    };
    int host = 41;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes iat = Hex(c.iat), baro = Hex(c.baro);
        kvsim::SimDeviceConfig config = ModuleWithRecords(iat, baro);
        auto store = config.miniFlashDB;
        auto server = StartModule(host, config);
        ASSERT_TRUE(server);
        DiagnosticsRun run;
        run.Run(host++, [&](PindralDiagnosticsDatabase& db) {
            bool enabled = !c.enabled;
            DiagnosticsSwitchReading reading;
            EXPECT_TRUE(db.ReadDiagnosticsEnabled(enabled, &reading));
            EXPECT_EQ(enabled, c.enabled);
            EXPECT_EQ(run.prompts.boxes, c.boxes);
            run.prompts.boxes.clear();
            // Off: the IAT record first; a record that cannot carry the switch
            // stops the write before the baro record.
            const bool written = db.WriteDiagnosticsEnabled(false);
            EXPECT_EQ(written, c.iatRewritten && c.baroRewritten);
        });
        Bytes iatAfter = iat, baroAfter = baro;
        if (c.iatRewritten) iatAfter[9] &= 0x7F;
        if (c.baroRewritten) baroAfter[9] &= 0x7F;
        EXPECT_EQ(StoredEntry(*store, 1, kIatRecord).value_or(Bytes{}), iatAfter);
        EXPECT_EQ(StoredEntry(*store, 1, kBaroRecord).value_or(Bytes{}), baroAfter);
        // Flags and checksum stay as read.
        kvsim::SimMiniFlashDBEntry entry;
        if (store->Get(1, kIatRecord, entry) == kvsim::kMfdbStatusOk) {
            EXPECT_EQ(entry.flags, 0x5A);
            EXPECT_EQ(entry.checksum, 0x1234);
        }
    }
}

TEST(SensorDiagnostics, ReportsListedThenClearedThenNone) {
    auto server = StartModule(50);
    ASSERT_TRUE(server);
    DiagnosticsRun run;
    run.Run(50, [&](PindralDiagnosticsDatabase& db) {
        const DiagnosticReportListing first = ListDiagnosticReports(db, run.out);
        EXPECT_TRUE(first.complete);
        EXPECT_EQ(Text(first.lines),
                  (std::vector<std::string>{"7 - DTC 0001 Analog circuit short to ground [0A0B0C0D] (99.9s)",
                                            "8 - DTC 0003 Analog circuit open circuit [01340FFF] (12.3s)",
                                            "Exception/fault failure EE010009DEADBEEF"}));
        EXPECT_TRUE(ClearStoredDiagnosticReports(db, run.out));
        const DiagnosticReportListing after = ListDiagnosticReports(db, run.out);
        EXPECT_TRUE(after.complete);
        EXPECT_TRUE(after.reports.empty());
        EXPECT_EQ(Text(after.lines), std::vector<std::string>{"No diagnostic reports found"});
    });
    EXPECT_EQ(run.Lines(), std::vector<std::string>{"Diagnostic reports cleared."});
    EXPECT_TRUE(run.sessions.Has("MiniFlashDB_Format() DatabaseId = 0x00000002 DatabaseSignature = 0xEFDBA55A"));
}

// A line for every form a stored report can take, read over the wire.
TEST(SensorDiagnostics, EveryReportFormHasItsLine) {
    kvsim::SimDeviceConfig config = ModelConfig("ostrel");
    config.model.miniFlashDB = {{kDiagnosticsDatabase,
                                 kDiagnosticsSignature,
                                 {{0xD0000001, 0, 0, Hex("0A0B0C0D")},
                                  {0xD0000002, 0, 0, Hex("01 00000005 00000258 CAFE")},
                                  {0xD0000003, 0, 0, Hex("01 00000005 000002")},
                                  {0xD0000004, 0, 0, Hex("02 00000001 00000001")},
                                  {0xEE000005, 0, 0, {}},
                                  {0x42000006, 0, 0, Hex("99")}}}};
    auto server = StartModule(58, config);
    ASSERT_TRUE(server);
    DiagnosticsRun run;
    run.Run(58, [&](PindralDiagnosticsDatabase& db) {
        EXPECT_EQ(Text(ListDiagnosticReports(db, run.out).lines),
                  (std::vector<std::string>{"1 - DTC 0001 Analog circuit short to ground [0A0B0C0D] (99.9s)",
                                            "2 - DTC 0005 Failure 5 [CAFE] (60.0s)",
                                            "Unknown failure D00000030100000005000002",
                                            "Unknown failure D0000004020000000100000001",
                                            "Exception/fault failure EE000005", "Unknown failure 4200000699"}));
    });
}

// A blank module: no database 1 to read or write the switch in, and no
// database 2, which means no reports rather than a failure.
TEST(SensorDiagnostics, BlankModule) {
    auto server = StartModule(51, ModelConfig("ostrel"));
    ASSERT_TRUE(server);
    DiagnosticsRun run;
    run.Run(51, [&](PindralDiagnosticsDatabase& db) {
        bool enabled = true;
        EXPECT_FALSE(db.ReadDiagnosticsEnabled(enabled));
        EXPECT_FALSE(enabled);
        EXPECT_FALSE(db.WriteDiagnosticsEnabled(true));
        const DiagnosticReportListing listing = ListDiagnosticReports(db, run.out);
        EXPECT_TRUE(listing.complete);
        EXPECT_EQ(Text(listing.lines), std::vector<std::string>{"No diagnostic reports found"});
    });
    EXPECT_EQ(run.prompts.boxes, (std::vector<std::string>{"Error: Could not open Pindral database!",
                                                           "Error: Could not open product configuration database!"}));
    EXPECT_TRUE(run.Lines().empty());
}

// Reports that cannot all be read: a count the walk does not reach, and a
// device that never ends the walk, stopped at the ceiling.
TEST(SensorDiagnostics, ReportWalkIsBounded) {
    struct Case {
        const char* faults;
        size_t reports;
    };
    const Case cases[] = {{"mfdb-bad-enum=short", 3}, {"mfdb-bad-enum=endless", 40}, {"mfdb-bad-enum=no-count", 0}};
    int host = 52;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faults);
        auto server = StartModule(host, {}, c.faults);
        ASSERT_TRUE(server);
        DiagnosticsRun run;
        run.Run(host++, [&](PindralDiagnosticsDatabase& db) {
            db.SetWalkLimits({40, kMiniFlashDBWalkMaxBytes});
            const DiagnosticReportListing listing = ListDiagnosticReports(db, run.out);
            EXPECT_FALSE(listing.complete);
            EXPECT_EQ(listing.reports.size(), c.reports);
        });
        EXPECT_EQ(run.Lines(), std::vector<std::string>{"Could not read all diagnostic reports!"});
    }
}

// The module's own reports: one per switched-on sensor when a host session
// starts or a switch is turned on, none while the switch is off.
TEST(SensorDiagnostics, ModuleStoresReportsWhileTheSwitchIsOn) {
    kvsim::SimDeviceConfig config;
    auto store = config.miniFlashDB;
    auto server = StartModule(60, config, "sensor-report=2");
    ASSERT_TRUE(server);
    const std::string iatReport = "10 - DTC 0002 Analog circuit short to power [01000FFF] (600.0s)";
    DiagnosticsRun first;
    first.Run(60, [&](PindralDiagnosticsDatabase& db) {
        // The session's start found the IAT circuit (switch on) failing.
        EXPECT_EQ(Text(ListDiagnosticReports(db, first.out).lines).back(), iatReport);
        EXPECT_EQ(ChangeDiagnosticsSwitch(db, false), std::optional<bool>(false));
        EXPECT_TRUE(ClearStoredDiagnosticReports(db, first.out));
    });
    DiagnosticsRun second;
    second.Run(60, [&](PindralDiagnosticsDatabase& db) {
        // Off: a new session stores nothing.
        EXPECT_EQ(Text(ListDiagnosticReports(db, second.out).lines),
                  std::vector<std::string>{"No diagnostic reports found"});
        // On: both circuits are watched now, and both fail.
        EXPECT_EQ(ChangeDiagnosticsSwitch(db, true), std::optional<bool>(true));
        EXPECT_EQ(Text(ListDiagnosticReports(db, second.out).lines),
                  (std::vector<std::string>{"1 - DTC 0002 Analog circuit short to power [01000FFF] (60.0s)",
                                            "2 - DTC 0002 Analog circuit short to power [01340FFF] (120.0s)"}));
    });
    // A failure already stored is not stored again by the next session.
    DiagnosticsRun third;
    third.Run(60, [&](PindralDiagnosticsDatabase& db) {
        EXPECT_EQ(ListDiagnosticReports(db, third.out).reports.size(), 2u);
    });
}

// The write's compaction retry goes to the database loaded last, with its
// signature; a reload that fails afterwards is said in the output.
TEST(SensorDiagnostics, WriteRetriesOnTheDatabaseLoadedLast) {
    struct Case {
        const char* name;
        ModuleFaults faults;
        bool written;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"one refusal", {kIatRecord, 1, false}, true, {}},
        {"reload refused", {kIatRecord, 1, true}, false, {"Failed to reinitialize configuration after vacuum!"}},
    };
    int host = 61;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kvsim::SimDeviceConfig config;
        AddModuleFaults(config, c.faults);
        auto server = StartModule(host, config);
        ASSERT_TRUE(server);
        DiagnosticsRun run;
        run.Run(host++, [&](PindralDiagnosticsDatabase& db) { EXPECT_EQ(db.WriteDiagnosticsEnabled(false), c.written); });
        EXPECT_TRUE(run.sessions.Has("MiniFlashDB_Vacuum() DatabaseId = 0x00000001 DatabaseSignature = 0x7F8B3C5D"));
        EXPECT_EQ(run.sessions.Count("MiniFlashDB_Initialize() DatabaseId = 0x00000001 DatabaseSignature = 0x7F8B3C5D"),
                  2);
        EXPECT_EQ(run.Lines(), c.lines);
        EXPECT_TRUE(run.sessions.Has(std::string("Writing Database Entry 01011100: ") +
                                     (c.written ? "success" : "failure")));
    }
}

TEST(SensorDiagnostics, NoDeviceRaisesTheErrorBox) {
    DiagnosticsRun run;
    run.Run(250, [](PindralDiagnosticsDatabase&) { ADD_FAILURE() << "the dialog came up without a device"; });
    EXPECT_FALSE(run.opened);
    EXPECT_EQ(run.Lines(), std::vector<std::string>{"Could not connect to Pindral device!"});
    EXPECT_EQ(run.prompts.boxes, std::vector<std::string>{"Error: Could not connect to Pindral device!"});
}

// A session the caller opened stays open: the database did not open it.
TEST(SensorDiagnostics, AnOpenSessionIsUsedAndLeftOpen) {
    auto server = StartModule(62);
    ASSERT_TRUE(server);
    LoggedSessions sessions;
    auto session = sessions.Factory()();
    uint32_t id = 0;
    ASSERT_EQ(session->PassThruOpen(PString(Device(62)), &id, 0, 0), j2534::STATUS_NOERROR);
    MemoryOutputSink out;
    RecordingPrompter prompts;
    {
        PindralDiagnosticsDatabase db(*session, out, prompts);
        EXPECT_TRUE(db.OpenDevice());
        EXPECT_FALSE(db.OpenedDevice());
    }
    EXPECT_TRUE(session->IsDeviceOpen());
    EXPECT_EQ(session->PassThruClose(id), j2534::STATUS_NOERROR);
}

TEST(SensorDiagnostics, SensorReportFaultValues) {
    for (const char* bad : {"sensor-report=0", "sensor-report=x", "sensor-report=", "sensor-report=4294967296",
                            "sensor-report=-1"}) {
        kvsim::SimFaultConfig faults;
        std::string error;
        EXPECT_FALSE(kvsim::ParseSimFaultSpec(bad, faults, error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    kvsim::SimFaultConfig faults;
    std::string error;
    ASSERT_TRUE(kvsim::ParseSimFaultSpec("sensor-report=4294967295", faults, error)) << error;
    EXPECT_EQ(faults.sensorReport, std::optional<uint32_t>(0xFFFFFFFFu));
}
