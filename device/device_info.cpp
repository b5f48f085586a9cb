// Making the link ready and reading the device's identity: SYNCHRONIZE,
// PING and READ_DEVICE_INFO.
#include <cstring>

#include "device/qrxj2534.h"

using namespace kvbp;

bool QRXJ2534Class::SynchronizeDevice() {
    LogMessage("SynchronizeDevice()");
    uint8_t request[kSynchronizeSize];
    // The host's protocol revision fills the request's first four bytes.
    qrx::PutU32(request, kHostProtocolRevision);
    ByteProtocolPacket* answer =
        SendByteProtocolCommand(SYNCHRONIZE, request, sizeof(request), kPacketTypeOutOfBand, kCommandTimeoutMs);
    if (!answer) {
        LogMessage("SynchronizeDevice() No response!");
        return false;
    }
    // Only the first four bytes are read below; anything past kSynchronizeSize is ignored.
    if (answer->DataLength() < kSynchronizeSize) {
        LogMessage("SynchronizeDevice() Response too short!");
        return false;
    }
    uint32_t revision = qrx::GetU32(answer->Data.Data());
    // A revision outside the range returns false before anything is stored, so the previous
    // revision and sequence counter stay as they were.
    if (revision < kMinProtocolRevision || revision > kMaxProtocolRevision) {
        LogMessage("SynchronizeDevice() Invalid protocol revision!");
        return false;
    }
    LogMessage("SynchronizeDevice() Synchronized with protocol revision %u!", revision);
    m_ProtocolRevision = revision;
    // The counter restarts at kFirstSequenceNumber only after a valid revision has been accepted.
    m_SequenceCounter = kFirstSequenceNumber;
    return true;
}

bool QRXJ2534Class::InternalPingDevice() {
    LogMessage("InternalPingDevice()");
    LogMessage("InternalPingDevice() Sending PING command...");
    ByteProtocolPacket* answer =
        SendByteProtocolCommand(PING, kPingPattern, sizeof(kPingPattern), kPacketTypeSequenced, kCommandTimeoutMs);
    if (!answer) {
        LogMessage("InternalPingDevice() No response!");
        return false;
    }
    // Length and content must both match, so an answer that holds the pattern plus extra bytes
    // still fails.
    if (answer->DataLength() != sizeof(kPingPattern) ||
        std::memcmp(answer->Data.Data(), kPingPattern, sizeof(kPingPattern)) != 0) {
        LogMessage("InternalPingDevice() Invalid response!");
        return false;
    }
    LogMessage("InternalPingDevice() Successful!");
    return true;
}

// The packet type is the caller's choice; CollectDeviceInformation passes sequenced.
bool QRXJ2534Class::ReadDeviceInfo_FirmwareVersion(PNarrowString& firmwareVersion, uint32_t packetType) {
    LogMessage("ReadDeviceInfo_FirmwareVersion()");
    LogMessage("ReadDeviceInfo_FirmwareVersion() Sending READ_DEVICE_INFO command...");
    uint8_t request[4];
    // The request is the four-byte info selector; a valid answer repeats it in its first four
    // bytes, which is checked below.
    qrx::PutU32(request, kDeviceInfoFirmwareVersion);
    ByteProtocolPacket* answer =
        SendByteProtocolCommand(READ_DEVICE_INFO, request, sizeof(request), packetType, kCommandTimeoutMs);
    if (!answer) {
        LogMessage("ReadDeviceInfo_FirmwareVersion() No response!");
        return false;
    }
    const uint8_t* d = answer->Data.Data();
    uint32_t n = answer->DataLength();
    // Exactly four bytes passes this check but leaves no text, and is then rejected as an empty
    // version.
    if (n < 4) {
        LogMessage("ReadDeviceInfo_FirmwareVersion() Invalid response data length!");
        return false;
    }
    if (qrx::GetU32(d) != kDeviceInfoFirmwareVersion) {
        LogMessage("ReadDeviceInfo_FirmwareVersion() Invalid response data type!");
        return false;
    }
    // All bytes after the selector are decoded as text. firmwareVersion is assigned only after the
    // emptiness check, so every failure leaves it as it was.
    PNarrowString version = qrx::GetFieldText(d + 4, n - 4);
    if (version.IsEmpty()) {
        LogMessage("ReadDeviceInfo_FirmwareVersion() Invalid firmware version string!");
        return false;
    }
    firmwareVersion = version;
    LogMessage("ReadDeviceInfo_FirmwareVersion() Successfully read device info!");
    LogMessage("ReadDeviceInfo_FirmwareVersion() FirmwareVersion = %s", Latin1ToWide(firmwareVersion.view()));
    return true;
}

bool QRXJ2534Class::ReadDeviceInfo_ProductInfo(PNarrowString& manufacturerName, PNarrowString& productName,
                                               PNarrowString& modelNumber, PNarrowString& serialNumber,
                                               PNarrowString& hardwareId, uint32_t& deviceType) {
    LogMessage("ReadDeviceInfo_ProductInfo()");
    LogMessage("ReadDeviceInfo_ProductInfo() Sending READ_DEVICE_INFO command...");
    uint8_t request[4];
    qrx::PutU32(request, kDeviceInfoProductInfo);
    ByteProtocolPacket* answer =
        SendByteProtocolCommand(READ_DEVICE_INFO, request, sizeof(request), kPacketTypeSequenced, kCommandTimeoutMs);
    if (!answer) {
        LogMessage("ReadDeviceInfo_ProductInfo() No response!");
        return false;
    }
    const uint8_t* d = answer->Data.Data();
    // One length check against kProductInfoSize comes before all the fixed-offset reads below; no
    // field is checked on its own.
    if (answer->DataLength() < kProductInfoSize) {
        LogMessage("ReadDeviceInfo_ProductInfo() Invalid response data length!");
        return false;
    }
    if (qrx::GetU32(d) != kDeviceInfoProductInfo) {
        LogMessage("ReadDeviceInfo_ProductInfo() Invalid response data type!");
        return false;
    }
    // The outputs are written only after both checks pass, so a failure leaves all six untouched.
    // The manufacturer field has its own size; the next four share kProductInfoTextSize.
    manufacturerName = qrx::GetFieldText(d + kProductInfoOffsetManufacturer, kProductInfoManufacturerSize);
    productName = qrx::GetFieldText(d + kProductInfoOffsetProduct, kProductInfoTextSize);
    modelNumber = qrx::GetFieldText(d + kProductInfoOffsetModel, kProductInfoTextSize);
    serialNumber = qrx::GetFieldText(d + kProductInfoOffsetSerial, kProductInfoTextSize);
    hardwareId = qrx::GetFieldText(d + kProductInfoOffsetHardwareId, kProductInfoTextSize);
    deviceType = qrx::GetU32(d + kProductInfoOffsetDeviceType);
    LogMessage("ReadDeviceInfo_ProductInfo() Successfully read device info!");
    LogMessage("ReadDeviceInfo_ProductInfo() ManufacturerName = %s", Latin1ToWide(manufacturerName.view()));
    LogMessage("ReadDeviceInfo_ProductInfo() ProductName = %s", Latin1ToWide(productName.view()));
    LogMessage("ReadDeviceInfo_ProductInfo() ModelNumber = %s", Latin1ToWide(modelNumber.view()));
    LogMessage("ReadDeviceInfo_ProductInfo() SerialNumber = %s", Latin1ToWide(serialNumber.view()));
    LogMessage("ReadDeviceInfo_ProductInfo() HardwareId = %s", Latin1ToWide(hardwareId.view()));
    LogMessage("ReadDeviceInfo_ProductInfo() DeviceType = 0x%08X", deviceType);
    return true;
}

bool QRXJ2534Class::CollectDeviceInformation() {
    LogMessage("CollectDeviceInformation()");
    // The firmware version is read first, and the product info is not requested if it fails. A
    // later product-info failure still leaves FirmwareVersion updated.
    if (!ReadDeviceInfo_FirmwareVersion(FirmwareVersion, kPacketTypeSequenced)) {
        LogMessage("CollectDeviceInformation() Failed to read firmware version!");
        return false;
    }
    if (!ReadDeviceInfo_ProductInfo(ManufacturerName, ProductName, ModelNumber, SerialNumber, HardwareId, DeviceType)) {
        LogMessage("CollectDeviceInformation() Failed to read product info!");
        return false;
    }
    LogMessage("CollectDeviceInformation() Successfully read device info!");
    return true;
}
