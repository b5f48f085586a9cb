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
#include "dataports/dataport.h"

namespace {

class ReplyPort : public PDataPort {
public:
    ReplyPort(const uint8_t* data, size_t size, uint8_t seed) : PDataPort(0), m_Data(data), m_Size(size), m_Seed(seed) {}
    int GetPortType() const override { return PDATAPORT_TYPE_RS232; }
    const PChar* GetPortName() const override { return u"FUZZ"; }
    void GetIdentifier(PString& out) const override { out = u"FUZZ"; }
    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override {
        uint32_t n = 0;
        return Read(out, 1, &n, timeoutMs) && n == 1;
    }
    bool WriteByte(uint8_t) override { return true; }
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t) override {
        *received = 0;
        if (m_Position >= m_Size) return false;  // the harness's "port gone": no wait
        m_Seed = static_cast<uint8_t>(m_Seed * 37 + 11);
        // Some reads find nothing yet.
        if (m_Seed % 5 == 0) return true;
        const size_t n = std::min<size_t>({maxLength, m_Size - m_Position, 1u + m_Seed % 9});
        for (size_t i = 0; i < n; ++i) buffer[i] = m_Data[m_Position + i];
        m_Position += n;
        *received = static_cast<uint32_t>(n);
        return true;
    }
    bool Write(const uint8_t*, uint32_t) override { return true; }
    bool Flush() override { return true; }
    bool ClosePort() override { return true; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
    uint8_t m_Seed;
};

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

    ReplyPort port(bytes.data(), bytes.size(), data[0]);
    length = room;
    Check(LegacyExchange(port, command, bytes.data(), static_cast<uint16_t>(std::min<size_t>(bytes.size(), 66)),
                         reply.data(), &length),
          length, room);
    return 0;
}
