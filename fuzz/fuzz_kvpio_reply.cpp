// KVPIORX replies: the input (after byte 0) is decoded as one collected
// reply, then delivered by a port in reads of varying size (byte 0 seeds
// them) to the receive exchange, which collects it up to its limit and
// decodes it.  Besides the sanitizers, the harness checks that no more than
// 32 bytes ever come out.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "dataports/dataport.h"
#include "device/peripherals_kvpio.h"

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
        if (m_Position >= m_Size) return false;  // at once: the harness's "port gone"
        m_Seed = static_cast<uint8_t>(m_Seed * 37 + 11);
        const size_t n = std::min<size_t>({maxLength, m_Size - m_Position, size_t{1} + m_Seed % 24});
        std::memcpy(buffer, m_Data + m_Position, n);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t length = size - 1;
    std::unique_ptr<char[]> text(new char[length ? length : 1]);
    std::memcpy(text.get(), data + 1, length);
    std::unique_ptr<uint8_t[]> out(new uint8_t[kvperiph::kvpio::kMaxReceiveBytes]);
    const kvpio_host::ReceiveReply whole = kvpio_host::ParseReceiveReply(text.get(), length, out.get());
    if (whole.count > kvperiph::kvpio::kMaxReceiveBytes || (whole.bufferEmpty && whole.count != 0)) __builtin_trap();

    ReplyPort port(data + 1, length, data[0]);
    bool lost = false;
    const uint32_t count = kvpio_host::Receive(port, out.get(), lost);
    if (count > kvperiph::kvpio::kMaxReceiveBytes) __builtin_trap();
    return 0;
}
