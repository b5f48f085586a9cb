// Service $09 answers of any shape through the VIN, CAL ID and CVN decoders.
#include <cstdint>
#include <cstring>
#include <memory>

#include "app/operations/obd_dump.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so that a one-byte over-read trips AddressSanitizer.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(exact.get(), data, size);
    const PString vin = DecodeObdVin(exact.get(), size);
    if (size > 7 && vin.Length() != size - 7) __builtin_trap();
    for (const PString& cal : DecodeObdCalIds(exact.get(), size))
        if (cal.Length() > 16) __builtin_trap();
    for (const PString& cvn : DecodeObdCvns(exact.get(), size))
        if (cvn.Length() > 8 || cvn.Length() % 2) __builtin_trap();
    return 0;
}
