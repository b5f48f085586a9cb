// A J2534-open session whose data port answers every request at once with
// the bytes a fuzz input gave, for the harnesses of the IOCTL handlers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "dataports/dataport.h"
#include "device/qrxj2534.h"
#include "wire/byte_protocol_constants.h"
#include "wire/crc16.h"

namespace fuzzsession {

constexpr uint32_t kDeviceID = 0x00010001;
constexpr uint32_t kChannelID = 7;

inline void DiscardLine(void*, const PChar*) {}

// Answers every request at once with one packet carrying `answer`.
class AnsweringPort : public PDataPort {
public:
    AnsweringPort() : PDataPort(0) {}
    std::vector<uint8_t> answer;

    int GetPortType() const override { return PDATAPORT_TYPE_TCP; }
    const PChar* GetPortName() const override { return u"FUZZ"; }
    void GetIdentifier(PString& out) const override { out = "tcp://127.0.0.1"; }
    bool ReadByte(uint8_t*, uint32_t) override { return false; }
    bool WriteByte(uint8_t) override { return false; }
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t) override {
        *received = 0;
        if (m_Pending.empty()) return false;
        const uint32_t n = std::min<uint32_t>(maxLength, static_cast<uint32_t>(m_Pending.size()));
        std::copy(m_Pending.begin(), m_Pending.begin() + n, buffer);
        m_Pending.erase(m_Pending.begin(), m_Pending.begin() + n);
        *received = n;
        return true;
    }
    bool Write(const uint8_t* data, uint32_t length) override {
        if (length < kvbp::kMinPacketLength) return true;
        std::vector<uint8_t> p = {0xA5, 0x5A, 0, 0, data[4], data[5], 0, 0, 0x02, 0x01, data[10], data[11]};
        p.insert(p.end(), answer.begin(), answer.end());
        const uint16_t packetLength = static_cast<uint16_t>(p.size() + 2);
        p[2] = static_cast<uint8_t>(packetLength >> 8);
        p[3] = static_cast<uint8_t>(packetLength);
        const uint16_t crc = CalculateCrc16(p.data(), p.size());
        p.push_back(static_cast<uint8_t>(crc >> 8));
        p.push_back(static_cast<uint8_t>(crc));
        m_Pending.insert(m_Pending.end(), p.begin(), p.end());
        return true;
    }
    bool Flush() override { return true; }
    bool ClosePort() override { return true; }

private:
    std::deque<uint8_t> m_Pending;
};

class FuzzSession : public QRXJ2534Class {
public:
    AnsweringPort* Open() {
        ResetSession();
        auto port = std::make_unique<AnsweringPort>();
        AnsweringPort* raw = port.get();
        AttachDataPort(std::move(port));
        m_DeviceOpen = true;
        m_DeviceID = kDeviceID;
        m_ProtocolRevision = 4;
        m_ConnectedChannels.Add(kChannelID);
        return raw;
    }
};

// The session every input of a harness uses, with the log on so every line
// is formatted; packet dumps are the receive-queue harness's and would only
// slow the others down.
inline FuzzSession& LoggingSession() {
    static FuzzSession session;
    session.SetLogCallback(&DiscardLine, nullptr, 0);
    return session;
}

// The input after its first (selector) byte, at most one packet's data, in a
// buffer of exactly its size so a one-byte over-read trips AddressSanitizer.
struct ExactAnswer {
    ExactAnswer(const uint8_t* data, size_t size)
        : length(std::min<size_t>(size > 0 ? size - 1 : 0, kvbp::kMaxDataLength)),
          bytes(new uint8_t[length ? length : 1]) {
        if (length) std::copy(data + 1, data + 1 + length, bytes.get());
    }
    const uint8_t* get() const { return bytes.get(); }

    size_t length;
    std::unique_ptr<uint8_t[]> bytes;
};

}  // namespace fuzzsession
