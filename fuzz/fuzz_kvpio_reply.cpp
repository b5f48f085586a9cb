// KVPIORX replies: the input (after byte 0) is decoded as one collected
// reply, then delivered by a port in reads of varying size (byte 0 seeds
// them) to the receive exchange, which collects it up to its limit and
// decodes it.  Besides the sanitizers, the harness checks that no more than
// 32 bytes ever come out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_reply_port.h"
#include "device/peripherals_kvpio.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t length = size - 1;
    std::unique_ptr<char[]> text(new char[length ? length : 1]);
    std::memcpy(text.get(), data + 1, length);
    std::unique_ptr<uint8_t[]> out(new uint8_t[kvperiph::kvpio::kMaxReceiveBytes]);
    const kvpio_host::ReceiveReply whole = kvpio_host::ParseReceiveReply(text.get(), length, out.get());
    if (whole.count > kvperiph::kvpio::kMaxReceiveBytes || (whole.bufferEmpty && whole.count != 0)) __builtin_trap();

    FuzzReplyPort port(data + 1, length, data[0], 24);
    bool lost = false;
    const uint32_t count = kvpio_host::Receive(port, out.get(), lost);
    if (count > kvperiph::kvpio::kMaxReceiveBytes) __builtin_trap();
    return 0;
}
