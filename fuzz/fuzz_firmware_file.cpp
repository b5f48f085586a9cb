// Firmware files (".ehx"): the header reader on an exact-size copy of the
// input, then the whole reflash of the input as a file to a device that
// answers at once.  A reflash that succeeds must have sent exactly the bytes
// after the header, in chunks of at most 512 bytes.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "device/firmware_file.h"
#include "device/reflash.h"
#include "fuzz_answering_port.h"
#include "fuzz_memory_file.h"
#include "platform/usb/usb_backend.h"
#include "wire/firmware_constants.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // No real USB bus is searched: the only device is the harness's.
    static kvusb::ScopedUsbBackends noUsb{{}};
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size ? size : 1]);
    if (size) std::memcpy(copy.get(), data, size);

    FirmwareFileHeader header;
    const FirmwareHeaderCheck check = ParseFirmwareFileHeader(copy.get(), size, &header);
    if (check == FirmwareHeaderCheck::Ok && (header.modelNumber.Length() > kvfw::kModelNumberSize ||
                                             header.versionNumber.Length() > kvfw::kVersionNumberSize))
        __builtin_trap();
    (void)ClassifyFirmwareType(header.firmwareType);

    std::vector<std::vector<uint8_t>> downloads;
    QRXJ2534Class session;
    session.SetDataPortFactory([&](const PString&) {
        auto port = std::make_unique<FuzzAnsweringPort>();
        port->downloads = &downloads;
        return std::unique_ptr<PDataPort>(std::move(port));
    });
    FuzzMemoryFile file(copy.get(), size);
    PString result;
    if (!QRXJ2534_PerformFirmwareReflash(&session, &file, &result, nullptr, nullptr)) return 0;
    if (check != FirmwareHeaderCheck::Ok) __builtin_trap();
    std::vector<uint8_t> sent;
    for (const auto& chunk : downloads) {
        if (chunk.empty() || chunk.size() > kvfw::kDeviceChunkSize) __builtin_trap();
        sent.insert(sent.end(), chunk.begin(), chunk.end());
    }
    if (sent.size() != size - kvfw::kHeaderSize ||
        !std::equal(sent.begin(), sent.end(), copy.get() + kvfw::kHeaderSize))
        __builtin_trap();
    return 0;
}
