// Codes the simulated device speaks: command and error codes of the byte
// protocol and the J2534 statuses it returns.  Temporary local copy until the
// shared constant tables land; then this header only re-exports them.
#pragma once

#include <cstdint>

namespace kvsim {

constexpr uint16_t kCmdDiscover = 0x0001;
constexpr uint16_t kCmdSynchronize = 0x0002;
constexpr uint16_t kCmdPing = 0x0003;
constexpr uint16_t kCmdHostMessage = 0x000A;
constexpr uint16_t kCmdReadDeviceInfo = 0x0010;
constexpr uint16_t kCmdPassThruOpen = 0x0050;
constexpr uint16_t kCmdPassThruClose = 0x0051;
constexpr uint16_t kCmdPassThruGetLastError = 0x005C;

constexpr uint16_t kErrBadCrc = 0x8001;
constexpr uint16_t kErrReceiveTimeout = 0x8002;
constexpr uint16_t kErrReceiveBufferOverflow = 0x8003;
constexpr uint16_t kErrSendBufferOverflow = 0x8004;
constexpr uint16_t kErrInvalidCommand = 0x8005;
constexpr uint16_t kErrInvalidCommandData = 0x8006;
constexpr uint16_t kErrInvalidDataIo = 0x800A;
constexpr uint16_t kErrInvalidSequenceNumber = 0x8011;
constexpr uint16_t kStatusResponsePending = 0x8888;

constexpr uint32_t kJ2534NoError = 0;
constexpr uint32_t kJ2534Failed = 7;
constexpr uint32_t kJ2534DeviceInUse = 14;
constexpr uint32_t kJ2534InvalidDeviceId = 26;

// READ_DEVICE_INFO selectors.
constexpr uint32_t kInfoFirmwareVersion = 1;
constexpr uint32_t kInfoProductInfo = 2;

}  // namespace kvsim
