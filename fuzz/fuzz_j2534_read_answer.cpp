// PASS_THRU_READ_MSGS answers from the device in both layouts: the first
// input byte picks the protocol revision (standard or extended layouts) and
// the caller's capacity, the rest is the answer's data.  Read-message dumps
// are switched on so their formatting runs too.  The count handed back must
// never exceed the capacity.
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/qrxj2534.h"

namespace {

void DiscardLine(void*, const PChar*) {}

class ReadAnswerSession : public QRXJ2534Class {
public:
    using QRXJ2534Class::m_ProtocolRevision;
    using QRXJ2534Class::ProcessReadMsgsAnswer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static ReadAnswerSession session;
    session.SetLogCallback(&DiscardLine, nullptr, QRX_TRACE_DUMP_READ_MSGS);
    session.m_ProtocolRevision = 1 + (data[0] & 0x03);
    const uint32_t capacity = (data[0] >> 2) & 0x07;

    ByteProtocolPacket answer;
    answer.Data = PByteArray(data + 1, size - 1);
    // The caller's array on the heap, exactly `capacity` long.
    std::unique_ptr<PASSTHRU_MSG[]> msgs(capacity ? new PASSTHRU_MSG[capacity] : nullptr);
    PASSTHRU_MSG dummy;
    uint32_t count = 0xDEADBEEF;
    session.ProcessReadMsgsAnswer(answer, capacity ? msgs.get() : &dummy, capacity, &count);
    if (count > capacity) __builtin_trap();
    for (uint32_t i = 0; i < count; ++i)
        if (msgs[i].DataSize > PASSTHRU_MSG_DATA_SIZE) __builtin_trap();
    return 0;
}
