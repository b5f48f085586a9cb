// A data port with a device behind it that answers every command at once:
// DISCOVER, SYNCHRONIZE and PING as a device does, GET_BOOTLOADER_MODE with
// whatever the harness sets, anything else with empty data.  It keeps the
// data of each DOWNLOAD_FIRMWARE_FLASH_HEX.  For harnesses that drive device
// operations without waiting out a single time-out.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "dataports/dataport.h"
#include "wire/byte_protocol_constants.h"
#include "wire/crc16.h"

// Stands in for a device: each packet written produces at most one answer packet, which later
// reads return.
class FuzzAnsweringPort : public PDataPort {
public:
    FuzzAnsweringPort() : PDataPort(0) {}

    std::vector<uint8_t> modeAnswer = {0x01, 2, 3};
    // Not owned; each DOWNLOAD_FIRMWARE_FLASH_HEX appends its data here as one element, in the
    // order the packets arrive.
    std::vector<std::vector<uint8_t>>* downloads = nullptr;  // where chunks go; may be null

    int GetPortType() const override { return PDATAPORT_TYPE_TCP; }
    const PChar* GetPortName() const override { return u"FUZZ"; }
    void GetIdentifier(PString& out) const override { out = u"tcp://fuzz:1302"; }
    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override {
        uint32_t n = 0;
        return Read(out, 1, &n, timeoutMs) && n == 1;
    }
    bool WriteByte(uint8_t value) override { return Write(&value, 1); }
    // Returns only bytes already queued and never waits, so the time-out is ignored; an empty
    // queue fails at once, and a packet may be split over several reads.
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t) override {
        *received = 0;
        while (*received < maxLength && !m_Out.empty()) {
            buffer[(*received)++] = m_Out.front();
            m_Out.pop_front();
        }
        return *received > 0;
    }
    // Each call is taken as one whole packet, with big-endian sequence and command; one shorter
    // than the minimum gets no answer but still reports success.
    bool Write(const uint8_t* data, uint32_t length) override {
        if (length < kvbp::kMinPacketLength) return true;
        const uint16_t sequence = static_cast<uint16_t>((data[4] << 8) | data[5]);
        const uint16_t command = static_cast<uint16_t>((data[10] << 8) | data[11]);
        const uint8_t* in = data + kvbp::kHeaderSize;
        // The data length comes from the call's length minus the framing, not from the packet's
        // own length field.
        const size_t inLength = length - kvbp::kPacketOverhead;
        std::vector<uint8_t> answer;
        switch (command) {
            case kvbp::DISCOVER: answer = {0, 0, 0, 4, 0, 0, 0, 0x1F, 0, 0, 0x10, 0x01}; break;
            case kvbp::SYNCHRONIZE: answer = {0, 0, 0, 4}; break;
            case kvbp::PING: answer.assign(in, in + inLength); break;
            case kvbp::GET_BOOTLOADER_MODE: answer = modeAnswer; break;
            case kvbp::DOWNLOAD_FIRMWARE_FLASH_HEX:
                if (downloads) downloads->emplace_back(in, in + inLength);
                break;
            default: break;
        }
        // The answer echoes the request's sequence and command so the reader can match it;
        // commands with nothing to say, downloads included, still get an answer with empty data.
        Queue(sequence, command, answer);
        return true;
    }
    bool Flush() override { return true; }
    bool ClosePort() override { return true; }

private:
    // Frames the answer: start bytes, big-endian total length (data plus overhead), sequence, two
    // zero bytes, device then host address, command, data, then a big-endian CRC over all of
    // these.
    void Queue(uint16_t sequence, uint16_t command, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> p = {kvbp::kStartOfFrameByte0, kvbp::kStartOfFrameByte1};
        const size_t length = payload.size() + kvbp::kPacketOverhead;
        p.push_back(static_cast<uint8_t>(length >> 8));
        p.push_back(static_cast<uint8_t>(length));
        p.push_back(static_cast<uint8_t>(sequence >> 8));
        p.push_back(static_cast<uint8_t>(sequence));
        p.insert(p.end(), {0, 0, kvbp::kDeviceAddress, kvbp::kHostAddress});
        p.push_back(static_cast<uint8_t>(command >> 8));
        p.push_back(static_cast<uint8_t>(command));
        p.insert(p.end(), payload.begin(), payload.end());
        const uint16_t crc = CalculateCrc16(p.data(), static_cast<uint32_t>(p.size()));
        p.push_back(static_cast<uint8_t>(crc >> 8));
        p.push_back(static_cast<uint8_t>(crc));
        m_Out.insert(m_Out.end(), p.begin(), p.end());
    }

    // Unread answer bytes, packets back to back in request order.
    std::deque<uint8_t> m_Out;
};
