// The configuration parameter table of the simulated channels.
#include "sim/j2534/sim_j2534_config.h"

#include <array>

#include "sim/j2534/sim_j2534_defs.h"

namespace kvsim {

namespace {

using namespace j2534sim;

// Gives the mask bit of protocol id p; an id of 32 or more would shift past the width of uint32_t,
// which is why the lookups below test for it first.
constexpr uint32_t Bit(uint32_t p)
{
    return 1u << p;
}
// The CAN-level parameters apply to both CAN and ISO15765 channels, while kIso15765 entries belong
// to segmented channels only.
constexpr uint32_t kCan = Bit(j2534::CAN) | Bit(j2534::ISO15765);
constexpr uint32_t kIso15765 = Bit(j2534::ISO15765);
constexpr uint32_t kKLine = Bit(j2534::ISO9141) | Bit(j2534::ISO14230);
constexpr uint32_t kJ1850 = Bit(j2534::J1850VPW) | Bit(j2534::J1850PWM);
constexpr uint32_t kAll = kCan | kKLine | kJ1850;
constexpr uint32_t kU16 = 0xFFFF;

// Times of the K-line parameters are in the units the J2534 tables give
// (0.5 ms for P1..P4, 1 ms for W and T values).
constexpr std::array<SimConfigParamInfo, 29> kParams = {{
    {DATA_RATE, "DATA_RATE", kAll, 0, 0, 0xFFFFFFFF, false},
    {LOOPBACK, "LOOPBACK", kAll, 0, 0, 1, false},
    {BIT_SAMPLE_POINT, "BIT_SAMPLE_POINT", kCan, 80, 0, 100, false},
    {SYNC_JUMP_WIDTH, "SYNC_JUMP_WIDTH", kCan, 15, 0, 100, false},
    {ISO15765_BS, "ISO15765_BS", kIso15765, 0, 0, 0xFF, false},
    {ISO15765_STMIN, "ISO15765_STMIN", kIso15765, 0, 0, 0xFF, false},
    {BS_TX, "BS_TX", kIso15765, 0xFFFF, 0, 0xFFFF, false},
    {STMIN_TX, "STMIN_TX", kIso15765, 0xFFFF, 0, 0xFFFF, false},
    {ISO15765_WFT_MAX, "ISO15765_WFT_MAX", kIso15765, 0, 0, 0xFF, false},
    {P1_MIN, "P1_MIN", kKLine, 0, 0, kU16, true},
    {P1_MAX, "P1_MAX", kKLine, 40, 1, 0xFF, false},
    {P2_MIN, "P2_MIN", kKLine, 0, 0, kU16, true},
    {P2_MAX, "P2_MAX", kKLine, 0, 0, kU16, true},
    {P3_MIN, "P3_MIN", kKLine, 110, 0, kU16, false},
    {P3_MAX, "P3_MAX", kKLine, 0, 0, kU16, true},
    {P4_MIN, "P4_MIN", kKLine, 10, 0, 0xFF, false},
    {P4_MAX, "P4_MAX", kKLine, 0, 0, kU16, true},
    {W0, "W0", kKLine, 300, 0, kU16, false},
    {W1, "W1", kKLine, 300, 0, kU16, false},
    {W2, "W2", kKLine, 20, 0, kU16, false},
    {W3, "W3", kKLine, 20, 0, kU16, false},
    {W4, "W4", kKLine, 50, 0, kU16, false},
    {W5, "W5", kKLine, 300, 0, kU16, false},
    {TIDLE, "TIDLE", kKLine, 300, 0, kU16, false},
    {TINIL, "TINIL", kKLine, 25, 0, kU16, false},
    {TWUP, "TWUP", kKLine, 50, 0, kU16, false},
    {PARITY, "PARITY", kKLine, 0, 0, 2, false},
    {DATA_BITS, "DATA_BITS", kKLine, 0, 0, 1, false},
    {FIVE_BAUD_MOD, "FIVE_BAUD_MOD", kKLine, 0, 0, 3, false},
}};

}  // namespace

// Linear search for the first entry with this id whose protocols mask has the protocol's bit.
// Protocol ids of 32 and above return null before Bit is called, because a shift by 32 or more is
// undefined.
const SimConfigParamInfo* FindSimConfigParam(uint32_t id, uint32_t protocolId)
{
    if (protocolId >= 32) {
        return nullptr;
    }
    for (const SimConfigParamInfo& p : kParams) {
        if (p.id == id && (p.protocols & Bit(protocolId))) {
            return &p;
        }
    }
    return nullptr;
}

// Takes every table entry the protocol's bit selects, with DATA_RATE set to the given baud instead
// of its default of 0. For ISO15765 that is nine entries, including BIT_SAMPLE_POINT 80 and
// SYNC_JUMP_WIDTH 15. A protocol id whose bit no entry has, or one of 32 or above, gives an empty
// map.
std::map<uint32_t, uint32_t> SimDefaultConfig(uint32_t protocolId, uint32_t baud)
{
    std::map<uint32_t, uint32_t> config;
    for (const SimConfigParamInfo& p : kParams) {
        if (protocolId < 32 && (p.protocols & Bit(protocolId))) {
            config[p.id] = p.id == DATA_RATE ? baud : p.defaultValue;
        }
    }
    return config;
}

// Accepts only the exact rates listed for each protocol; any other protocol id is refused at every
// rate.
bool SimIsSupportedBaud(uint32_t protocolId, uint32_t baud)
{
    switch (protocolId) {
    case j2534::CAN:
    case j2534::ISO15765:
        return baud == 125000 || baud == 250000 || baud == 500000 || baud == 1000000;
    case j2534::ISO9141:
    case j2534::ISO14230:
        return baud == 9600 || baud == 10400 || baud == 10000;
    case j2534::J1850VPW:
        return baud == 10400 || baud == 41600;  // normal and 4x mode
    case j2534::J1850PWM:
        return baud == 41600 || baud == 83300;
    default:
        return false;
    }
}

}  // namespace kvsim
