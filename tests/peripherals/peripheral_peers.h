// Scripted peers of the peripheral code, for exact bytes: a KVTP8 module
// played by a script, reached either through the device's Bluetooth
// peripheral (a ScriptedPort answering SEND_PERIPHERAL_COMMAND) or through a
// direct peripheral port speaking the KVPIO texts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/device/scripted_port.h"
#include "tests/support/kvtp8_frames.h"
#include "wire/peripheral_constants.h"

namespace peers {

inline bool IsRequest(const WireFrame& f) {
    return f.sequence != 0 && (f.sequence & 0x80) == 0 && f.command != 0xFE;
}

inline Bytes AnswerTo(const WireFrame& request, const Bytes& payload = {0x00}) {
    return MakeFrame(static_cast<uint8_t>(request.sequence | 0x80), request.command, payload);
}

// The module: frames from the host are collected, and the script says what
// goes back for each (the index counts the host's frames from 0).
struct ScriptedModule {
    using Script = std::function<std::vector<Bytes>(const WireFrame& frame, size_t index)>;
    static std::vector<Bytes> AnswerRequests(const WireFrame& frame, size_t) {
        if (IsRequest(frame)) return {AnswerTo(frame)};
        return {};
    }

    Script script = AnswerRequests;
    std::vector<WireFrame> received;
    Bytes pending;
    std::deque<uint8_t> toHost;
    // Bytes put in front of every KVPIORX / direct read once the host has
    // sent its first frame (a flood), when set.
    Bytes flood;

    void FromHost(const uint8_t* data, size_t n) {
        pending.insert(pending.end(), data, data + n);
        for (const WireFrame& frame : TakeFrames(pending)) {
            received.push_back(frame);
            for (const Bytes& out : script(frame, received.size() - 1)) toHost.insert(toHost.end(), out.begin(), out.end());
        }
    }
    size_t ToHost(uint8_t* out, size_t max) {
        if (!flood.empty() && !received.empty() && toHost.size() < max) toHost.insert(toHost.end(), flood.begin(), flood.end());
        size_t n = 0;
        for (; n < max && !toHost.empty(); ++n) {
            out[n] = toHost.front();
            toHost.pop_front();
        }
        return n;
    }
    std::vector<WireFrame> Requests() const {
        std::vector<WireFrame> requests;
        for (const WireFrame& f : received)
            if (IsRequest(f)) requests.push_back(f);
        return requests;
    }
};

// The device's side of SEND_PERIPHERAL_COMMAND (and anything else through
// `other`), with the module on the Bluetooth peripheral's serial line.
struct PeripheralDevice {
    ScriptedModule module;
    // Status of command 3 for BtTaskState 1 and 2, and its output.
    uint32_t runStatus = 0;
    uint32_t suspendStatus = 0;
    Bytes taskOutput;
    std::vector<uint32_t> taskStates;
    std::deque<uint32_t> writeLimits;
    std::vector<RequestView> requests;  // every SEND_PERIPHERAL_COMMAND
    std::function<Bytes(const RequestView&)> other;

    void Attach(ScriptedPort& port) {
        port.responder = [this](ScriptedPort& p, const RequestView& r) { p.Deliver(MakePacket(r.sequence, r.command, Answer(r))); };
    }

    Bytes Answer(const RequestView& r) {
        if (r.command != kvbp::SEND_PERIPHERAL_COMMAND) return other ? other(r) : Bytes{};
        requests.push_back(r);
        const uint32_t command = r.data.size() >= 8 ? qrx::GetU32(r.data.data() + 4) : 0;
        const uint8_t* d = r.data.data() + 8;
        const size_t n = r.data.size() >= 8 ? r.data.size() - 8 : 0;
        switch (command) {
            case kvperiph::kSetBtTaskState: {
                const uint32_t state = n >= 4 ? qrx::GetU32(d) : 0;
                taskStates.push_back(state);
                return Concat({U32Bytes(state == kvperiph::kBtTaskRun ? runStatus : suspendStatus), taskOutput});
            }
            case kvperiph::kDirectWriteTxData: {
                EXPECT_GE(n, 4u) << "a write without its Timeout";
                size_t count = n >= 4 ? n - 4 : 0;
                if (!writeLimits.empty()) {
                    count = std::min<size_t>(count, writeLimits.front());
                    writeLimits.pop_front();
                }
                module.FromHost(d + 4, count);
                return Concat({U32Bytes(0), U32Bytes(static_cast<uint32_t>(count))});
            }
            case kvperiph::kDirectReadRxDataBuffer: {
                EXPECT_GE(n, 8u) << "a read without its sizes";
                uint8_t bytes[1024];
                const size_t got = n >= 8 ? module.ToHost(bytes, std::min<size_t>(qrx::GetU32(d), sizeof bytes)) : 0;
                return Concat({U32Bytes(0), U32Bytes(static_cast<uint32_t>(got)), Bytes(bytes, bytes + got)});
            }
            case kvperiph::kFlushRxDataBuffers:
                module.toHost.clear();
                return Concat({U32Bytes(0), U32Bytes(0)});
            default:
                return U32Bytes(0xE001);
        }
    }
};

// A direct peripheral port: a KV30x adapter's KVPIO texts in front of the
// module.  Replies are ready as soon as the command is written.
class KvpioPeerPort : public PDataPort {
public:
    ScriptedModule module;
    std::vector<std::string> commands;  // every text written, without its "\r"
    std::string configureReply = "OK";
    // Replaces the whole KVPIORX reply when set.
    std::function<std::string()> receiveReply;
    bool failWrites = false;
    int failedWrites = 0;

    KvpioPeerPort() : PDataPort(0) {}
    int GetPortType() const override { return PDATAPORT_TYPE_RS232; }
    const PChar* GetPortName() const override { return u"KVPIO"; }
    void GetIdentifier(PString& out) const override { out = u"KVPIO"; }
    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override {
        uint32_t n = 0;
        return Read(out, 1, &n, timeoutMs) && n == 1;
    }
    bool WriteByte(uint8_t value) override { return Write(&value, 1); }
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) override {
        *received = 0;
        if (m_Replies.empty()) {
            // As a serial port does: nothing within the time-out.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return false;
        }
        while (*received < maxLength && !m_Replies.empty()) {
            buffer[(*received)++] = static_cast<uint8_t>(m_Replies.front());
            m_Replies.pop_front();
        }
        return true;
    }
    bool Write(const uint8_t* data, uint32_t length) override {
        if (failWrites) {
            ++failedWrites;
            return false;
        }
        for (uint32_t i = 0; i < length; ++i) {
            if (data[i] != '\r') {
                m_Line.push_back(static_cast<char>(data[i]));
                continue;
            }
            commands.push_back(m_Line);
            Handle(m_Line);
            m_Line.clear();
        }
        return true;
    }
    bool Flush() override { return true; }
    bool ClosePort() override { return true; }

private:
    void Reply(const std::string& command, const std::string& body) {
        const std::string text = command + "\r\n" + body + "\r\n>";
        m_Replies.insert(m_Replies.end(), text.begin(), text.end());
    }
    void Handle(const std::string& line) {
        const std::string tx = "KVPIOTX[p:1]";
        if (line == "KVPIORX[p:1]") {
            if (receiveReply) {
                const std::string text = receiveReply();
                m_Replies.insert(m_Replies.end(), text.begin(), text.end());
                return;
            }
            uint8_t bytes[32];
            const size_t n = module.ToHost(bytes, sizeof bytes);
            std::string body = n ? "" : "BUFFER EMPTY";
            char pair[4];
            for (size_t i = 0; i < n; ++i) {
                std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", bytes[i]);
                body += pair;
            }
            Reply(line, body);
        } else if (line.rfind(tx, 0) == 0) {
            Bytes bytes;
            for (size_t i = tx.size(); i + 1 < line.size(); i += 2)
                bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
            EXPECT_LE(bytes.size(), 8u) << line;
            module.FromHost(bytes.data(), bytes.size());
            Reply(line, "OK");
        } else if (line.rfind("KVPIOCFG[p:1]", 0) == 0) {
            Reply(line, configureReply);
        } else {
            Reply(line, "ERROR");
        }
    }

    std::string m_Line;
    std::deque<char> m_Replies;
};

}  // namespace peers
