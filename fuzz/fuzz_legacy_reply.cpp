// The legacy boot loader's reply receiver: byte 0 picks the request's command
// (low six bits) and the reply buffer's room, the rest is what the device
// sends, taken byte by byte and judged; then the same bytes reach a whole
// exchange through a port that hands them out in reads of varying size and
// is gone once they are used up.  Besides the sanitizers the harness checks
// that a result is one of the nine codes and that no more is copied out than
// the buffer holds.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/operations/legacy_upload.h"
#include "fuzz/fuzz_reply_port.h"

namespace {

void Check(uint8_t result, uint16_t copied, uint16_t room) {
    if (result > kLegacyNoReply || copied > room) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t command = data[0] & 0x3F;
    const uint16_t room = static_cast<uint16_t>(data[0] >> 2);
    // Exact-size copy so a one-byte over-read trips AddressSanitizer.
    std::vector<uint8_t> bytes(data + 1, data + size);

    LegacyReplyReceiver receiver;
    for (uint8_t b : bytes)
        if (receiver.Take(b)) break;
    std::vector<uint8_t> reply(room);
    uint16_t length = room;
    Check(receiver.Judge(command, reply.data(), &length), length, room);

    FuzzReplyPort port(bytes.data(), bytes.size(), data[0], 9, true);
    length = room;
    Check(LegacyExchange(port, command, bytes.data(), static_cast<uint16_t>(std::min<size_t>(bytes.size(), 66)),
                         reply.data(), &length),
          length, room);
    return 0;
}
