// Test doubles for the device session: a data port driven by a script (a
// "chat" of expected requests and their replies, or a responder function),
// a log collector, and packet builders for the device's side.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dataports/dataport.h"
#include "wire/byte_protocol_constants.h"
#include "wire/crc16.h"
#include "device/qrxj2534.h"
#include "tests/support/bytes.h"


inline std::string HexText(const Bytes& b) {
    std::string s;
    char buf[4];
    for (uint8_t v : b) {
        snprintf(buf, sizeof buf, "%02X ", v);
        s += buf;
    }
    return s;
}

inline Bytes U32Bytes(uint32_t v) {
    return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
            static_cast<uint8_t>(v)};
}


// A known-length packet as the device sends it.
inline Bytes MakePacket(uint16_t sequence, uint16_t command, const Bytes& data, uint8_t destination = 0x01,
                        uint8_t source = 0x02) {
    Bytes p = {0xA5, 0x5A};
    uint16_t length = static_cast<uint16_t>(data.size() + 14);
    p.push_back(static_cast<uint8_t>(length >> 8));
    p.push_back(static_cast<uint8_t>(length));
    p.push_back(static_cast<uint8_t>(sequence >> 8));
    p.push_back(static_cast<uint8_t>(sequence));
    p.push_back(0);
    p.push_back(0);
    p.push_back(source);
    p.push_back(destination);
    p.push_back(static_cast<uint8_t>(command >> 8));
    p.push_back(static_cast<uint8_t>(command));
    p.insert(p.end(), data.begin(), data.end());
    uint16_t crc = CalculateCrc16(p.data(), p.size());
    p.push_back(static_cast<uint8_t>(crc >> 8));
    p.push_back(static_cast<uint8_t>(crc));
    return p;
}

// The escaped unknown-length form: data bytes given already as transmitted.
inline Bytes MakeEscapedPacket(uint16_t sequence, uint16_t command, const Bytes& transmittedData) {
    Bytes p = {0xA5, 0x5A, 0x00, 0x00, static_cast<uint8_t>(sequence >> 8), static_cast<uint8_t>(sequence), 0, 0,
               0x02, 0x01, static_cast<uint8_t>(command >> 8), static_cast<uint8_t>(command)};
    p.insert(p.end(), transmittedData.begin(), transmittedData.end());
    uint16_t crc = CalculateCrc16(p.data(), p.size());
    p.push_back(static_cast<uint8_t>(crc >> 8));
    p.push_back(static_cast<uint8_t>(crc));
    return p;
}

struct RequestView {
    uint16_t sequence = 0;
    uint16_t command = 0;
    Bytes data;
};

inline RequestView ParseRequest(const uint8_t* p, uint32_t n) {
    RequestView r;
    if (n < 14) return r;
    r.sequence = static_cast<uint16_t>((p[4] << 8) | p[5]);
    r.command = static_cast<uint16_t>((p[10] << 8) | p[11]);
    r.data.assign(p + 12, p + n - 2);
    return r;
}

class ScriptedPort : public PDataPort {
public:
    struct ChatStep {
        Bytes request;  // expected bytes; empty accepts any write
        Bytes reply;    // queued for reading once the request is written
        bool failWrite = false;
        uint32_t replyDelayMs = 0;
    };

    std::deque<ChatStep> chat;
    // Used once the chat is empty: answers a written request.
    std::function<void(ScriptedPort&, const RequestView&)> responder;
    std::vector<Bytes> written;
    int flushes = 0;
    int failedWrites = 0;
    PString identifier = "tcp://127.0.0.1:1302";
    // The peer goes the moment its queued bytes have been handed over, as a
    // USB reader thread can note an unplug before the session reads what it
    // had already received.
    bool lostOnceDelivered = false;

    ScriptedPort() : PDataPort(0) {}
    ~ScriptedPort() override = default;

    // Queues bytes for the host, readable after delayMs.
    void Deliver(const Bytes& bytes, uint32_t delayMs = 0) {
        Pending item{std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs), bytes};
        auto it = m_Pending.begin();
        while (it != m_Pending.end() && it->due <= item.due) ++it;
        m_Pending.insert(it, std::move(item));
    }

    int GetPortType() const override { return PDATAPORT_TYPE_TCP; }
    const PChar* GetPortName() const override { return u"TEST"; }
    void GetIdentifier(PString& out) const override { out = identifier; }
    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override {
        uint32_t n = 0;
        return Read(out, 1, &n, timeoutMs) && n == 1;
    }
    bool WriteByte(uint8_t value) override { return Write(&value, 1); }
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) override {
        *received = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            auto now = std::chrono::steady_clock::now();
            if (!m_Pending.empty() && m_Pending.front().due <= now) {
                Bytes& b = m_Pending.front().bytes;
                uint32_t n = std::min<uint32_t>(maxLength, static_cast<uint32_t>(b.size()));
                std::copy(b.begin(), b.begin() + n, buffer);
                b.erase(b.begin(), b.begin() + n);
                if (b.empty()) m_Pending.pop_front();
                *received = n;
                if (lostOnceDelivered && m_Pending.empty()) NotePeerLost();
                return true;
            }
            if (IsPeerLost() || now >= deadline) return false;
            // A real port blocks until data or the time-out: do the same.
            auto wake = deadline;
            if (!m_Pending.empty() && m_Pending.front().due < wake) wake = m_Pending.front().due;
            std::this_thread::sleep_until(wake);
        }
    }
    bool Write(const uint8_t* data, uint32_t length) override {
        if (IsPeerLost()) return false;
        if (!chat.empty()) {
            ChatStep step = chat.front();
            chat.pop_front();
            if (step.failWrite) {
                ++failedWrites;
                return false;
            }
            Bytes bytes(data, data + length);
            written.push_back(bytes);
            if (!step.request.empty()) {
                EXPECT_EQ(HexText(step.request), HexText(bytes));
            }
            if (!step.reply.empty()) Deliver(step.reply, step.replyDelayMs);
            return true;
        }
        written.emplace_back(data, data + length);
        if (responder) responder(*this, ParseRequest(data, length));
        return true;
    }
    bool Flush() override {
        ++flushes;
        return true;
    }
    bool ClosePort() override { return true; }

private:
    struct Pending {
        std::chrono::steady_clock::time_point due;
        Bytes bytes;
    };
    std::deque<Pending> m_Pending;
};

// Collects the session log as UTF-8 lines.
struct LogCollector {
    std::vector<std::string> lines;
    static void Sink(void* context, const PChar* line) {
        static_cast<LogCollector*>(context)->lines.push_back(WideToUtf8(line).str());
    }
    bool Has(const std::string& line) const {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    int Count(const std::string& line) const {
        int n = 0;
        for (const std::string& l : lines)
            if (l == line) ++n;
        return n;
    }
    std::string All() const {
        std::string s;
        for (const std::string& l : lines) s += l + "\n";
        return s;
    }
};

// A session with its protocol state reachable for tests.
class TestSession : public QRXJ2534Class {
public:
    using QRXJ2534Class::IsValidErrorStatusResponsePendingPacket;
    using QRXJ2534Class::m_ProtocolRevision;
    using QRXJ2534Class::m_SequenceCounter;
    using QRXJ2534Class::m_TimeOfLastDataMs;
    LogCollector log;

    TestSession() { SetLogCallback(&LogCollector::Sink, &log, 0); }

    // Attaches a scripted port and returns it (owned by the session).
    ScriptedPort* Attach() {
        auto port = std::make_unique<ScriptedPort>();
        ScriptedPort* raw = port.get();
        AttachDataPort(std::move(port));
        return raw;
    }
    void QueueBytes(const Bytes& bytes) {
        uint32_t written = 0;
        GetReceiveQueue().Write(bytes.data(), static_cast<uint32_t>(bytes.size()), &written);
        m_TimeOfLastDataMs = GetMonotonicMs();
    }
};
