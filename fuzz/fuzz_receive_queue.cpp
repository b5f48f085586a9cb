// Arbitrary peer bytes through the session's receive queue: resynchronisation,
// known-length and escaped extraction, out-of-band processing and host
// messages, with logging and packet dumps switched on so their formatting
// runs too.  The first input byte chooses how the rest is cut into reads,
// so packets split across reads are covered.
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/qrxj2534.h"

namespace {

void DiscardLine(void*, const PChar*) {}
void DiscardHostMessage(void*, uint32_t, const char* text, uint32_t length) {
    // Touch every byte the session hands out.
    volatile uint8_t sum = 0;
    for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(text[i]));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static QRXJ2534Class sessionObject;
    QRXJ2534Class* session = &sessionObject;
    session->SetLogCallback(&DiscardLine, nullptr, QRX_TRACE_DUMP_PACKETS | QRX_TRACE_DUMP_HOST_MESSAGES);
    session->SetHostMessageCallback(&DiscardHostMessage, nullptr);
    session->ResetSession();
    session->RegisterOutOfBandCommand(0x0040);
    session->RegisterOutOfBandCommand(0x000A);

    size_t chunk = (data[0] % 64) + 1;
    // An exact-size copy, so a one-byte over-read is caught.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size - 1]);
    std::memcpy(copy.get(), data + 1, size - 1);
    const uint8_t* p = copy.get();
    size_t left = size - 1;
    PFileMemoryBuffer& queue = session->GetReceiveQueue();
    while (left > 0) {
        uint32_t n = static_cast<uint32_t>(left < chunk ? left : chunk);
        session->AppendToReceiveQueue(p, n);
        p += n;
        left -= n;
        // Drain what is complete; every pass removes bytes or ends.
        for (;;) {
            uint32_t before = queue.GetQueuedSize();
            uint32_t status = 0;
            ByteProtocolPacket* packet = session->ReceiveByteProtocolCommandPacket(&status, 0);
            if (packet && packet->DataLength() > 0) {
                volatile uint8_t last = packet->Data[packet->DataLength() - 1];
                (void)last;
            }
            if (!packet && queue.GetQueuedSize() == before) break;
        }
    }
    // A lone unfinished packet can never exceed the escaped-packet bound plus one read.
    if (queue.GetQueuedSize() > QRXJ2534Class::kMaxEscapedPacketLength + 64) __builtin_trap();
    if (session->GetStoredOutOfBandPacketCount() > QRXJ2534Class::kMaxStoredOutOfBandPackets) __builtin_trap();
    return 0;
}
