// The boot-loader commands of the byte protocol (enter, exit, query the mode)
// and the three reflash commands (begin, download a chunk, end).
#include "device/qrxj2534.h"
#include "wire/firmware_constants.h"

using namespace kvbp;

namespace {

// Sends a boot-loader command whose answer carries nothing the host reads:
// the member's sending line, the command, then its success line or
// "<member>() No response!".  The first line is the caller's, since it
// differs per member.
bool SendBootLoaderCommand(QRXJ2534Class& session, const char* member, uint16_t command, const uint8_t* data,
                           uint32_t dataLength, uint32_t timeoutMs, const char* successText) {
    // The member name goes into every log line, so all lines of one command carry the calling
    // method's name; GetByteProtocolCommandName turns the numeric command into readable text.
    session.LogMessage("%s() Sending %s command...", member, QRXJ2534Class::GetByteProtocolCommandName(command));
    // A null answer is the only failure here; the answer's payload is never read, so any reply at
    // all counts as success.
    if (!session.SendByteProtocolCommand(command, data, dataLength, kPacketTypeSequenced, timeoutMs)) {
        session.LogMessage("%s() No response!", member);
        return false;
    }
    session.LogMessage("%s() %s", member, successText);
    return true;
}

}  // namespace

bool QRXJ2534Class::EnterBootLoaderMode(uint8_t bootLoaderMode) {
    LogMessage("EnterBootLoaderMode() BootLoaderMode = 0x%02x", static_cast<uint32_t>(bootLoaderMode));
    // The requested mode travels as the single data byte; whether the device accepted that mode is
    // not read back here.
    return SendBootLoaderCommand(*this, "EnterBootLoaderMode", ENTER_BOOTLOADER_MODE, &bootLoaderMode, 1,
                                 kBootLoaderCommandTimeoutMs, "Successfully sent enter boot loader command!");
}

bool QRXJ2534Class::ExitBootLoaderMode() {
    LogMessage("ExitBootLoaderMode()");
    return SendBootLoaderCommand(*this, "ExitBootLoaderMode", EXIT_BOOTLOADER_MODE, nullptr, 0,
                                 kBootLoaderCommandTimeoutMs, "Successfully sent exit boot loader command!");
}

bool QRXJ2534Class::BeginFirmwareReflash() {
    LogMessage("BeginFirmwareReflash()");
    return SendBootLoaderCommand(*this, "BeginFirmwareReflash", BEGIN_FIRMWARE_REFLASH, nullptr, 0,
                                 kBootLoaderCommandTimeoutMs, "Successful!");
}

bool QRXJ2534Class::DownloadFirmwareFlashHex(const uint8_t* data, uint32_t dataLength) {
    LogMessage("DownloadFirmwareFlashHex()");
    // This is the only command in this file sent with kDownloadTimeoutMs; the others use
    // kBootLoaderCommandTimeoutMs. The chunk is passed through as given, with no splitting.
    return SendBootLoaderCommand(*this, "DownloadFirmwareFlashHex", DOWNLOAD_FIRMWARE_FLASH_HEX, data, dataLength,
                                 kDownloadTimeoutMs, "Successful!");
}

bool QRXJ2534Class::EndFirmwareReflash() {
    LogMessage("EndFirmwareReflash()");
    return SendBootLoaderCommand(*this, "EndFirmwareReflash", END_FIRMWARE_REFLASH, nullptr, 0,
                                 kBootLoaderCommandTimeoutMs, "Successful!");
}

bool QRXJ2534Class::GetBootLoaderMode(uint8_t* bootLoaderMode, uint8_t* majorVersion, uint8_t* minorVersion) {
    // Null output pointers are pointed at scratch bytes, so the code below can write all three
    // without checks.
    uint8_t ignored[3];
    if (!bootLoaderMode) bootLoaderMode = &ignored[0];
    if (!majorVersion) majorVersion = &ignored[1];
    if (!minorVersion) minorVersion = &ignored[2];
    *bootLoaderMode = *majorVersion = *minorVersion = 0;
    LogMessage("GetBootLoaderMode()");
    LogMessage("GetBootLoaderMode() Sending GET_BOOTLOADER_MODE command...");
    ByteProtocolPacket* answer =
        SendByteProtocolCommand(GET_BOOTLOADER_MODE, nullptr, 0, kPacketTypeSequenced, kBootLoaderCommandTimeoutMs);
    // The outputs were zeroed above, so on any failure each pointer the caller passed reads 0.
    if (!answer) {
        LogMessage("GetBootLoaderMode() No response!");
        return false;
    }
    const uint8_t* d = answer->Data.Data();
    const uint32_t n = answer->DataLength();
    // A boot loader must give its version; an application may leave it out.
    if (n < 1 || (kvfw::IsBootLoaderMode(d[0]) && n < kvfw::kBootLoaderModeAnswerSize)) {
        LogMessage("GetBootLoaderMode() Invalid response!");
        return false;
    }
    *bootLoaderMode = d[0];
    // An application that answers with only its mode byte (n = 1) passes the check above, gets
    // mode d[0] and keeps versions 0 and 0.
    if (n >= kvfw::kBootLoaderModeAnswerSize) {
        *majorVersion = d[1];
        *minorVersion = d[2];
    }
    LogMessage("GetBootLoaderMode() Successfully received the boot loader mode! BootLoaderMode = 0x%02x "
               "BootLoaderMajorVersion = %u BootLoaderMinorVersion = %u",
               static_cast<uint32_t>(*bootLoaderMode), static_cast<uint32_t>(*majorVersion),
               static_cast<uint32_t>(*minorVersion));
    return true;
}
