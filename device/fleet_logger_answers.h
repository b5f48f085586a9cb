// The fleet logger's answers and results: pure decoders of the device's
// answers into the application's outputs, and the field lines the handlers
// log (and `kvhw fleet` prints).  Like the vendor decoders they read nothing
// past `size`, write nothing past their output and allocate nothing, so the
// fuzz harness can hand them exact-size buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "device/vendor_ioctl_answers.h"
#include "device/vendor_ioctl_structs.h"
#include "foundation/pstring.h"

// GET_PID_COUNT and GET_PID_KEY: one u32 after the status.  The output is
// written only when the answer holds it.
VendorAnswerResult DecodeFleetU32Answer(const uint8_t* data, size_t size, uint32_t* out);

// GET_PID_KEY_LIST.  The list is zeroed from PidKeyCount on and gets
// StructRevision 1 whatever the answer; PidKeyCount is stored only once the
// answer has been found to hold that many keys, and never above the array's
// 1024 (then *capped is set and the first 1024 keys are kept).
VendorAnswerResult DecodeFleetPidKeyListAnswer(const uint8_t* data, size_t size, KV_FLEETLOGGER_PID_KEY_LIST* list,
                                               bool* capped);

std::vector<PString> FleetPidCountFieldLines(uint32_t count);
// "PidKey = 0x%08X"
std::vector<PString> FleetPidKeyFieldLines(uint32_t key);
// "PidKey %u = 0x%08X" per stored key, the index from 0.
std::vector<PString> FleetPidKeyListFieldLines(const KV_FLEETLOGGER_PID_KEY_LIST& list);
