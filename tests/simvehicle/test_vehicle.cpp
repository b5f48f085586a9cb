// The simulated vehicle through the device, the way the OBD-II dump uses it:
// detection on a CAN channel, flow-control filters, service $09 answers on an
// ISO 15765 channel, for every built-in vehicle; and the ISO 15765 exchanges
// in both directions on the bus (segmented requests, the module's flow
// control, wait frames, abandoned transfers), and the write rules.
#include <map>

#include "sim/vehicle/sim_vehicle_profile.h"
#include "simvehicle_fixture.h"

using namespace simvehicle;
using simtest::Rd32;

namespace {

constexpr uint32_t kCan = j2534::CAN;
constexpr uint32_t kIso = j2534::ISO15765;
constexpr uint32_t k29 = j2534::CAN_29BIT_ID;
constexpr uint32_t kPad = j2534::ISO15765_FRAME_PAD;

std::string Text(const Bytes& b, size_t from, size_t size)
{
    return std::string(b.begin() + static_cast<ptrdiff_t>(from), b.begin() + static_cast<ptrdiff_t>(from + size));
}

class VehicleTest : public SimVehicleTest {
protected:
    // Service $01 PID $00 on a CAN channel; the ids that answered.
    std::vector<uint32_t> Detect(bool bits29)
    {
        uint32_t ch = Connect(kCan);
        if (bits29) {
            Filter(ch, j2534::PASS_FILTER, Type0(kCan, k29, Id(0x0000FF00)), Type0(kCan, k29, Id(0x0000F100)));
        } else {
            Filter(ch, j2534::PASS_FILTER, Type0(kCan, 0, Id(0xFFFFFFF0)), Type0(kCan, 0, Id(0x000007E0)));
        }
        Bytes req = Id(bits29 ? 0x18DB33F1 : 0x7DF);
        Append(req, {0x02, 0x01, 0x00, 0, 0, 0, 0, 0});
        auto [status, written] = Write(ch, {Type1(kCan, bits29 ? k29 : 0, req)}, 1000, 3);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(written, 1u);
        std::vector<uint32_t> ids;
        for (const Msg& m : Collect(ch, 500)) {
            if (m.data.size() > 6 && m.data[4] > 1 && m.data[5] == 0x41 && m.data[6] == 0x00 &&
                ((m.rxStatus & k29) != 0) == bits29) {
                ids.push_back(Rd32(m.data, 0));
            }
        }
        Call(kvbp::PASS_THRU_DISCONNECT, U32(ch));
        return ids;
    }

    // Service $09 of one PID; the answers by module id.
    std::map<uint32_t, Bytes> Mode09(uint32_t ch, bool bits29, uint8_t pid)
    {
        Bytes req = Id(bits29 ? 0x18DB33F1 : 0x7DF);
        Append(req, {0x09, pid});
        uint32_t flags = kPad | (bits29 ? k29 : 0);
        auto [status, written] = Write(ch, {Type1(kIso, flags, req)}, 1000, 3);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(written, 1u);
        std::map<uint32_t, Bytes> answers;
        for (const Msg& m : Collect(ch, 600)) {
            if (m.data.size() > 6 && m.data[4] == 0x49 && m.data[5] == pid) {
                answers[Rd32(m.data, 0)] = Bytes(m.data.begin() + 6, m.data.end());
            }
        }
        return answers;
    }
};

struct ProfileCase {
    const char* vehicle;
    std::vector<uint32_t> responders11, responders29;
    std::string vin;                  // of the first module
    std::vector<std::string> calIds;  // of the first module, 16 bytes each
    std::vector<uint32_t> cvns;       // of the first module; empty: PID $06 unanswered
};

TEST_F(VehicleTest, EveryBuiltInVehicleAnswersAsItsProfileSays)
{
    using namespace std::string_literals;
    const std::string pad5(11, '\0');
    const ProfileCase cases[] = {
        {"one-11bit", {0x7E8}, {}, "1KVHW23E5N0000001", {"KVCAL-ENG-00123\0"s, "KVCAL-ENG-EVAP07"}, {0x1A2B3C4D}},
        {"two-11bit", {0x7E8, 0x7E9}, {}, "1KVHW23E5N0000001", {"KVCAL-ENG-00123\0"s, "KVCAL-ENG-EVAP07"},
         {0x1A2B3C4D}},
        {"one-29bit", {}, {0x18DAF110}, "1KVHW23E5N0000001", {"KVCAL-ENG-00123\0"s, "KVCAL-ENG-EVAP07"},
         {0x1A2B3C4D}},
        {"none", {}, {}, "", {}, {}},
        {"vin-odd-bytes", {0x7E8}, {}, "1KV HW23\0"s "5N000001", {"KVCAL-ENG-00123\0"s, "KVCAL-ENG-EVAP07"},
         {0x1A2B3C4D}},
        {"calid-padded", {0x7E8}, {}, "1KVHW23E5N0000001", {"CAL77" + pad5}, {0x1A2B3C4D}},
        {"two-cvns", {0x7E8}, {}, "1KVHW23E5N0000001", {"KVCAL-ENG-00123\0"s, "KVCAL-ENG-EVAP07"},
         {0x12345678, 0x9ABCDEF0}},
        {"no-cvn", {0x7E8}, {}, "1KVHW23E5N0000001", {"KVCAL-ENG-00123\0"s, "KVCAL-ENG-EVAP07"}, {}},
        // Periodic traffic on the bus does not get in the way of diagnostics.
        {"busy", {0x7E8}, {}, "1KVHW23E5N0000001", {"KVCAL-ENG-00123\0"s, "KVCAL-ENG-EVAP07"}, {0x1A2B3C4D}},
    };
    ASSERT_EQ(std::size(cases), kvsim::SimBuiltInVehicles().size());
    for (const ProfileCase& c : cases) {
        SCOPED_TRACE(c.vehicle);
        Make(c.vehicle);
        std::vector<uint32_t> r11 = Detect(false);
        EXPECT_EQ(r11, c.responders11);
        std::vector<uint32_t> r29 = r11.empty() ? Detect(true) : std::vector<uint32_t>{};
        EXPECT_EQ(r29, c.responders29);
        if (r11.empty() && r29.empty()) {
            continue;
        }
        bool bits29 = r11.empty();
        uint32_t ch = Connect(kIso);
        for (uint32_t r : bits29 ? r29 : r11) {
            uint32_t fc = bits29 ? ((r & 0xFFFF0000) | ((r & 0xFF) << 8) | ((r >> 8) & 0xFF)) : r - 8;
            FlowControl(ch, r, fc, kPad | (bits29 ? k29 : 0));
        }
        uint32_t first = bits29 ? r29[0] : r11[0];
        size_t modules = (bits29 ? r29 : r11).size();

        auto vins = Mode09(ch, bits29, 0x02);
        ASSERT_EQ(vins.size(), modules);
        ASSERT_EQ(vins[first].size(), 18u);
        EXPECT_EQ(vins[first][0], 1);
        EXPECT_EQ(Text(vins[first], 1, 17), c.vin);

        auto cals = Mode09(ch, bits29, 0x04);
        ASSERT_EQ(cals.size(), modules);
        ASSERT_EQ(cals[first].size(), 1 + 16 * c.calIds.size());
        EXPECT_EQ(cals[first][0], c.calIds.size());
        for (size_t i = 0; i < c.calIds.size(); ++i) {
            EXPECT_EQ(Text(cals[first], 1 + 16 * i, 16), c.calIds[i]);
        }

        auto cvns = Mode09(ch, bits29, 0x06);
        if (c.cvns.empty()) {
            EXPECT_TRUE(cvns.empty());
        } else {
            ASSERT_EQ(cvns.size(), modules);
            ASSERT_EQ(cvns[first].size(), 1 + 4 * c.cvns.size());
            for (size_t i = 0; i < c.cvns.size(); ++i) {
                EXPECT_EQ(Rd32(cvns[first], 1 + 4 * i), c.cvns[i]);
            }
        }
        // A PID nobody supports stays unanswered.
        EXPECT_TRUE(Mode09(ch, bits29, 0x0B).empty());
    }
}

TEST_F(VehicleTest, TwoModulesAnswerInArbitrationOrder)
{
    Make("two-11bit");
    uint32_t ch = Connect(kIso);
    FlowControl(ch, 0x7E8, 0x7E0);
    FlowControl(ch, 0x7E9, 0x7E1);
    auto cals = Mode09(ch, false, 0x04);
    ASSERT_EQ(cals.size(), 2u);
    EXPECT_EQ(Text(cals[0x7E9], 1, 16), "KVCAL-TCM-004567");
    // Each module's flow control came from its own pair, padded.
    int fc7E0 = 0, fc7E1 = 0;
    for (const kvsim::SimCanTraceEntry& e : engine->Vehicle()->Bus().Trace()) {
        if (!e.frame.data.empty() && (e.frame.data[0] >> 4) == 3) {
            EXPECT_EQ(e.frame.data.size(), 8u);
            fc7E0 += e.frame.id == 0x7E0;
            fc7E1 += e.frame.id == 0x7E1;
        }
    }
    EXPECT_EQ(fc7E0, 1);
    EXPECT_EQ(fc7E1, 1);
}

// A segmented request: first frame, the module's flow control (its block
// size and separation time), consecutive frames paced by it, the whole
// request at the module, its negative answer back.
TEST_F(VehicleTest, SegmentedRequestFollowsTheModulesFlowControl)
{
    kvsim::SimVehicleProfile v = *kvsim::FindSimVehicle("one-11bit");
    v.ecus[0].blockSize = 2;
    v.ecus[0].stMin = 5;
    MakeWith(v);
    uint32_t ch = Connect(kIso);
    FlowControl(ch, 0x7E8, 0x7E0);
    Bytes payload = {0x2E, 0xF1, 0x90};
    for (uint8_t i = 0; i < 20; ++i) {
        payload.push_back(static_cast<uint8_t>('A' + i));
    }
    uint64_t delay = 0;
    auto [status, written] = Write(ch, {Type1(kIso, kPad, Cat(Id(0x7E0), payload))}, 1000, 3, &delay);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(written, 1u);
    // The write waited for the last frame: two separation times at least.
    EXPECT_GE(delay, 10u);

    const auto& ecu = *engine->Vehicle()->Ecus()[0];
    ASSERT_EQ(ecu.Requests().size(), 1u);
    EXPECT_EQ(ecu.Requests()[0].payload, payload);
    EXPECT_FALSE(ecu.Requests()[0].functional);

    std::vector<kvsim::SimCanTraceEntry> t(engine->Vehicle()->Bus().Trace().begin(),
                                           engine->Vehicle()->Bus().Trace().end());
    // FF, FC, CF1, CF2, FC, CF3
    ASSERT_GE(t.size(), 6u);
    EXPECT_EQ(t[0].frame.data[0], 0x10);
    EXPECT_EQ(t[0].frame.data[1], 23);
    EXPECT_EQ(t[1].frame.id, 0x7E8u);
    EXPECT_EQ(t[1].frame.data, (Bytes{0x30, 0x02, 0x05, 0, 0, 0, 0, 0}));
    EXPECT_EQ(t[2].frame.data[0], 0x21);
    EXPECT_EQ(t[3].frame.data[0], 0x22);
    EXPECT_GE(t[3].startUs, t[2].endUs + 5000);
    EXPECT_EQ(t[4].frame.data[0], 0x30);
    EXPECT_EQ(t[5].frame.data[0], 0x23);

    // Service $2E is not an OBD service: a physical request gets 7F 2E 11.
    std::vector<Msg> got = Collect(ch, 100);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, Cat(Id(0x7E8), {0x7F, 0x2E, 0x11}));
}

TEST_F(VehicleTest, TransmitOverridesOfBlockSizeAndSeparation)
{
    kvsim::SimVehicleProfile v = *kvsim::FindSimVehicle("one-11bit");
    v.ecus[0].blockSize = 1;
    v.ecus[0].stMin = 20;
    MakeWith(v);
    uint32_t ch = Connect(kIso);
    FlowControl(ch, 0x7E8, 0x7E0);
    // STMIN_TX 0 overrides the module's 20 ms.
    Ioctl(ch, j2534::SET_CONFIG, Cat(Cat(U32(1), U32(0x23)), U32(0)));
    Bytes payload(15, 0x31);
    payload[0] = 0x31;
    uint64_t delay = 0;
    Write(ch, {Type1(kIso, kPad, Cat(Id(0x7E0), payload))}, 1000, 1, &delay);
    EXPECT_LT(delay, 5u);
}

TEST_F(VehicleTest, WriteRefusals)
{
    Make();
    uint32_t can = Connect(kCan, 0);  // 11-bit only
    uint32_t iso = Connect(kIso);
    struct Case {
        const char* what;
        uint32_t channel;
        Bytes msg;
        uint32_t status;
    };
    const Case cases[] = {
        {"protocol mismatch", can, Type1(kIso, 0, Cat(Id(0x7E0), {1})), j2534::ERR_MSG_PROTOCOL_ID},
        {"CAN too short", can, Type1(kCan, 0, {0, 0, 7}), j2534::ERR_INVALID_MSG},
        {"CAN too long", can, Type1(kCan, 0, Bytes(13, 0)), j2534::ERR_INVALID_MSG},
        {"29-bit on an 11-bit channel", can, Type1(kCan, k29, Cat(Id(0x18DB33F1), {1})), j2534::ERR_INVALID_MSG},
        {"11-bit id too large", can, Type1(kCan, 0, Cat(Id(0x800), {1})), j2534::ERR_INVALID_MSG},
        {"ISO 15765 without payload", iso, Type1(kIso, 0, Id(0x7E0)), j2534::ERR_INVALID_MSG},
        {"segmented without flow control filter", iso, Type1(kIso, 0, Cat(Id(0x7E0), Bytes(8, 1))),
         j2534::ERR_NO_FLOW_CONTROL},
    };
    for (const Case& c : cases) {
        // A good message first: it goes, the bad one stops the write.
        Bytes good = c.channel == can ? Type1(kCan, 0, Cat(Id(0x100), {1})) : Type1(kIso, 0, Cat(Id(0x7DF), {1, 0}));
        auto [status, written] = Write(c.channel, {good, c.msg});
        EXPECT_EQ(status, c.status) << c.what;
        EXPECT_EQ(written, 1u) << c.what;
    }
    // Malformed requests are protocol errors and send nothing.
    struct Bad {
        const char* what;
        Bytes request;
        uint16_t error;
    };
    Bytes one = Type1(kCan, 0, Cat(Id(0x100), {1}));
    const Bad bad[] = {
        {"count above the messages", Cat(Cat(U32(can), U32(2)), Cat(Cat(U32(0), U32(0)), one)),
         kvbp::ERROR_INVALID_COMMAND_DATA},
        {"count below the messages", Cat(Cat(U32(can), U32(0)), Cat(Cat(U32(0), U32(0)), one)),
         kvbp::ERROR_INVALID_COMMAND_DATA},
        {"flatten type 9", Cat(Cat(U32(can), U32(1)), Cat(Cat(U32(0), U32(0)), {9, 0, 0})),
         kvbp::ERROR_UNSUPPORTED_FLATTEN_TYPE},
        {"message too large", Cat(Cat(U32(can), U32(1)), Cat(Cat(U32(0), U32(0)), Type1(kCan, 0, Bytes(4129, 0)))),
         kvbp::ERROR_PASSTHRU_MSG_TOO_LARGE},
        {"header only", Cat(U32(can), U32(1)), kvbp::ERROR_INVALID_COMMAND_DATA},
    };
    now += 10;
    Read(can, 1, 0);  // lets simulated time pass
    size_t before = engine->Vehicle()->Bus().Trace().size();
    for (const Bad& b : bad) {
        EXPECT_EQ(Send(kvbp::PASS_THRU_WRITE_MSGS, b.request).answer.command, b.error) << b.what;
    }
    now += 10;
    Read(can, 1, 0);  // lets simulated time pass
    EXPECT_EQ(engine->Vehicle()->Bus().Trace().size(), before);
}

// Extended addressing: the address byte after the id goes first in every
// frame, and a flow-control filter of 5 bytes matches it.
TEST_F(VehicleTest, ExtendedAddressingPutsTheAddressFirst)
{
    Make();
    uint32_t ch = Connect(kIso);
    constexpr uint32_t kExt = j2534::ISO15765_ADDR_TYPE;
    Filter(ch, j2534::FLOW_CONTROL_FILTER, Type0(kIso, kExt | kPad, Cat(Id(0xFFFFFFFF), {0xFF})),
           Type0(kIso, kExt | kPad, Cat(Id(0x6F1), {0xF1})), Type0(kIso, kExt | kPad, Cat(Id(0x610), {0x10})));
    Write(ch, {Type1(kIso, kExt | kPad, Cat(Id(0x610), {0x10, 0x3E, 0x00}))}, 100, 1);
    const auto& t = engine->Vehicle()->Bus().Trace();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t.back().frame.data, (Bytes{0x10, 0x02, 0x3E, 0x00, 0, 0, 0, 0}));
    // Six payload bytes no longer fit a single frame.
    auto [status, written] = Write(ch, {Type1(kIso, kExt, Cat(Id(0x620), {0x20, 1, 2, 3, 4, 5, 6, 7}))});
    EXPECT_EQ(status, j2534::ERR_NO_FLOW_CONTROL);
    EXPECT_EQ(written, 0u);
}

// The receive queue is bounded: messages beyond it are lost, and the next
// read says so.
TEST_F(VehicleTest, ReceiveQueueOverflowIsReported)
{
    Make();
    uint32_t ch = Connect(kCan);
    Ioctl(ch, j2534::SET_CONFIG, Cat(Cat(U32(1), U32(0x03)), U32(1)));
    std::vector<Bytes> batch(200, Type1(kCan, 0, Cat(Id(0x100), {1, 2})));
    for (int i = 0; i < 3; ++i) {
        Write(ch, batch, 1000, 1);
    }
    ReadResult r = Read(ch, 1000, 0);
    EXPECT_EQ(r.status, j2534::ERR_BUFFER_OVERFLOW);
    EXPECT_EQ(r.msgs.size(), 512u);
    EXPECT_EQ(Read(ch, 1000, 0).status, j2534::ERR_BUFFER_EMPTY);
}

TEST_F(VehicleTest, UnknownVehicleNameMeansNoVehicle)
{
    Make("no-such-car");
    EXPECT_TRUE(engine->Vehicle()->Ecus().empty());
    EXPECT_EQ(kvsim::FindSimVehicle("")->name, "one-11bit");
    EXPECT_EQ(kvsim::FindSimVehicle("TWO-11BIT")->name, "two-11bit");
    EXPECT_EQ(kvsim::FindSimVehicle("no-such-car"), nullptr);
}

}  // namespace
