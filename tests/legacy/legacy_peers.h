// Peers for the legacy upload tests: a scripted boot loader on a pty (each
// request frame answered by a function of its bytes), the simulated
// KV301/KV302 on a pty, and ".ehx" files of the simulator's image layout.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "sim/legacy/sim_legacy_adapter.h"
#include "sim/sim_firmware_image.h"
#include "sim/sim_pty_link.h"
#include "tests/support/bytes.h"
#include "tests/support/scratch_dir.h"

// "55 55 03 ...": bytes as upper-case hexadecimal pairs.
inline std::string Hex(const Bytes& bytes)
{
    std::string s;
    char buf[4];
    for (uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

// Reads what the host writes; when a frame's end byte arrives (0x04 after
// the sync pair and not escaped), writes the responder's answer.
class ScriptedLegacyPeer {
public:
    using Responder = std::function<Bytes(const Bytes& request)>;

    ScriptedLegacyPeer(const std::string& link, Responder responder) : m_Responder(std::move(responder))
    {
        std::string error;
        EXPECT_TRUE(m_Pty.Open(link, error)) << error;
        m_Pty.Start([this](std::span<const uint8_t> bytes) { Received(bytes); });
    }
    ~ScriptedLegacyPeer() { m_Pty.Stop(); }

    void Write(const Bytes& bytes) { m_Pty.Write(bytes); }
    // Every request frame so far, as received.
    std::vector<Bytes> Requests()
    {
        std::lock_guard lock(m_Mutex);
        return m_Requests;
    }
    // Everything received so far.
    Bytes Received()
    {
        std::lock_guard lock(m_Mutex);
        return m_All;
    }
    const std::string& Link() const { return m_Pty.Link(); }

private:
    void Received(std::span<const uint8_t> bytes)
    {
        std::vector<Bytes> complete;
        {
            std::lock_guard lock(m_Mutex);
            for (uint8_t b : bytes) {
                m_All.push_back(b);
                if (m_Frame.empty() && b != 0x55) continue;
                m_Frame.push_back(b);
                if (m_Escaped) {
                    m_Escaped = false;
                } else if (b == 0x05) {
                    m_Escaped = true;
                } else if (b == 0x04 && m_Frame.size() > 2) {
                    m_Requests.push_back(m_Frame);
                    complete.push_back(m_Frame);
                    m_Frame.clear();
                }
            }
        }
        for (const Bytes& request : complete) {
            const Bytes reply = m_Responder(request);
            if (!reply.empty()) m_Pty.Write(reply);
        }
    }

    Responder m_Responder;
    kvsim::SimPtyLink m_Pty;
    std::mutex m_Mutex;
    Bytes m_Frame;
    bool m_Escaped = false;
    std::vector<Bytes> m_Requests;
    Bytes m_All;
};

// An ".ehx" file the simulated boot loader verifies: `imageSize` bytes of
// image after the 128-byte header.
inline Bytes LegacyEhx(uint32_t imageSize, uint32_t type = 0x00010000, const std::string& version = "2.0.7 (test)")
{
    const std::vector<uint8_t> image = kvsim::BuildSimFirmwareImage(type, version, imageSize);
    return kvsim::BuildEhxFile("KV301", type, version, image);
}

inline std::string WriteFile(const ScratchDir& dir, const std::string& name, const Bytes& bytes)
{
    const std::string path = (dir / name).string();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
}
