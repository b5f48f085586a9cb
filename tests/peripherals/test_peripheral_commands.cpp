// The peripheral commands against a scripted device, byte for byte:
// SEND_PERIPHERAL_COMMAND and its dump, the Bluetooth peripheral's four
// commands with their answer checks, and the calibration reads.
#include <gtest/gtest.h>

#include "tests/peripherals/peripheral_peers.h"

namespace {

using peers::PeripheralDevice;

// The request data at 596 begins with this id's four bytes, 00 01 10 01.
constexpr uint32_t kPeripheral = kvperiph::kBluetoothPeripheralId;

struct DeviceFixture : ::testing::Test {
    // Attaching the PeripheralDevice lets tests either use its answers or replace port->responder
    // with a scripted one.
    void SetUp() override {
        port = session.Attach();
        device.Attach(*port);
    }
    // The data of every SEND_PERIPHERAL_COMMAND request, as hex.
    std::vector<std::string> RequestData() const {
        std::vector<std::string> out;
        for (const RequestView& r : device.requests) out.push_back(HexText(r.data));
        return out;
    }

    TestSession session;
    ScriptedPort* port = nullptr;
    PeripheralDevice device;
};

using PeripheralCommand = DeviceFixture;

TEST_F(PeripheralCommand, RequestLayoutAndAnAnswerWithoutOutput) {
    // The responder is replaced next anyway, so this device sees no traffic. The answer is a bare
    // status of 0x42 with no output after it.
    device.other = nullptr;
    port->responder = [](ScriptedPort& p, const RequestView& r) {
        p.Deliver(MakePacket(r.sequence, r.command, U32Bytes(0x00000042)));
    };
    const uint8_t data[] = {0x01, 0x02, 0xFF};
    uint32_t status = 0;
    // Output starts non-empty so the test can show the call clears it when the answer has no
    // output bytes.
    PByteArray output = {9, 9};
    ASSERT_TRUE(session.Peripheral_SendCommand(0x00011001, 0x12345678, data, sizeof data, status, output, 1500))
        << session.log.All();
    ASSERT_EQ(port->written.size(), 1u);
    const RequestView request = ParseRequest(port->written[0].data(), static_cast<uint32_t>(port->written[0].size()));
    EXPECT_EQ(request.command, kvbp::SEND_PERIPHERAL_COMMAND);
    // The layout is peripheral id, then command id, both big-endian, then the caller's bytes.
    // HexText ends every byte with a space.
    EXPECT_EQ(HexText(request.data), "00 01 10 01 12 34 56 78 01 02 FF ");
    EXPECT_EQ(status, 0x42u);
    EXPECT_TRUE(output.IsEmpty());
    for (const char* line : {"Peripheral_SendCommand() PeripheralID: 0x00011001 CommandID: 0x12345678 CommandTimeout: 1500",
                             "\tPeripheral_SendCommand() Resulted in StatusCode: 0x00000042 ResponseDataCount: 0",
                             "\tPeripheral_SendCommand() Output data hex:   ",
                             "\tPeripheral_SendCommand() Output data ASCII: ",
                             "\tPeripheral_SendCommand() Successfully sent peripheral command!"})
        EXPECT_TRUE(session.log.Has(line)) << line << "\n" << session.log.All();
}

TEST_F(PeripheralCommand, DumpsTheOutputAndRefusesShortAnswers) {
    // Status 7 followed by five output bytes. In the ASCII dump 0x00 and 0x7F print as '.', while
    // the space stays as it is.
    Bytes answer = Concat({U32Bytes(7), {'O', 'K', 0x00, 0x7F, 0x20}});
    port->responder = [&answer](ScriptedPort& p, const RequestView& r) { p.Deliver(MakePacket(r.sequence, r.command, answer)); };
    uint32_t status = 0;
    PByteArray output;
    ASSERT_TRUE(session.Peripheral_SendCommand(kPeripheral, 9, nullptr, 0, status, output, 500));
    EXPECT_EQ(status, 7u);
    EXPECT_EQ(output.Count(), 5u);
    EXPECT_TRUE(session.log.Has("\tPeripheral_SendCommand() Output data hex:   4F 4B 00 7F 20 ")) << session.log.All();
    EXPECT_TRUE(session.log.Has("\tPeripheral_SendCommand() Output data ASCII: OK.. ")) << session.log.All();

    // The responder holds answer by reference, so this three-byte answer, too short for a status,
    // is what the next call receives.
    answer = {0, 0, 0};
    EXPECT_FALSE(session.Peripheral_SendCommand(kPeripheral, 9, nullptr, 0, status, output, 500));
    EXPECT_TRUE(session.log.Has("\tPeripheral_SendCommand() Invalid response data length!"));
}

TEST_F(PeripheralCommand, SetBtTaskStateJudgesStatusAndOutput) {
    struct Case {
        uint32_t status;
        Bytes output;
        // A task state call succeeds only on status 0 with no output. One stray output byte fails
        // it, and so does status 1.
        bool ok;
    } cases[] = {{0, {}, true}, {0, {0x00}, false}, {1, {}, false}};
    for (const Case& c : cases) {
        // kBtTaskSuspend is not kBtTaskRun, so the device answers with suspendStatus.
        device.suspendStatus = c.status;
        device.taskOutput = c.output;
        session.log.lines.clear();
        EXPECT_EQ(session.Peripheral_Bluetooth_SetBtTaskState(kPeripheral, kvperiph::kBtTaskSuspend), c.ok);
        EXPECT_EQ(session.log.Has("\tPeripheral_Bluetooth_SetBtTaskState() Invalid response or command failed!"), !c.ok)
            << session.log.All();
    }
    EXPECT_EQ(RequestData().back(), "00 01 10 01 00 00 00 03 00 00 00 02 ");
    EXPECT_TRUE(session.log.Has("\tPeripheral_Bluetooth_SetBtTaskState() Setting Bluetooth task state to: 0x00000002"));
}

TEST_F(PeripheralCommand, DirectWriteFollowsPartialWrites) {
    const Bytes data = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    // The device takes 3 of the 10 bytes on the first write, then all 7 that remain on the second.
    device.writeLimits = {3, 7};
    ASSERT_TRUE(session.Peripheral_Bluetooth_DirectWriteTxData(kPeripheral, data.data(), 10, 400)) << session.log.All();
    // Two commands: the second carries the last seven bytes; each the Timeout first.
    EXPECT_EQ(RequestData(), (std::vector<std::string>{
                                 "00 01 10 01 00 00 00 04 00 00 01 90 00 01 02 03 04 05 06 07 08 09 ",
                                 "00 01 10 01 00 00 00 04 00 00 01 90 03 04 05 06 07 08 09 "}));
    EXPECT_TRUE(session.log.Has("\tPeripheral_Bluetooth_DirectWriteTxData() Attempting to write 7 bytes..."));
    EXPECT_TRUE(session.log.Has("Peripheral_SendCommand() PeripheralID: 0x00011001 CommandID: 0x00000004 CommandTimeout: 2400"));
    EXPECT_TRUE(session.log.Has("\tPeripheral_Bluetooth_DirectWriteTxData() Success!"));

    // Nothing to write: nothing sent.
    device.requests.clear();
    // Zero bytes returns true without sending any request.
    EXPECT_TRUE(session.Peripheral_Bluetooth_DirectWriteTxData(kPeripheral, nullptr, 0, 400));
    EXPECT_TRUE(device.requests.empty());
}

TEST_F(PeripheralCommand, DirectWriteRefusesCountsBeyondTheRemainder) {
    struct Case {
        Bytes output;
    } cases[] = {{U32Bytes(11)}, {{0, 0, 1}}, {{}}};
    const Bytes data(10, 0xAB);
    for (const Case& c : cases) {
        port->responder = [&c](ScriptedPort& p, const RequestView& r) {
            p.Deliver(MakePacket(r.sequence, r.command, Concat({U32Bytes(0), c.output})));
        };
        session.log.lines.clear();
        EXPECT_FALSE(session.Peripheral_Bluetooth_DirectWriteTxData(kPeripheral, data.data(), 10, 0));
        EXPECT_TRUE(session.log.Has("\tPeripheral_Bluetooth_DirectWriteTxData() Invalid response or command failed!"))
            << session.log.All();
    }
}

TEST_F(PeripheralCommand, DirectWriteTimeOutsSaturate) {
    // Timeout + 2000 would wrap to 1999 ms; the answer wait stays at the top.
    const uint8_t byte = 0x55;
    ASSERT_TRUE(session.Peripheral_Bluetooth_DirectWriteTxData(kPeripheral, &byte, 1, 0xFFFFFFFFu));
    EXPECT_TRUE(session.log.Has(
        "Peripheral_SendCommand() PeripheralID: 0x00011001 CommandID: 0x00000004 CommandTimeout: 4294967295"))
        << session.log.All();
}

// Output after the status is a four-byte count followed by that many bytes. The count must be
// non-zero, match the bytes and fit the buffer.
TEST_F(PeripheralCommand, DirectReadChecksTheCountAgainstBytesAndBuffer) {
    struct Case {
        const char* what;
        Bytes output;
        uint32_t dataSize;
        bool ok;
    } cases[] = {
        {"three bytes", Concat({U32Bytes(3), {0x01, 0xA2, 0xFF}}), 32, true},
        {"count 0", U32Bytes(0), 32, false},
        {"count 5 with 6 bytes", Concat({U32Bytes(5), Bytes(6, 1)}), 32, false},
        {"count beyond the buffer", Concat({U32Bytes(5), Bytes(5, 1)}), 4, false},
        {"count without bytes", U32Bytes(5), 32, false},
        {"short count", {0, 0}, 32, false},
    };
    for (const Case& c : cases) {
        port->responder = [&c](ScriptedPort& p, const RequestView& r) {
            p.Deliver(MakePacket(r.sequence, r.command, Concat({U32Bytes(0), c.output})));
        };
        session.log.lines.clear();
        std::vector<uint8_t> buffer(c.dataSize, 0xEE);
        uint32_t bytesRead = 77;
        EXPECT_EQ(session.Peripheral_Bluetooth_DirectReadRxDataBuffer(kPeripheral, buffer.data(), c.dataSize, bytesRead,
                                                                     0, 500),
                  c.ok)
            << c.what;
        if (c.ok) {
            EXPECT_EQ(bytesRead, 3u);
            // Only the three bytes read are copied, so the fourth byte keeps its 0xEE fill.
            EXPECT_EQ(HexText(Bytes(buffer.begin(), buffer.begin() + 4)), "01 A2 FF EE ");
            EXPECT_TRUE(session.log.Has("\tPeripheral_Bluetooth_DirectReadRxDataBuffer() Success! BytesRead: 3"));
        } else {
            // On failure bytesRead keeps its earlier 77.
            EXPECT_EQ(bytesRead, 77u) << c.what;
            EXPECT_TRUE(session.log.Has(
                "\tPeripheral_Bluetooth_DirectReadRxDataBuffer() Invalid output data or no data available!"))
                << c.what;
        }
    }
    ASSERT_FALSE(port->written.empty());
    const RequestView last = ParseRequest(port->written.back().data(), static_cast<uint32_t>(port->written.back().size()));
    // The read request is id, command 5, then the buffer size (0x20 = 32 in the last case) and the
    // fifth argument 0.
    EXPECT_EQ(HexText(last.data), "00 01 10 01 00 00 00 05 00 00 00 20 00 00 00 00 ");
}

TEST_F(PeripheralCommand, FlushJudgesItsAnswerAndSkipsADirectPort) {
    // The default device answers a flush with status 0 and a zero count. Five extra zero bytes
    // make the answer invalid.
    EXPECT_TRUE(session.Peripheral_Bluetooth_FlushRxDataBuffers(kPeripheral));
    EXPECT_TRUE(session.log.Has("Peripheral_Bluetooth_FlushRxDataBuffers() Success!"));
    port->responder = [](ScriptedPort& p, const RequestView& r) {
        p.Deliver(MakePacket(r.sequence, r.command, Concat({U32Bytes(0), Bytes(5, 0)})));
    };
    EXPECT_FALSE(session.Peripheral_Bluetooth_FlushRxDataBuffers(kPeripheral));
    EXPECT_TRUE(session.log.Has("Peripheral_Bluetooth_FlushRxDataBuffers() Invalid response or command failed!"));

    peers::KvpioPeerPort direct;
    session.m_DirectPeripheralPort = &direct;
    session.log.lines.clear();
    const size_t written = port->written.size();
    // With a direct port set, flush succeeds without writing to either port and without logging
    // anything.
    EXPECT_TRUE(session.Peripheral_Bluetooth_FlushRxDataBuffers(kPeripheral));
    EXPECT_EQ(port->written.size(), written);
    EXPECT_TRUE(direct.commands.empty());
    EXPECT_TRUE(session.log.lines.empty()) << session.log.All();
    session.m_DirectPeripheralPort = nullptr;
}

// ---- READ_CALIBRATION_DATA ----------------------------------------------

using Calibration = DeviceFixture;

// The answer echoes the request data, then appends one big-endian value per count. 0xFFFFEC78 read
// as int32 is -5000.
Bytes CalibrationAnswer(const RequestView& r, size_t values) {
    Bytes answer = r.data;
    for (size_t i = 0; i < values; ++i) answer = Concat({answer, U32Bytes(0xFFFFEC78u + static_cast<uint32_t>(i))});
    return answer;
}

TEST_F(Calibration, ReadsOneOrTwoValuesAfterTheEchoedRequest) {
    device.other = [](const RequestView& r) { return CalibrationAnswer(r, 2); };
    uint32_t v1 = 0, v2 = 0;
    ASSERT_TRUE(session.Calibration_AnalogSignal_ReadData(0, 4, 5, &v1, &v2)) << session.log.All();
    const RequestView request = ParseRequest(port->written[0].data(), static_cast<uint32_t>(port->written[0].size()));
    EXPECT_EQ(request.command, kvbp::READ_CALIBRATION_DATA);
    // Channel 0, signal 4 and type 5 appear as the last three fields.
    EXPECT_EQ(HexText(request.data), "00 00 00 02 00 00 00 00 00 00 00 04 00 00 00 05 ");
    EXPECT_EQ(v1, 0xFFFFEC78u);
    EXPECT_EQ(v2, 0xFFFFEC79u);

    int32_t reading = 0;
    ASSERT_TRUE(session.Calibration_AnalogSignal_GetReadingCalibratedHardwareAndSoftware(0, 1, &reading));
    EXPECT_EQ(reading, -5000);
    EXPECT_TRUE(session.log.Has("Calibration_AnalogSignal_ReadData() No AnalogDataValue2 reported."));
    EXPECT_TRUE(session.log.Has(
        "Calibration_AnalogSignal_GetReadingCalibratedHardwareAndSoftware() Reading (calibrated hardware & software) = "
        "-5000 (0xFFFFEC78)"))
        << session.log.All();
}

TEST_F(Calibration, RefusesShortAnswersWrongEchoesAndUnknownTypes) {
    struct Case {
        uint32_t type;
        std::function<Bytes(const RequestView&)> answer;
        const char* line;
        bool sent;
    } cases[] = {
        {5, [](const RequestView& r) { return CalibrationAnswer(r, 1); },
         "Calibration_AnalogSignal_ReadData() Invalid response data length!", true},
        {3, [](const RequestView& r) { return Concat({r.data, {0x00, 0x00, 0x01}}); },
         "Calibration_AnalogSignal_ReadData() Invalid response data length!", true},
        {3,
         [](const RequestView& r) {
             // Flipping bit 0 of byte 11, the last byte of the echoed third field, breaks the echo
             // while the length stays right.
             Bytes a = CalibrationAnswer(r, 1);
             a[11] ^= 1;
             return a;
         },
         "Calibration_AnalogSignal_ReadData() Invalid response data type!", true},
        {0, nullptr, "Calibration_AnalogSignal_ReadData() Unknown analog data type!", false},
        {8, nullptr, "Calibration_AnalogSignal_ReadData() Unknown analog data type!", false},
    };
    for (const Case& c : cases) {
        device.other = c.answer;
        session.log.lines.clear();
        const size_t before = port->written.size();
        uint32_t v1 = 123;
        EXPECT_FALSE(session.Calibration_AnalogSignal_ReadData(0, 2, c.type, &v1, nullptr)) << c.line;
        EXPECT_EQ(port->written.size() > before, c.sent) << c.type;
        // A failed read leaves v1 at 123.
        EXPECT_EQ(v1, 123u);
        ASSERT_GE(session.log.lines.size(), 3u);
        // Every type here is one digit, so "0x0000000" plus that digit gives the logged
        // eight-digit hex.
        EXPECT_EQ(session.log.lines[0],
                  "Calibration_AnalogSignal_ReadData() Channel = 0 Signal = 2 AnalogDataType = 0x0000000" +
                      std::to_string(c.type));
        EXPECT_EQ(session.log.lines[1], "Calibration_AnalogSignal_ReadData() Sending READ_CALIBRATION_DATA command...");
        EXPECT_TRUE(session.log.Has(c.line)) << session.log.All();
    }
}

}  // namespace
