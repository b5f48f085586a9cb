// The simulator's peripheral side on its own, driven with explicit times and
// checked against frames built by the tests: the KVTP8 module, its serial
// line, the Bluetooth peripheral's commands, the calibration table and the
// KV302 adapter's text commands.
#include <gtest/gtest.h>

#include <string>

#include "sim/peripherals/sim_bt_peripheral.h"
#include "sim/peripherals/sim_serial_adapter.h"
#include "tests/sim/sim_test_support.h"
#include "tests/support/kvtp8_frames.h"
#include "wire/peripheral_constants.h"

namespace {

using kvsim::SimFault;
using kvsim::SimKvtp8Module;

// The module and line calls take times in nanoseconds.
constexpr uint64_t kMs = 1'000'000;

Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A module whose frames are collected as they leave.
struct ModuleBench {
    explicit ModuleBench(kvsim::SimDeviceConfig config = {})
        : module(config, [this](std::span<const uint8_t> frame, uint64_t) {
              sent.insert(sent.end(), frame.begin(), frame.end());
          }) {}
    std::vector<WireFrame> Send(const Bytes& bytes, uint64_t atNs = 1000 * kMs) {
        // Every byte arrives at the same instant, atNs, which is 1000 ms unless given.
        for (uint8_t b : bytes) module.Receive(b, atNs);
        return TakeFrames(sent, &bad);
    }
    Bytes sent;
    int bad = 0;
    SimKvtp8Module module;
};

WireFrame Answer(uint8_t sequence, uint8_t command, Bytes payload = {0x00}) {
    // An answer carries the request's sequence with the top bit set: Answer(5, 0xE2) has sequence
    // 0x85, and its payload is {0x00} unless given.
    return {static_cast<uint8_t>(sequence | 0x80), command, std::move(payload)};
}

TEST(SimKvtp8Module, RunsTheBootLoaderAndKeepsTheImage) {
    kvsim::SimDeviceConfig config;
    config.state = std::make_shared<kvsim::SimStateStore>();
    ModuleBench m(config);
    const std::string greeting = "KVTP8 boot loader active (mode 1)";
    // Entering the boot loader first sends a frame with sequence 0x00 whose payload is the mode
    // byte followed by the greeting, and then the answer.
    EXPECT_EQ(m.Send(MakeFrame(5, 0xE2, {1})),
              (std::vector<WireFrame>{{0x00, 0xE0, Concat({{1}, Text(greeting)})}, Answer(5, 0xE2)}));
    // The same request again: the same answer, nothing done twice.
    EXPECT_EQ(m.Send(MakeFrame(5, 0xE2, {1})), std::vector<WireFrame>{Answer(5, 0xE2)});
    EXPECT_EQ(m.module.Stats().repeatsAnswered, 1u);
    EXPECT_EQ(m.Send(MakeFrame(6, 0xB1, {9})), std::vector<WireFrame>{ErrorReport(0x86, 7, {0xB1})})
        << "a download before the reflash began";
    EXPECT_EQ(m.Send(MakeFrame(7, 0xB0)), std::vector<WireFrame>{Answer(7, 0xB0)});
    EXPECT_EQ(m.Send(MakeFrame(8, 0xB1, {1, 2, 3})), std::vector<WireFrame>{Answer(8, 0xB1)});
    // The retry is answered but not appended again, so the image ends as 1, 2, 3, 4 and not 1, 2,
    // 3, 1, 2, 3, 4.
    EXPECT_EQ(m.Send(MakeFrame(8, 0xB1, {1, 2, 3})), std::vector<WireFrame>{Answer(8, 0xB1)}) << "a retry";
    EXPECT_EQ(m.Send(MakeFrame(9, 0xB1, {4})), std::vector<WireFrame>{Answer(9, 0xB1)});
    std::vector<WireFrame> end = m.Send(MakeFrame(10, 0xB2));
    // The end of the reflash gives two frames; only the second, the answer, is checked.
    ASSERT_EQ(end.size(), 2u);
    EXPECT_EQ(end[1], Answer(10, 0xB2));
    EXPECT_EQ(m.module.Image(), (Bytes{1, 2, 3, 4}));
    // The image is also kept in the state store as a string of raw bytes.
    EXPECT_EQ(config.state->Get(SimKvtp8Module::kStateKey), std::string("\x01\x02\x03\x04"));
    EXPECT_EQ(m.Send(MakeFrame(11, 0x77)), std::vector<WireFrame>{ErrorReport(0x8B, 8, {0x77})});
    EXPECT_EQ(m.bad, 0);

    // A module made later starts with the stored image.
    ModuleBench again(config);
    // The new module shares the state store and reads the image from it when it is made.
    EXPECT_EQ(again.module.Image(), (Bytes{1, 2, 3, 4}));
}

TEST(SimKvtp8Module, AnswersLinkControlAndReportsDamage) {
    ModuleBench m;
    struct Case {
        const char* what;
        Bytes in;
        std::vector<WireFrame> out;
    } cases[] = {
        {"ring capacity", MakeFrame(3, 0x00, {1, 3}), {Answer(3, 0x00, {1, 3, 0, 0, 2, 0})}},
        {"heartbeat", MakeFrame(4, 0x00, {1, 6}), {Answer(4, 0x00, {1, 6, 0x05, 0xDC})}},
        {"unknown parameter", MakeFrame(5, 0x00, {1, 9}), {ErrorReport(0x85, 6, {9})}},
        {"empty query", MakeFrame(6, 0x00), {ErrorReport(0x86, 5, {0x00})}},
        {"unknown function", MakeFrame(7, 0x00, {4}), {ErrorReport(0x87, 2, {4})}},
        {"keep-alive", MakeFrame(8, 0x00, {3, 1, 8, 0xB1}), {}},
        {"host's report", MakeFrame(0x83, 0xFE, {0, 3, 0xB1}), {}},
        {"junk, then a frame", Concat({{0x12, 0x55, 0x02, 0x00}, MakeFrame(9, 0xE3)}), {Answer(9, 0xE3)}},
    };
    // All cases go through one module in turn, so each sees what the cases before it left.
    for (const Case& c : cases) EXPECT_EQ(m.Send(c.in), c.out) << c.what;

    Bytes damaged = MakeFrame(12, 0xE3);
    // Flipping one bit in byte 4 damages the frame, and the module reports it with sequence 12 and
    // the command byte 0xE3.
    damaged[4] ^= 0x40;
    EXPECT_EQ(m.Send(damaged), std::vector<WireFrame>{ErrorReport(12, 3, {0xE3})});

    // Three bytes of a frame, then nothing for 200 ms.
    EXPECT_TRUE(m.Send({0x55, 0x09, 0x05}, 2000 * kMs).empty());
    // At 199 ms after the last byte nothing is reported yet.
    m.module.Tick(2199 * kMs);
    EXPECT_TRUE(TakeFrames(m.sent).empty());
    // At exactly 200 ms the partial frame is given up and reported.
    m.module.Tick(2200 * kMs);
    EXPECT_EQ(TakeFrames(m.sent), std::vector<WireFrame>{ErrorReport(0x85, 4)});
}

TEST(SimKvtp8Module, FaultsOnItsFrames) {
    ModuleBench m;
    // An armed fault applies to the next frame: the dropped request gets no reply.
    m.module.ArmFault(SimFault::kKvtp8Drop);
    EXPECT_TRUE(m.Send(MakeFrame(1, 0xE3)).empty());
    // The same sequence again is carried out, since the dropped request was never done.
    EXPECT_EQ(m.Send(MakeFrame(1, 0xE3)), std::vector<WireFrame>{Answer(1, 0xE3)}) << "the retry is answered";
    m.module.ArmFault(SimFault::kKvtp8Corrupt);
    EXPECT_TRUE(m.Send(MakeFrame(2, 0xE3)).empty());
    EXPECT_EQ(m.module.Stats().faults[static_cast<size_t>(SimFault::kKvtp8Corrupt)], 1u);
    // Bytes the corrupted answer left behind are discarded so they do not precede the next frames.
    m.sent.clear();
    struct Case {
        SimFault fault;
        WireFrame report;
    } cases[] = {{SimFault::kKvtp8ErrorRetry, ErrorReport(0x83, 9, {0xE3})},
                 {SimFault::kKvtp8ErrorFinal, ErrorReport(0x83, 7, {0xE3})},
                 {SimFault::kKvtp8ErrorNoSeq, ErrorReport(0x00, 9, {0xE3})}};
    // Each error fault is used once and the same sequence 3 is sent each time, so the plain
    // request after the loop is answered.
    for (const Case& c : cases) {
        m.module.ArmFault(c.fault);
        EXPECT_EQ(m.Send(MakeFrame(3, 0xE3)), std::vector<WireFrame>{c.report});
    }
    EXPECT_EQ(m.Send(MakeFrame(3, 0xE3)), std::vector<WireFrame>{Answer(3, 0xE3)}) << "carried out at last";
}

TEST(SimSerialLine, CarriesBytesAtItsSpeedWithinItsBuffer) {
    kvsim::SimSerialLine line(16, 115200);
    // At 115200 baud a byte of ten bits takes 10 / 115200 s, about 86805.6 ns, given here as
    // 86806.
    EXPECT_EQ(line.ByteTimeNs(), 86806u);
    const Bytes bytes(20, 0xA5);
    // The buffer holds 16 bytes, so only 16 of the 20 are taken.
    EXPECT_EQ(line.Write(bytes, 0), 16u) << "the buffer's room";
    std::vector<uint64_t> arrivals;
    line.DeliverArrived(4 * 86806, [&](uint8_t, uint64_t at) { arrivals.push_back(at); });
    EXPECT_EQ(arrivals, (std::vector<uint64_t>{86806, 2 * 86806, 3 * 86806, 4 * 86806}));
    // Four bytes have arrived by then, which frees four places.
    EXPECT_EQ(line.Room(4 * 86806), 4u);
    // Bytes written while others are on their way queue behind them.
    EXPECT_EQ(line.Write(bytes, 4 * 86806), 4u);
    line.DeliverArrived(1'000'000'000, [&](uint8_t, uint64_t at) { arrivals.push_back(at); });
    EXPECT_EQ(arrivals.back(), 20u * 86806);
}

// ---- SEND_PERIPHERAL_COMMAND and READ_CALIBRATION_DATA --------------------

struct DeviceBench {
    explicit DeviceBench(kvsim::SimDeviceConfig config = {}) {
        // The core gets only the Bluetooth peripheral and the calibration, and the lambda keeps
        // the peripheral for the tests.
        config.standardExtensions = false;
        config.extensions.push_back([this](kvsim::SimDeviceCore& d) {
            peripheral = kvsim::SimBtPeripheral::Install(d);
            kvsim::InstallSimCalibration(d);
        });
        core = std::make_unique<kvsim::SimDeviceCore>(std::move(config));
    }
    kvsim::SimReply Call(uint16_t command, const Bytes& data, uint64_t nowMs = 1000) {
        kvsim::SimPacket packet;
        packet.command = command;
        packet.data = data;
        // The registered handler is called directly, with no transport in between; Find's result
        // is not checked, so the command must be registered.
        return core->Commands().Find(command)->handler(*core, kvsim::SimRequest{packet, false, nowMs});
    }
    kvsim::SimReply Peripheral(uint32_t command, const Bytes& data, uint64_t nowMs = 1000, uint32_t id = 0x11001) {
        // The request is the peripheral id, the peripheral command and then the data, and the id
        // is 0x11001 unless given.
        return Call(kvbp::SEND_PERIPHERAL_COMMAND, Concat({simtest::U32(id), simtest::U32(command), data}), nowMs);
    }
    std::unique_ptr<kvsim::SimDeviceCore> core;
    std::shared_ptr<kvsim::SimBtPeripheral> peripheral;
};

TEST(SimBtPeripheral, AnswersItsCommandsWithItsOwnStatusCodes) {
    DeviceBench d;
    struct Case {
        const char* what;
        uint32_t id, command;
        Bytes data;
        Bytes answer;
    } cases[] = {
        {"suspend", 0x11001, 3, simtest::U32(2), simtest::U32(0)},
        {"bad task state", 0x11001, 3, simtest::U32(7), simtest::U32(0xE002)},
        {"flush", 0x11001, 6, {}, Concat({simtest::U32(0), simtest::U32(0)})},
        {"read, nothing there", 0x11001, 5, Concat({simtest::U32(32), simtest::U32(0)}),
         Concat({simtest::U32(0), simtest::U32(0)})},
        {"unknown command", 0x11001, 9, {}, simtest::U32(0xE001)},
        {"unknown peripheral", 0x11002, 3, simtest::U32(2), simtest::U32(0xE003)},
    };
    for (const Case& c : cases) {
        const kvsim::SimReply r = d.Peripheral(c.command, c.data, 1000, c.id);
        EXPECT_EQ(r.kind, kvsim::SimReply::Kind::kAnswer) << c.what;
        EXPECT_EQ(r.data, c.answer) << c.what;
    }
    EXPECT_EQ(d.peripheral->BtTaskState(), 2u);
    // One request is too short even for the id and command, the other carries only two bytes for
    // command 4; both are errors of the core, not codes of the peripheral.
    for (const Bytes& shortRequest : {Bytes{0, 1, 0x10}, Concat({simtest::U32(0x11001), simtest::U32(4), Bytes{0, 0}})}) {
        const kvsim::SimReply r = d.Call(kvbp::SEND_PERIPHERAL_COMMAND, shortRequest);
        EXPECT_EQ(r.kind, kvsim::SimReply::Kind::kError);
        EXPECT_EQ(r.errorCode, kvbp::ERROR_INVALID_COMMAND_DATA);
    }
}

TEST(SimBtPeripheral, WritesPartlyOnDemandAndReadsWhatTheModuleSent) {
    DeviceBench d;
    // Only the next write is limited, to three bytes, so the second write sends the remaining two
    // of the five-byte frame.
    d.peripheral->LimitNextWrites({3});
    const Bytes frame = MakeFrame(4, 0xE3);
    kvsim::SimReply r = d.Peripheral(4, Concat({simtest::U32(500), frame}), 1000);
    EXPECT_EQ(r.data, Concat({simtest::U32(0), simtest::U32(3)}));
    r = d.Peripheral(4, Concat({simtest::U32(500), Bytes(frame.begin() + 3, frame.end())}), 1000);
    EXPECT_EQ(r.data, Concat({simtest::U32(0), simtest::U32(2)}));
    // Five bytes there, six back: at 115200 baud about 1 ms.
    r = d.Peripheral(5, Concat({simtest::U32(32), simtest::U32(0)}), 1000);
    EXPECT_EQ(r.data, Concat({simtest::U32(0), simtest::U32(0)})) << "nothing has arrived yet";
    // Ten milliseconds later the answer has arrived, and a read of at most four returns four
    // bytes.
    r = d.Peripheral(5, Concat({simtest::U32(4), simtest::U32(0)}), 1010);
    EXPECT_EQ(r.data, Concat({simtest::U32(0), simtest::U32(4), {0x55, 0x06, 0x84, 0xE3}}));
    r = d.Peripheral(5, Concat({simtest::U32(32), simtest::U32(0)}), 1010);
    // The second read returns the two bytes left of the answer.
    EXPECT_EQ(r.data, Concat({simtest::U32(0), simtest::U32(2), {0x00, MakeFrame(0x84, 0xE3, {0}).back()}}));
    // A read that may wait gets its answer when the bytes have come.
    d.Peripheral(4, Concat({simtest::U32(500), MakeFrame(5, 0xE3)}), 2000);
    // A read allowed to wait up to 100 ms reports 1 ms of work, since its first byte comes after
    // about half a millisecond.
    r = d.Peripheral(5, Concat({simtest::U32(32), simtest::U32(100)}), 2000);
    EXPECT_EQ(r.workMs, 1u) << "the first byte of the answer is there after 0.5 ms";
    EXPECT_GE(r.data.size(), 4u + 4 + 1);
}

TEST(SimCalibration, AnswersFromTheModelsTable) {
    DeviceBench d;
    const std::array<int32_t, 5> table = kvsim::DefaultSimModel().portMillivolts;
    for (uint32_t type = 1; type <= 7; ++type) {
        // The request is four 32-bit fields, and only the last one, the type, changes from 1 to 7.
        const Bytes request = Concat({simtest::U32(2), simtest::U32(0), simtest::U32(3), simtest::U32(type)});
        const kvsim::SimReply r = d.Call(kvbp::READ_CALIBRATION_DATA, request);
        ASSERT_EQ(r.kind, kvsim::SimReply::Kind::kAnswer) << type;
        EXPECT_EQ(r.data.size(), type >= 4 ? 24u : 20u) << type;
        // Every answer starts with the 16 request bytes, and the reading follows them: one 32-bit
        // value, or more bytes when the type is 4 or higher.
        EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 16), request);
        if (type == 3) {
            EXPECT_EQ(static_cast<int32_t>(simtest::Rd32(r.data, 16)), table[3]);
        }
    }
    // Each bad request changes one field of a valid one, and the 15-byte request is one byte short
    // of the four fields.
    for (const Bytes& bad : {Concat({simtest::U32(2), simtest::U32(1), simtest::U32(0), simtest::U32(3)}),
                             Concat({simtest::U32(2), simtest::U32(0), simtest::U32(5), simtest::U32(3)}),
                             Concat({simtest::U32(2), simtest::U32(0), simtest::U32(0), simtest::U32(8)}),
                             Concat({simtest::U32(1), simtest::U32(0), simtest::U32(0), simtest::U32(3)}),
                             Bytes(15, 0)}) {
        EXPECT_EQ(d.Call(kvbp::READ_CALIBRATION_DATA, bad).errorCode, kvbp::ERROR_INVALID_COMMAND_DATA);
    }
}

TEST(SimCalibration, OneSignalFailsAsConfigured) {
    struct Case {
        const char* spec;
        bool error;
        size_t size;
        bool echoed;
    } cases[] = {{"calibration-fault=2:error", true, 0, false},
                 {"calibration-fault=2:short", false, 18, true},
                 {"calibration-fault=2:echo", false, 20, false}};
    for (const Case& c : cases) {
        kvsim::SimDeviceConfig config;
        std::string error;
        ASSERT_TRUE(kvsim::ParseSimFaultSpec(c.spec, config.faults, error)) << error;
        DeviceBench d(config);
        const Bytes request = Concat({simtest::U32(2), simtest::U32(0), simtest::U32(2), simtest::U32(3)});
        const kvsim::SimReply r = d.Call(kvbp::READ_CALIBRATION_DATA, request);
        EXPECT_EQ(r.kind == kvsim::SimReply::Kind::kError, c.error) << c.spec;
        EXPECT_EQ(r.data.size(), c.size) << c.spec;
        if (!c.error) {
            EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 16) == request, c.echoed) << c.spec;
        }
        const Bytes other = Concat({simtest::U32(2), simtest::U32(0), simtest::U32(1), simtest::U32(3)});
        // Signal 1 still answers with the full 20 bytes, so the fault touches only its own signal.
        EXPECT_EQ(d.Call(kvbp::READ_CALIBRATION_DATA, other).data.size(), 20u) << "the other signals read";
    }
    kvsim::SimFaultConfig faults;
    std::string error;
    // An unknown mode is refused, as is an index that is not a number.
    EXPECT_FALSE(kvsim::ParseSimFaultSpec("calibration-fault=2:melt", faults, error));
    EXPECT_FALSE(kvsim::ParseSimFaultSpec("calibration-fault=x:error", faults, error));
}

// ---- the KV302 adapter ----------------------------------------------------

struct AdapterBench {
    AdapterBench()
        : adapter(*kvsim::FindSimAdapterModel("KV302-BT"), {}, [this](std::span<const uint8_t> bytes) {
              replies.append(bytes.begin(), bytes.end());
          }) {}
    // The whole line is fed at one instant, and the reply is all the adapter writes for it.
    std::string Command(const std::string& text, uint64_t atNs = 1000 * kMs) {
        replies.clear();
        adapter.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()), atNs);
        return replies;
    }
    std::string replies;
    kvsim::SimSerialAdapter adapter;
};

TEST(SimSerialAdapter, AnswersTheTextCommands) {
    AdapterBench a;
    const std::string kvi = a.Command("KVI\r");
    // Replies echo the command, then the result, and end with the '>' prompt.
    EXPECT_EQ(kvi.rfind("KVI\r\n", 0), 0u) << kvi;
    EXPECT_NE(kvi.find("KV302"), std::string::npos);
    EXPECT_EQ(kvi.back(), '>');
    EXPECT_EQ(a.Command("KVPIORX[p:1]\r"), "KVPIORX[p:1]\r\nBUFFER EMPTY\r\n>");
    EXPECT_EQ(a.Command("KVPIOCFG[p:1]10=1\r"), "KVPIOCFG[p:1]10=1\r\nOK\r\n>");
    EXPECT_TRUE(a.adapter.BtTaskSuspended());
    EXPECT_EQ(a.Command("KVPIOCFG[p:1]10=0\r"), "KVPIOCFG[p:1]10=0\r\nOK\r\n>");
    EXPECT_FALSE(a.adapter.BtTaskSuspended());
    // Refused here: an odd count of hex digits, a non-hex digit, a nine-byte payload, an unknown
    // command and an unknown setting.
    for (const char* bad : {"KVPIOTX[p:1]0\r", "KVPIOTX[p:1]0G\r", "KVPIOTX[p:1]000102030405060708\r", "HELLO\r",
                            "KVPIOCFG[p:1]11=1\r"})
        EXPECT_EQ(a.Command(bad), std::string(bad) + "\nERROR\r\n>") << bad;
    // A line past the limit is thrown away whole.
    EXPECT_EQ(a.Command(std::string(300, 'K') + "\r"), "\r\nERROR\r\n>");
    EXPECT_EQ(a.Command("KVI\r").rfind("KVI\r\n", 0), 0u) << "the next line is read afresh";
}

TEST(SimSerialAdapter, CarriesLinkBytesToTheModuleAndBack) {
    AdapterBench a;
    const Bytes frame = MakeFrame(9, 0xE3);
    std::string tx = "KVPIOTX[p:1]";
    // KVPIOTX takes the frame as uppercase hex pairs with no separator.
    for (uint8_t b : frame) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        tx += pair;
    }
    EXPECT_EQ(a.Command(tx + "\r", 1000 * kMs), tx + "\r\nOK\r\n>");
    // The module's answer takes about a millisecond each way.
    const std::string rx = a.Command("KVPIORX[p:1]\r", 1010 * kMs);
    std::string expected;
    // KVPIORX gives the answer's bytes as uppercase pairs separated by spaces; the sequence is 9
    // with the top bit set, 0x89.
    for (uint8_t b : MakeFrame(0x89, 0xE3, {0})) {
        char pair[4];
        std::snprintf(pair, sizeof pair, expected.empty() ? "%02X" : " %02X", b);
        expected += pair;
    }
    EXPECT_EQ(rx, "KVPIORX[p:1]\r\n" + expected + "\r\n>");
}

}  // namespace
