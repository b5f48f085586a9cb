// The device's answers to the peripheral commands, as the session checks
// them: byte 0 picks the decoder and its argument, the rest is the answer's
// data (in an array of exactly its size).
//   0..63    SEND_PERIPHERAL_COMMAND answer (status code, output)
//   64..127  a direct read's output, into a buffer of exactly (byte 0 & 63) bytes
//   128..255 READ_CALIBRATION_DATA answer for type (byte 0 & 7); the request
//            compared against is the first 16 answer bytes, or zeros
// The decoders must stay inside the answer and the caller's buffer and never
// report more bytes than the buffer holds.
#include <cstdint>
#include <cstring>
#include <memory>

#include "device/qrxj2534.h"

namespace {

void DiscardLine(void*, const PChar*) {}

class AnswerSession : public QRXJ2534Class {
public:
    using QRXJ2534Class::DecodeCalibrationAnswer;
    using QRXJ2534Class::DecodeDirectReadOutput;
    using QRXJ2534Class::DecodePeripheralCommandAnswer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static AnswerSession session;
    session.SetLogCallback(&DiscardLine, nullptr, QRX_TRACE_DEFAULT);
    const uint8_t selector = data[0];
    ByteProtocolPacket answer;
    answer.Data = PByteArray(data + 1, size - 1);
    if (selector < 64) {
        uint32_t status = 0;
        PByteArray output;
        if (session.DecodePeripheralCommandAnswer(answer, status, output) && output.Count() + 4 != answer.DataLength())
            __builtin_trap();
    } else if (selector < 128) {
        const uint32_t capacity = selector & 63;
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
        uint32_t bytesRead = 0xFFFFFFFFu;
        const bool ok = session.DecodeDirectReadOutput(answer.Data, buffer.get(), capacity, bytesRead);
        if (ok ? (bytesRead == 0 || bytesRead > capacity) : bytesRead != 0xFFFFFFFFu) __builtin_trap();
    } else {
        const uint32_t type = selector & 7;
        uint8_t request[16] = {};
        if (answer.DataLength() >= sizeof request) std::memcpy(request, answer.Data.Data(), sizeof request);
        uint32_t value1 = 0, value2 = 0;
        session.DecodeCalibrationAnswer(answer, request, type == 0 ? 1 : type, &value1, &value2);
        session.DecodeCalibrationAnswer(answer, request, type == 0 ? 1 : type, nullptr, nullptr);
    }
    return 0;
}
