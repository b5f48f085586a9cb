// A data port that hands out the fuzz input as what a device sent: in reads
// of varying size (the seed picks them, up to maxPiece bytes; with
// emptyReads, one read in five finds nothing yet) and gone at once, without
// waiting out any time-out, once the input is used up.  Writes vanish.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dataports/dataport.h"

class FuzzReplyPort : public PDataPort {
public:
    FuzzReplyPort(const uint8_t* data, size_t size, uint8_t seed, size_t maxPiece, bool emptyReads = false)
        : PDataPort(0), m_Data(data), m_Size(size), m_Seed(seed), m_MaxPiece(maxPiece), m_EmptyReads(emptyReads) {}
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
        if (m_Position >= m_Size) return false;  // the harness's "port gone"
        m_Seed = static_cast<uint8_t>(m_Seed * 37 + 11);
        if (m_EmptyReads && m_Seed % 5 == 0) return true;
        const size_t n = std::min<size_t>({maxLength, m_Size - m_Position, size_t{1} + m_Seed % m_MaxPiece});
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
    size_t m_MaxPiece;
    bool m_EmptyReads;
};
