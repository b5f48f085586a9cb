// The J2534 pair PassThruOpen / PassThruClose and the device-information
// block they publish for other processes.
#include <cstring>

#include "device/qrxj2534.h"

using namespace kvbp;
using namespace j2534;

namespace {
// Block layout: bytes 0 to 3 take the signature, then three 32-bit fields at 4, 8 and 12. Three
// 32-byte text fields follow back to back (16, 16 + 32 = 48, 48 + 32 = 80), and two 32-bit fields
// sit at 112 and 116, so the fields end at byte 120.
constexpr uint32_t kSharedBlockOffsetRevision = 4;
constexpr uint32_t kSharedBlockOffsetCommTypes = 8;
constexpr uint32_t kSharedBlockOffsetDeviceType = 12;
constexpr uint32_t kSharedBlockOffsetModel = 16;
constexpr uint32_t kSharedBlockOffsetSerial = 48;
constexpr uint32_t kSharedBlockOffsetProduct = 80;
constexpr uint32_t kSharedBlockOffsetReserved1 = 112;
constexpr uint32_t kSharedBlockOffsetReserved2 = 116;
constexpr uint32_t kSharedBlockTextSize = 32;
constexpr uint8_t kSharedBlockSignature[4] = {0xA5, 0x5A, 0x01, 0x01};

// Converts to Latin-1 and copies at most kSharedBlockTextSize bytes, adding no terminator of its
// own. A shorter text ends in the zeros the caller's memset left, and a longer one is cut, so a
// 40-character serial keeps its first 32.
void PutSharedText(uint8_t* p, const PString& text) {
    PNarrowString narrow = WideToLatin1(text.view());
    std::memcpy(p, narrow.c_str(), std::min<size_t>(narrow.Length(), kSharedBlockTextSize));
}
}  // namespace

// Opens a mapping named after the J2534 identifier, with create and read-write access, and fills
// it. Returns false when the mapping or its view cannot be had, and then nothing is written.
bool QRXJ2534Class::WriteSharedDeviceInformation(const PString& j2534Identifier, const DiscoveredDevice& device) {
    PString name = PString::Printf("Korvane-J2534: %s", j2534Identifier);
    if (!m_SharedDeviceInformation.Open(name, kSharedDeviceInformationSize,
                                        PSharedMemoryInterface::kCreate | PSharedMemoryInterface::kReadWrite))
        return false;
    uint8_t* block = static_cast<uint8_t*>(m_SharedDeviceInformation.GetView());
    if (!block) return false;
    // Readers check the signature, so it goes in last.
    std::memset(block, 0, kSharedDeviceInformationSize);
    qrx::PutU32(block + kSharedBlockOffsetRevision, device.ProtocolRevision);
    qrx::PutU32(block + kSharedBlockOffsetCommTypes, device.CommTypes);
    qrx::PutU32(block + kSharedBlockOffsetDeviceType, device.DeviceType);
    PutSharedText(block + kSharedBlockOffsetModel, device.Model);
    PutSharedText(block + kSharedBlockOffsetSerial, device.Serial);
    PutSharedText(block + kSharedBlockOffsetProduct, device.Product);
    qrx::PutU32(block + kSharedBlockOffsetReserved1, device.Reserved1);
    qrx::PutU32(block + kSharedBlockOffsetReserved2, device.Reserved2);
    std::memcpy(block, kSharedBlockSignature, sizeof(kSharedBlockSignature));
    return true;
}

// PassThruClose calls this on every path, whatever the outcome of the close.
void QRXJ2534Class::CloseSharedDeviceInformation() { m_SharedDeviceInformation.Close(); }

// Steps run in order: argument and state checks, port and device discovery, synchronization, an
// optional information read, a ping, then the open itself. Every failure after the checks resets
// the session, and only success sets m_DeviceOpen and publishes the shared block.
Status QRXJ2534Class::PassThruOpen(const PString& dataPort, uint32_t* pDeviceID, uint32_t targetDeviceType,
                                   uint32_t openFlags) {
    LogMessage("PassThruOpen() strDataPort = %s pDeviceID = 0x%08x TargetDeviceType = 0x%08x OpenFlags = 0x%08x",
               dataPort, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pDeviceID)), targetDeviceType, openFlags);
    // Logs the two failure lines, resets when asked, then sets the description
    // (after the reset, which would otherwise wipe it).
    auto fail = [&](const char* what, Status status, bool reset, const PString& description) {
        LogMessage("%s", what);
        LogMessage("PassThruOpen() returning %s.", GetJ2534StatusName(status));
        if (reset) ResetSession();
        if (!description.IsEmpty()) SetLastErrorDescription(description);
        return status;
    };
    if (!pDeviceID)
        return fail("pDeviceID is NULL!", ERR_NULL_PARAMETER, false, PString("NULL parameter passed to API."));
    // No reset here: the session that is already open must stay as it is.
    if (m_DeviceOpen) return fail("Device is already open!", ERR_DEVICE_IN_USE, false, PString("Device is already open."));

    DiscoveredDevice device;
    // Both error holders are cleared so a reason left by an earlier attempt cannot appear in this
    // call's description.
    m_LastOpenError = {};
    m_DiscoveryError.Clear();
    // With no port named, a port with a discoverable device is searched for. A named port is
    // opened first, and then the device on it is discovered.
    if (dataPort.IsEmpty()) {
        if (!FindDataPortWithDiscoverableDevice(true, targetDeviceType, &device))
            return fail("Device is not connected!", ERR_DEVICE_NOT_CONNECTED, true,
                        m_DiscoveryError.IsEmpty()
                            ? PString("Failed to open data port and discover device.")
                            : PString::Printf("Failed to open data port and discover device: %s.", m_DiscoveryError));
    } else {
        // The reason goes into the description, so whoever named the device
        // learns what is wrong with it, not only that it did not open.
        if (!OpenJ2534DataPort(dataPort))
            return fail("Device is not connected!", ERR_DEVICE_NOT_CONNECTED, true,
                        m_LastOpenError.IsSet()
                            ? PString::Printf("Failed to open data port: %s.", m_LastOpenError.text)
                            : PString("Failed to open data port."));
        if (!DiscoverDevice(true, targetDeviceType, &device))
            return fail("Device is not connected!", ERR_DEVICE_NOT_CONNECTED, true,
                        m_DiscoveryError.IsEmpty() ? PString("Failed to discover device.")
                                                   : PString::Printf("Failed to discover device: %s.", m_DiscoveryError));
    }
    if (!SynchronizeDevice())
        return fail("Device synchronization failed!", ERR_FAILED, true, PString("Device synchronization error."));
    // A failed information read is only logged and does not stop the open.
    if (!CollectDeviceInformation()) LogMessage("Failed to read device info!");
    if (!InternalPingDevice()) return fail("Device ping failed!", ERR_FAILED, true, PString("Device ping error."));

    uint32_t deviceID = 0;
    // A local open sends no PASS_THRU_OPEN and uses the fixed kLocalOpenDeviceId. m_LocalOpen
    // later makes PassThruClose skip the device's close command.
    if (openFlags & OPEN_FLAG_LOCAL) {
        LogMessage("Performing local open!");
        m_LocalOpen = true;
        deviceID = kLocalOpenDeviceId;
    } else {
        m_LocalOpen = false;
        LogMessage("PassThruOpen() Sending PASS_THRU_OPEN command...");
        ByteProtocolPacket* answer =
            SendByteProtocolCommand(PASS_THRU_OPEN, nullptr, 0, kPacketTypeSequenced, kCommandTimeoutMs);
        if (!answer)
            return fail("PassThruOpen() No response!", ERR_FAILED, true, PString("No response from device."));
        // The answer holds a 32-bit status and, on success, the 32-bit device ID after it. Four
        // bytes are enough to read a failure; eight are needed for an ID.
        const uint8_t* d = answer->Data.Data();
        uint32_t n = answer->DataLength();
        if (n < 4) return fail("PassThruOpen() Invalid response!", ERR_FAILED, true, PString("Invalid response from device."));
        uint32_t status = qrx::GetU32(d);
        if (status != STATUS_NOERROR) {
            LogMessage("PassThruOpen() failed with status %d.", status);
            LogMessage("PassThruOpen() returning status %d [%s].", status, GetJ2534StatusName(status));
            ResetSession();
            // The device's own code is returned as it is, and ERR_FAILED gets no description text.
            if (status != ERR_FAILED) SetLastErrorDescription(PString::Printf("Device returned error %u.", status));
            return static_cast<Status>(status);
        }
        if (n < 8) return fail("PassThruOpen() Invalid response!", ERR_FAILED, true, PString("Invalid response from device."));
        deviceID = qrx::GetU32(d + 4);
    }

    LogMessage("PassThruOpen() Successfully opened J2534 device! DeviceID = 0x%08X", deviceID);
    // State is recorded before the shared block is written, and the open succeeds whether or not
    // that write does.
    m_DeviceID = deviceID;
    *pDeviceID = deviceID;
    m_DeviceOpen = true;
    // The block's name comes from the current data port's identifier in J2534 form.
    WriteSharedDeviceInformation(ConvertPDataPortIdentifierToJ2534DataPortIdentifier(GetDataPortIdentifier()), device);
    return STATUS_NOERROR;
}

// Every path ends in the same cleanup. Failures are recorded in result and description rather than
// returned, so the shared block is closed and the session reset even when the close itself fails
// or was not allowed.
Status QRXJ2534Class::PassThruClose(uint32_t deviceID) {
    LogMessage("PassThruClose() DeviceID = 0x%08x", deviceID);
    Status result = STATUS_NOERROR;
    PString description;
    auto fail = [&](const char* what, Status status, const char* text) {
        LogMessage("%s", what);
        LogMessage("PassThruClose() returning %s.", GetJ2534StatusName(status));
        description = text;
        result = status;
    };
    if (!m_DeviceOpen) {
        fail("Device is not open!", ERR_DEVICE_NOT_CONNECTED, "Device is not open.");
    } else if (m_LocalOpen) {
        LogMessage("PassThruClose() Successfully closed J2534 device! DeviceID = 0x%08X", deviceID);
    } else if (deviceID != m_DeviceID) {
        fail("Device ID mismatch!", ERR_INVALID_DEVICE_ID, "Device ID mismatch.");
    } else {
        uint8_t request[4];
        // The request is the device ID alone, as four bytes.
        qrx::PutU32(request, deviceID);
        ByteProtocolPacket* answer =
            SendByteProtocolCommand(PASS_THRU_CLOSE, request, sizeof(request), kPacketTypeSequenced, kCommandTimeoutMs);
        if (!answer) {
            fail("PassThruClose() No response!", ERR_FAILED, "No response from device.");
        } else if (answer->DataLength() < 4) {
            fail("PassThruClose() Invalid response!", ERR_FAILED, "Invalid response from device.");
        } else {
            // The first four bytes are the device's status, which becomes the result unchanged.
            // Only a code other than ERR_FAILED gets a description.
            uint32_t status = qrx::GetU32(answer->Data.Data());
            if (status != STATUS_NOERROR) {
                LogMessage("PassThruClose() failed with status %d.", status);
                LogMessage("PassThruClose() returning status %d [%s].", status, GetJ2534StatusName(status));
                if (status != ERR_FAILED) description = PString::Printf("Device returned error %u.", status);
            } else {
                LogMessage("PassThruClose() Successfully closed J2534 device! DeviceID = 0x%08X", deviceID);
            }
            result = static_cast<Status>(status);
        }
    }
    // Closing the block comes before the reset, and both run on every path.
    CloseSharedDeviceInformation();
    ResetSession();
    // The reset empties the description; what went wrong must still reach
    // PassThruGetLastError.
    if (!description.IsEmpty()) SetLastErrorDescription(description);
    return result;
}
