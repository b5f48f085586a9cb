// J2534 numbers the simulated device needs beyond the shared table
// (wire/j2534_constants.h): receive-status bits, configuration parameter
// ids and the device's own limits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/j2534_constants.h"

namespace kvsim::j2534sim {

// RxStatus bits of received messages.
inline constexpr uint32_t TX_MSG_TYPE = 0x00000001;          // loop-back of a message we sent
inline constexpr uint32_t ISO15765_FIRST_FRAME = 0x00000002; // a segmented message has begun
inline constexpr uint32_t ISO15765_PADDING_ERROR = 0x00000010;
inline constexpr uint32_t ISO15765_ADDR_TYPE = 0x00000080;   // extended addressing
inline constexpr uint32_t CAN_29BIT_ID = 0x00000100;

// Configuration parameter ids (GET_CONFIG / SET_CONFIG).
enum ConfigParam : uint32_t {
    DATA_RATE = 0x01,
    LOOPBACK = 0x03,
    NODE_ADDRESS = 0x04,
    NETWORK_LINE = 0x05,
    P1_MIN = 0x06,
    P1_MAX = 0x07,
    P2_MIN = 0x08,
    P2_MAX = 0x09,
    P3_MIN = 0x0A,
    P3_MAX = 0x0B,
    P4_MIN = 0x0C,
    P4_MAX = 0x0D,
    W1 = 0x0E,
    W2 = 0x0F,
    W3 = 0x10,
    W4 = 0x11,
    W5 = 0x12,
    TIDLE = 0x13,
    TINIL = 0x14,
    TWUP = 0x15,
    PARITY = 0x16,
    BIT_SAMPLE_POINT = 0x17,
    SYNC_JUMP_WIDTH = 0x18,
    W0 = 0x19,
    T1_MAX = 0x1A,
    T2_MAX = 0x1B,
    T4_MAX = 0x1C,
    T5_MAX = 0x1D,
    ISO15765_BS = 0x1E,
    ISO15765_STMIN = 0x1F,
    DATA_BITS = 0x20,
    FIVE_BAUD_MOD = 0x21,
    BS_TX = 0x22,
    STMIN_TX = 0x23,
    T3_MAX = 0x24,
    ISO15765_WFT_MAX = 0x25,
};

// Largest Data of a PASSTHRU_MSG.
inline constexpr uint32_t kMaxMsgData = 4128;
// Largest ISO 15765 payload a first frame can announce, plus the 4 id bytes.
inline constexpr uint32_t kMaxIso15765Data = 4095 + 4;
// Message queues per channel: what a full queue answers is ERR_BUFFER_FULL
// (transmit) or a lost message reported by ERR_BUFFER_OVERFLOW (receive).
inline constexpr size_t kRxQueueLimit = 512;
inline constexpr size_t kTxQueueLimit = 256;
inline constexpr size_t kMaxPassBlockFilters = 10;
inline constexpr size_t kMaxFlowControlFilters = 64;
inline constexpr size_t kMaxFunctionalAddresses = 32;
inline constexpr size_t kMaxChannels = 8;

}  // namespace kvsim::j2534sim
