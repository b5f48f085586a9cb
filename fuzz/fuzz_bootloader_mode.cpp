// GET_BOOTLOADER_MODE answers: the input is the answer's data, delivered to
// a fresh session so the data sit in an array of exactly their size.  A
// boot-loader mode is only ever reported with its two version bytes present.
#include <cstdint>
#include <memory>
#include <vector>

#include "device/qrxj2534.h"
#include "fuzz_answering_port.h"
#include "wire/firmware_constants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kvbp::kMaxDataLength) return 0;
    QRXJ2534Class session;
    auto port = std::make_unique<FuzzAnsweringPort>();
    port->modeAnswer.assign(data, data + size);
    session.AttachDataPort(std::move(port));
    uint8_t mode = 0xEE, major = 0xEE, minor = 0xEE;
    const bool ok = session.GetBootLoaderMode(&mode, &major, &minor);
    if (ok != (size >= 1 && (!kvfw::IsBootLoaderMode(data[0]) || size >= kvfw::kBootLoaderModeAnswerSize)))
        __builtin_trap();
    if (ok && (mode != data[0] || (size >= 3 && (major != data[1] || minor != data[2])))) __builtin_trap();
    if (!ok && (mode | major | minor) != 0) __builtin_trap();
    return 0;
}
