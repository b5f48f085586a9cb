// PASSTHRU_MSG unflattening from device bytes: every flatten type, at every
// offset a message list could put it, through the pure decoder and the
// session member.  A decoded message must encode again (as type 0) and decode
// to the same fields and data.
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/j2534_messages.h"
#include "device/qrxj2534.h"

using namespace j2534flat;

namespace {
void DiscardLine(void*, const PChar*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // First byte: the caller's maximum data size, coarsely.
    const uint32_t maxDataSize = data[0] == 0xFF ? 0xFFFFFFFFu : data[0] * 20u;
    // An exact-size copy, so a one-byte over-read is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size - 1]);
    std::memcpy(copy.get(), data + 1, size - 1);
    const uint8_t* in = copy.get();
    const size_t n = size - 1;

    auto msg = std::make_unique<PASSTHRU_MSG>();
    auto again = std::make_unique<PASSTHRU_MSG>();
    size_t offset = 0;
    while (offset < n) {
        size_t next = 0;
        if (DecodePassThruMsg(in, n, offset, msg.get(), maxDataSize, &next) != DecodeResult::Ok) {
            ++offset;
            continue;
        }
        if (next <= offset || next > n || msg->DataSize > PASSTHRU_MSG_DATA_SIZE) __builtin_trap();
        uint8_t encoded[kMaxFlattenedSize];
        size_t length = EncodePassThruMsg(*msg, FLATTEN_FULL, encoded);
        size_t end = 0;
        if (length == 0 ||
            DecodePassThruMsg(encoded, length, 0, again.get(), PASSTHRU_MSG_DATA_SIZE, &end) != DecodeResult::Ok ||
            end != length || std::memcmp(again.get(), msg.get(), 24 + msg->DataSize) != 0)
            __builtin_trap();
        offset = next;
    }

    static QRXJ2534Class session;
    session.SetLogCallback(&DiscardLine, nullptr, 0);
    ByteProtocolPacket answer;
    answer.Data = PByteArray(in, n);
    uint32_t next = 0;
    for (uint32_t start = 0; start <= n && start < 64; ++start)
        session.UnflattenPassThruMsgStructureFromProtocolCommand(answer, msg.get(), maxDataSize, start, &next);
    return 0;
}
