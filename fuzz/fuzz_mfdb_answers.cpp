// MiniFlashDB answers from the device, through the answer checks of all
// seven calls: byte 0 of the input picks the call (and, for one value in
// eight, no answer at all), the rest is the answer's data.  The session log
// is on so the entry dumps are formatted too.  A failed call must leave its
// outputs as they were; a get must hand out exactly the bytes after byte 15.
#include <cstdint>
#include <memory>

#include "device/qrxj2534.h"
#include "wire/miniflashdb_constants.h"

namespace {

void DiscardLine(void*, const PChar*) {}

class AnswerSession : public QRXJ2534Class {
public:
    using QRXJ2534Class::MiniFlashDB_ProcessEntryAnswer;
    using QRXJ2534Class::MiniFlashDB_ProcessEnumerateAnswer;
    using QRXJ2534Class::MiniFlashDB_ProcessPlainAnswer;
};

constexpr uint8_t kFunctions[] = {kvmfdb::FUNCTION_INITIALIZE,
                                  kvmfdb::FUNCTION_FORMAT,
                                  kvmfdb::FUNCTION_VACUUM,
                                  kvmfdb::FUNCTION_ENUMERATE_DATA_ENTRIES,
                                  kvmfdb::FUNCTION_GET_NEXT_DATA_ENTRY,
                                  kvmfdb::FUNCTION_GET_DATA_ENTRY,
                                  kvmfdb::FUNCTION_WRITE_DATA_ENTRY};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size - 1 > kvbp::kMaxDataLength) return 0;
    static AnswerSession session;
    session.SetLogCallback(&DiscardLine, nullptr, QRX_TRACE_DEFAULT);
    const uint8_t function = kFunctions[(data[0] & 0x7F) % std::size(kFunctions)];
    // The answer's data on the heap, exactly as long as the input's rest.
    auto answer = std::make_unique<ByteProtocolPacket>();
    answer->Command = kvbp::MINIFLASHDB_API;
    answer->Data = PByteArray(data + 1, size - 1);
    const ByteProtocolPacket* given = (data[0] & 0x80) && (data[0] & 0x07) == 0 ? nullptr : answer.get();

    uint32_t count = 0xC0C0C0C0;
    uint8_t flags = 0x5A;
    uint16_t checksum = 0x1234;
    uint32_t id = 0xDEADBEEF;
    PByteArray entry{0x99};
    bool ok = false;
    switch (function) {
    case kvmfdb::FUNCTION_ENUMERATE_DATA_ENTRIES:
        ok = session.MiniFlashDB_ProcessEnumerateAnswer(given, count);
        if (!ok && count != 0xC0C0C0C0) __builtin_trap();
        break;
    case kvmfdb::FUNCTION_GET_NEXT_DATA_ENTRY:
    case kvmfdb::FUNCTION_GET_DATA_ENTRY:
        ok = session.MiniFlashDB_ProcessEntryAnswer(function, given, flags, checksum,
                                                    function == kvmfdb::FUNCTION_GET_NEXT_DATA_ENTRY ? &id : nullptr,
                                                    entry);
        if (!ok && (flags != 0x5A || checksum != 0x1234 || id != 0xDEADBEEF || entry.Count() != 1)) __builtin_trap();
        if (ok && entry.Count() != size - 1 - kvmfdb::kAnswerEntryHeaderSize) __builtin_trap();
        break;
    default:
        ok = session.MiniFlashDB_ProcessPlainAnswer(function, given);
        break;
    }
    if (ok != session.GetMiniFlashDBOutcome().Succeeded()) __builtin_trap();
    return 0;
}
