// The library's calls as an application makes them, against the built-in
// simulated device, in a private temporary folder (so the driver settings
// and techlogs are never the real ones).  The exported functions are linked
// statically here; the C and Python tests load the shared library.
//
// The public header comes last: its constants are macros.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/driver_settings_folder.h"
// clang-format off
#include "include/kvj2534/j2534.h"
// clang-format on

inline constexpr const char* kSimulatedVin = "1KVHW23E5N0000001";
inline constexpr unsigned long kObdBaud = 500000;

inline std::string LastError() {
    char text[KVJ2534_TEXT_SIZE];
    PassThruGetLastError(text);
    return text;
}

// A message for CAN identifier `id`, its payload after the four id bytes.
inline PASSTHRU_MSG CanMessage(unsigned long protocol, unsigned long id, std::vector<unsigned char> payload = {},
                               unsigned long txFlags = ISO15765_FRAME_PAD) {
    PASSTHRU_MSG m;
    std::memset(&m, 0, sizeof m);
    m.ProtocolID = protocol;
    m.TxFlags = txFlags;
    for (int i = 0; i < 4; ++i) m.Data[i] = static_cast<unsigned char>(id >> (24 - 8 * i));
    if (!payload.empty()) std::memcpy(m.Data + 4, payload.data(), payload.size());
    m.DataSize = 4 + payload.size();
    return m;
}

#define EXPECT_J2534(call, expected) EXPECT_EQ((call), static_cast<long>(expected)) << LastError()
#define ASSERT_J2534(call, expected) ASSERT_EQ((call), static_cast<long>(expected)) << LastError()

class J2534ApiTest : public ::testing::Test, protected DriverSettingsFolder {
protected:
    void TearDown() override {
        for (unsigned long device : m_Open) PassThruClose(device);
    }

    // Opens and remembers the device, so a failing test still closes it.
    unsigned long OpenDevice(const char* name = "simulate") {
        unsigned long device = 0;
        EXPECT_J2534(PassThruOpen(const_cast<char*>(name), &device), STATUS_NOERROR);
        if (device) m_Open.push_back(device);
        return device;
    }

    unsigned long ConnectIso15765(unsigned long device, unsigned long protocol = ISO15765) {
        unsigned long channel = 0;
        EXPECT_J2534(PassThruConnect(device, protocol, 0, kObdBaud, &channel), STATUS_NOERROR);
        return channel;
    }

    // A flow-control filter for the ECU answering on `response` to `request`.
    unsigned long FlowControlFilter(unsigned long channel, unsigned long response, unsigned long request,
                                    unsigned long protocol = ISO15765) {
        PASSTHRU_MSG mask = CanMessage(protocol, 0xFFFFFFFF);
        PASSTHRU_MSG pattern = CanMessage(protocol, response);
        PASSTHRU_MSG flow = CanMessage(protocol, request);
        unsigned long filter = 0;
        EXPECT_J2534(PassThruStartMsgFilter(channel, FLOW_CONTROL_FILTER, &mask, &pattern, &flow, &filter),
                     STATUS_NOERROR);
        return filter;
    }

    // Asks 7E0 for the VIN; its text, or "" when no answer came in time.
    std::string RequestVin(unsigned long channel, unsigned long protocol = ISO15765) {
        PASSTHRU_MSG request = CanMessage(protocol, 0x7E0, {0x09, 0x02});
        unsigned long count = 1;
        if (PassThruWriteMsgs(channel, &request, &count, 1000) != STATUS_NOERROR) return "";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline) {
            PASSTHRU_MSG msg;
            count = 1;
            const long status = PassThruReadMsgs(channel, &msg, &count, 500);
            if (status != STATUS_NOERROR && status != ERR_TIMEOUT) return "";
            if (count == 1 && !(msg.RxStatus & (TX_MSG_TYPE | ISO15765_FIRST_FRAME)) && msg.DataSize > 7 &&
                msg.Data[4] == 0x49 && msg.Data[5] == 0x02) {
                EXPECT_EQ(msg.ProtocolID, protocol);
                return std::string(reinterpret_cast<const char*>(msg.Data) + 7, msg.DataSize - 7);
            }
        }
        return "";
    }

    // Every message until `quietMs` pass without one.
    std::vector<PASSTHRU_MSG> Drain(unsigned long channel, unsigned long quietMs = 300) {
        std::vector<PASSTHRU_MSG> all;
        for (;;) {
            std::vector<PASSTHRU_MSG> batch(16);
            unsigned long count = batch.size();
            PassThruReadMsgs(channel, batch.data(), &count, quietMs);
            if (count == 0) return all;
            all.insert(all.end(), batch.begin(), batch.begin() + count);
        }
    }

    std::vector<unsigned long> m_Open;
};
