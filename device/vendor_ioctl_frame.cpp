// The frame every vendor IOCTL handler follows: its argument line, the open
// and target checks, the null pointers, one PASS_THRU_IOCTL command (target,
// IOCTL identifier, request data) and the status of its answer.  Every line
// begins with the handler's name.  The fleet-logger handlers use it too.
#include "device/qrxj2534.h"

using namespace kvbp;
using namespace j2534;

// The "call() " prefix makes every failure line begin with the handler's name. The status
// FailJ2534Call returns is passed back, so a handler can return this call directly.
Status QRXJ2534Class::FailVendorIoctl(const char* call, const char* line, Status status, const char* description) {
    return FailJ2534Call(call, PString::Printf("%s() %s", call, line), status, description);
}

// Checks run in a fixed order and the first failure returns. The argument line is logged before
// any check, so rejected calls are recorded too. requiredPointers is a bit mask: kVendorNeedsInput
// | kVendorNeedsOutput tests both pointers, while 0 tests neither.
Status QRXJ2534Class::BeginVendorIoctl(const char* call, VendorIoctlTarget target, uint32_t requiredPointers,
                                       uint32_t channelID, uint32_t ioctlID, const void* pInput,
                                       const void* pOutput) {
    LogMessage("%s() ChannelID = 0x%08x IoctlID = 0x%02X pInput = 0x%08x pOutput = 0x%08x", call, channelID, ioctlID,
               qrx::PointerValue(pInput), qrx::PointerValue(pOutput));
    if (!m_DeviceOpen) return FailVendorIoctl(call, "Device is not open!", ERR_INVALID_DEVICE_ID, "Device is not open.");
    // A Device target must name the open device's ID; any other target must name a connected
    // channel.
    if (target == VendorIoctlTarget::Device) {
        if (channelID != m_DeviceID)
            return FailVendorIoctl(call, "Device ID mismatch!", ERR_INVALID_DEVICE_ID, "Device ID mismatch.");
    } else if (!IsChannelConnected(channelID)) {
        return FailVendorIoctl(call, "Channel is not a connected channel id!", ERR_INVALID_CHANNEL_ID,
                               "Channel is not a connected channel id.");
    }
    if ((requiredPointers & kVendorNeedsInput) && !pInput)
        return FailVendorIoctl(call, "pInput is NULL!", ERR_NULL_PARAMETER, "NULL parameter passed to API.");
    if ((requiredPointers & kVendorNeedsOutput) && !pOutput)
        return FailVendorIoctl(call, "pOutput is NULL!", ERR_NULL_PARAMETER, "NULL parameter passed to API.");
    return STATUS_NOERROR;
}

ByteProtocolPacket* QRXJ2534Class::SendVendorIoctl(const char* call, uint32_t channelID, uint32_t ioctlID,
                                                   std::initializer_list<VendorRequestPiece> request, Status* status,
                                                   uint32_t responseTimeoutMs) {
    LogMessage("%s() Sending PASS_THRU_IOCTL command...", call);
    // The scratch buffer is shared by all vendor requests. It is opened on first use and cleared
    // every time, so bytes of an earlier request never precede this one.
    PFileMemoryBuffer& buffer = m_RequestBuffers[kVendorScratchBuffer];
    if ((!buffer.IsOpen() && buffer.OpenFifo() != PFILE_OK) || buffer.Clear() != PFILE_OK) {
        *status = FailVendorIoctl(call, "Failed to open request data buffer!", ERR_FAILED,
                                  "Failed to open request data buffer.");
        return nullptr;
    }
    // The request starts with an eight-byte header, the channel ID and then the IOCTL ID, each
    // written by PutU32, followed by the pieces in list order.
    uint8_t header[8];
    qrx::PutU32(header, channelID);
    qrx::PutU32(header + 4, ioctlID);
    // A zero-length piece counts as written without calling Write, and a short write counts as a
    // failure.
    auto append = [&](const void* data, uint32_t length) {
        uint32_t written = 0;
        return length == 0 || (buffer.Write(data, length, &written) == PFILE_OK && written == length);
    };
    bool ok = append(header, sizeof header);
    // Because of the && short-circuit, no further pieces are written once one write fails.
    for (const VendorRequestPiece& piece : request) ok = ok && append(piece.data, piece.length);
    if (!ok) {
        *status = FailVendorIoctl(call, "Failed writing to memory buffer!", ERR_FAILED,
                                  "Failed writing to memory buffer.");
        return nullptr;
    }
    return SendJ2534Command(call, PASS_THRU_IOCTL, buffer.GetBuffer(), buffer.GetQueuedSize(), responseTimeoutMs, 4,
                            status);
}

// Maps each decoder result to a status: Ok succeeds, the revision and size cases get their own
// messages, and Invalid falls through to FailInvalidResponse.
Status QRXJ2534Class::CheckVendorAnswer(const char* call, VendorAnswerResult result) {
    switch (result) {
    case VendorAnswerResult::Ok:
        return STATUS_NOERROR;
    case VendorAnswerResult::UnsupportedRevision:
        return FailVendorIoctl(call, "Unsupported struct revision!", ERR_FAILED,
                               "Unsupported response (struct revision) from device.");
    case VendorAnswerResult::ItemTooLarge:
        return FailVendorIoctl(call, "Data item size is larger than supported data item buffer size!",
                               ERR_NOT_SUPPORTED, "Returned data item size too large.");
    case VendorAnswerResult::Invalid:
        break;
    }
    return FailInvalidResponse(call);
}

// Sends the request, decodes the answer into structure and logs its field lines. A null decode
// accepts the answer without reading its data, and a null lines yields a success with no field
// lines. A send failure returns the status SendVendorIoctl set.
Status QRXJ2534Class::ExchangeVendorIoctl(const char* call, uint32_t channelID, uint32_t ioctlID,
                                          std::initializer_list<VendorRequestPiece> request, void* structure,
                                          VendorDecodeFn decode, VendorLinesFn lines, uint32_t responseTimeoutMs) {
    Status status = STATUS_NOERROR;
    ByteProtocolPacket* answer = SendVendorIoctl(call, channelID, ioctlID, request, &status, responseTimeoutMs);
    if (!answer) return status;
    if (decode) {
        status = CheckVendorAnswer(call, decode(answer->Data.Data(), answer->DataLength(), structure));
        if (status != STATUS_NOERROR) return status;
    }
    return SucceedVendorIoctl(call, ioctlID, [&] { return lines ? lines(structure) : std::vector<PString>(); });
}
