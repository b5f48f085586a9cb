// Finding a device: the USB search order, J2534 data-port identifiers, the
// DISCOVER exchange and the device-type targets.
#include <iterator>

#include "device/j2534_identifier.h"
#include "device/qrxj2534.h"
#include "dataports/winusb_port.h"
#include "dataports/winusb_preinstall.h"

using namespace kvbp;

namespace {

// Passed to DetectWinUsbDataPorts as the interface to search for; the same value appears inside
// each fixed identifier below.
constexpr const char* kWinUsbInterfaceGuid = "{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}";

// Appended after the detected ports in OpenWinUsbDataPort, so these are tried even when detection
// finds nothing.
constexpr const char* kFixedWinUsbIdentifiers[] = {
    "winusb://VID_3B1D&PID_0002&DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}",
    "winusb://VID_3B1D&PID_0004&DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}",
    "winusb://VID_3B1D&PID_F001&DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}",
    "winusb://VID_3B1D&PID_F004&DevIntGuid_{7d2e41a0-93b5-4c1f-a6d8-0b5e9c3f1a72}",
};

// Tried in this order, only after the whole WinUSB search has found no device.
constexpr const char* kUsbHidIdentifiers[] = {
    "qrxusbhid://VID_3B1D&PID_0001", "qrxusbhid://VID_3B1D&PID_0002", "qrxusbhid://VID_3B1D&PID_0004",
    "qrxusbhid://VID_3B1D&PID_F000", "qrxusbhid://VID_3B1D&PID_F001", "qrxusbhid://VID_3B1D&PID_F004",
};

// Handed, with the registry key and value below, to PreinstallWinUsbSupport before any detection
// runs.
constexpr const char* kWinUsbHardwareIds[] = {
    "USB\\VID_3B1D&PID_0002&MI_01",
    "USB\\VID_3B1D&PID_0004",
    "USB\\VID_3B1D&PID_F001&MI_01",
    "USB\\VID_3B1D&PID_F004",
};
constexpr const char* kDriverInstallRegistryKey = "SOFTWARE\\Korvane\\DriverInstall";
constexpr const char* kDriverInstallRegistryValue = "USB_VID_3B1D_PID_0002_PID_0004_PID_F001_PID_F004";

// One target code with its display name and the device types that satisfy it.
struct DeviceTarget {
    uint32_t target;
    const char* name;
    uint32_t deviceTypes[8];  // zero-terminated unless full
};

// Target 0 has an empty list but accepts any type (see IsValidDeviceTypeForTarget). Group codes
// list every type of their group, e.g. 0x00001200 accepts 0x1201 and 0x1202.
constexpr DeviceTarget kDeviceTargets[] = {
    {0x00000000, "all", {}},
    {0x00000100, "all Korvane", {0x0101, 0x0102, 0x1001, 0x1002, 0x1201, 0x1202, 0x3001, 0x3002}},
    {0x00000101, "Korvane Tessaly", {0x0101}},
    {0x00001000, "all Korvane Varnock", {0x1001, 0x1002, 0x1201, 0x1202}},
    {0x00001001, "Korvane Varnock Vexa", {0x1001}},
    {0x00001002, "Korvane Varnock Rennic (Dualrail)", {0x1002}},
    {0x00001200, "all Korvane Varnock Hesk", {0x1201, 0x1202}},
    {0x00001201, "Korvane Varnock Hesk CAN", {0x1201}},
    {0x00001202, "Korvane Varnock Hesk OBD", {0x1202}},
    {0x00003000, "all Pindral", {0x3001, 0x3002}},
    {0x00003001, "Pindral Drumlet", {0x3001}},
    {0x00003002, "Pindral Ostrel", {0x3002}},
    {0x02000000, "all Halbrecht", {0x02000001}},
    {0x02000001, "Halbrecht Fenlow", {0x02000001}},
    {0x03000000, "all Marrowby", {0x03000001}},
    {0x03000001, "Marrowby Lurra QST40", {0x03000001}},
    {0x04000000, "all Velbrook", {0x04000001}},
    {0x04000001, "Velbrook Jentra RX220", {0x04000001}},
};

}  // namespace

// Uses the first entry whose code equals targetType. An unknown target returns false whatever the
// device type.
bool QRXJ2534Class::IsValidDeviceTypeForTarget(uint32_t deviceType, uint32_t targetType) {
    LogMessage("IsValidDeviceTypeForTarget() DeviceType = 0x%08x TargetType = 0x%08x", deviceType, targetType);
    for (const DeviceTarget& entry : kDeviceTargets) {
        if (entry.target != targetType) continue;
        // Only target 0 is valid before its list is scanned, so it accepts every device type.
        bool valid = entry.target == 0;
        // Every slot is scanned and zero slots are skipped, so a deviceType of 0 never matches.
        // E.g. type 0x1202 with target 0x00001000 is found in that list and is valid.
        for (uint32_t type : entry.deviceTypes)
            if (type != 0 && type == deviceType) valid = true;
        if (valid)
            LogMessage("IsValidDeviceTypeForTarget() Device type is valid for target %s!", entry.name);
        else
            LogMessage("IsValidDeviceTypeForTarget() Device type is NOT valid for target %s!", entry.name);
        return valid;
    }
    LogMessage("IsValidDeviceTypeForTarget() Unknown/unsupported target type!");
    return false;
}

PString QRXJ2534Class::ConvertPDataPortIdentifierToJ2534DataPortIdentifier(const PString& identifier) {
    // An identifier that cannot be converted yields an empty string; this is logged and the empty
    // string is still returned.
    PString j2534 = J2534IdentifierForDataPort(identifier);
    if (j2534.IsEmpty())
        LogMessage("ERROR: ConvertPDataPortIdentifierToJ2534DataPortIdentifier() called with invalid or unsupported "
                   "data port identifier.");
    return j2534;
}

PString QRXJ2534Class::ConvertJ2534DataPortIdentifierToPDataPortIdentifier(const PString& identifier) {
    PString dataPort;
    // Failure gives an empty PString; the reason is not asked for.
    if (!ConvertJ2534DataPortIdentifier(identifier, &dataPort, nullptr)) return PString();
    return dataPort;
}

bool QRXJ2534Class::OpenJ2534DataPort(const PString& strDataPortIdentifier) {
    LogMessage("OpenJ2534DataPort() strDataPortIdentifier = %s", strDataPortIdentifier);
    // An already open port is deleted first, so the new one always replaces it.
    if (m_DataPort) {
        LogMessage("ERROR: OpenJ2534DataPort() called with non-NULL existing data port.");
        DeleteDataPort();
    }
    // Cleared at the start, so an error from an earlier attempt is never reported for this one.
    m_LastOpenError = {};
    PString identifier, why;
    if (!ConvertJ2534DataPortIdentifier(strDataPortIdentifier, &identifier, &why)) {
        LogMessage("ERROR: OpenJ2534DataPort() called with invalid or unsupported data port identifier.");
        m_LastOpenError = {DataPortOpenFailure::BadIdentifier, why};
        return false;
    }
    CreateDataPortFromIdentifier(identifier);
    // Success is judged by whether a port object now exists, not by the create call's result.
    return m_DataPort != nullptr;
}

bool QRXJ2534Class::DiscoverDevice(bool bVerifyDeviceType, uint32_t targetDeviceType, DiscoveredDevice* device) {
    LogMessage("DiscoverDevice() bVerifyDeviceType = %d TargetDeviceType = 0x%08x", bVerifyDeviceType ? 1 : 0,
               targetDeviceType);
    // Bytes already waiting on the port are flushed before DISCOVER is sent, so they cannot be
    // read as its answer.
    if (m_DataPort) m_DataPort->LoggedFlush();
    uint8_t request[kDiscoverRequestSize];
    qrx::PutU32(request, kHostProtocolRevision);
    // The request is the host's revision in bytes 0-3 and the target device type in bytes 4-7.
    qrx::PutU32(request + 4, targetDeviceType);
    ByteProtocolPacket* answer =
        SendByteProtocolCommand(DISCOVER, request, sizeof(request), kPacketTypeOutOfBand, kCommandTimeoutMs);
    // Why a port that opened holds no usable device, in words for the user.
    const PString where = J2534IdentifierForDataPort(GetDataPortIdentifier());
    if (!answer) {
        LogMessage("DiscoverDevice() No response!");
        // A lost connection takes precedence over the port name. If neither applies,
        // m_DiscoveryError keeps its previous value.
        if (m_ConnectionLost)
            m_DiscoveryError = PString("the device closed the connection");
        else if (!where.IsEmpty())
            m_DiscoveryError = PString::Printf("nothing answered as a device on %s", where);
        return false;
    }
    const uint8_t* d = answer->Data.Data();
    uint32_t n = answer->DataLength();
    // Only the three leading words are required. Each text field is read only when the answer
    // reaches its end, so a short answer gives empty model, serial or product.
    if (n < kDiscoverMinAnswerSize) {
        LogMessage("DiscoverDevice() Response too short!");
        m_DiscoveryError = PString("the device gave a malformed answer to DISCOVER");
        return false;
    }
    uint32_t protocolRevision = qrx::GetU32(d);
    uint32_t commTypes = qrx::GetU32(d + 4);
    uint32_t deviceType = qrx::GetU32(d + 8);
    PNarrowString model, serial, product;
    if (n >= kDiscoverOffsetModel + kDiscoverTextSize) model = qrx::GetFieldText(d + kDiscoverOffsetModel, kDiscoverTextSize);
    if (n >= kDiscoverOffsetSerial + kDiscoverTextSize)
        serial = qrx::GetFieldText(d + kDiscoverOffsetSerial, kDiscoverTextSize);
    if (n >= kDiscoverOffsetProduct + kDiscoverTextSize)
        product = qrx::GetFieldText(d + kDiscoverOffsetProduct, kDiscoverTextSize);
    // A zero revision is rejected only after the texts are decoded, which has no effect on the
    // outcome.
    if (protocolRevision == 0) {
        LogMessage("DiscoverDevice() Invalid protocol revision!");
        m_DiscoveryError = PString("the device reports protocol revision 0, which no host can talk to");
        return false;
    }
    // With bVerifyDeviceType false, any device type is accepted.
    if (bVerifyDeviceType && !IsValidDeviceTypeForTarget(deviceType, targetDeviceType)) {
        LogMessage("DiscoverDevice() Invalid device type!");
        m_DiscoveryError = PString::Printf("the device (type 0x%08X) is not of the kind asked for", deviceType);
        return false;
    }
    PString wideModel = Latin1ToWide(model.view()), wideSerial = Latin1ToWide(serial.view()),
            wideProduct = Latin1ToWide(product.view());
    LogMessage("DiscoverDevice() Found device type 0x%08x with protocol revision %u supporting comm types 0x%08X! "
               "(Model: %s Serial: %s Product: %s)",
               deviceType, protocolRevision, commTypes, wideModel, wideSerial, wideProduct);
    // device is filled only on success, so candidates that fail in the search loops never write to
    // it.
    if (device) {
        device->DataPortIdentifier = ConvertPDataPortIdentifierToJ2534DataPortIdentifier(GetDataPortIdentifier());
        device->ProtocolRevision = protocolRevision;
        device->CommTypes = commTypes;
        device->DeviceType = deviceType;
        device->Model = wideModel;
        device->Serial = wideSerial;
        device->Product = wideProduct;
        device->Reserved1 = 1;
        device->Reserved2 = 1;
    }
    return true;
}

// Preinstalls driver support, detects ports, then appends the fixed identifiers. Each candidate is
// opened and sent DISCOVER. The first device that passes keeps its port open; each failing port is
// deleted.
bool QRXJ2534Class::OpenWinUsbDataPort(bool bVerifyDeviceType, uint32_t targetDeviceType, DiscoveredDevice* device) {
    PStringArray hardwareIds;
    for (const char* id : kWinUsbHardwareIds) hardwareIds.Add(id);
    PStringArray identifiers;
    PreinstallWinUsbSupport(hardwareIds, kDriverInstallRegistryKey, kDriverInstallRegistryValue);
    DetectWinUsbDataPorts(-1, -1, kWinUsbInterfaceGuid, true, identifiers);
    LogMessage("OpenWinUsbDataPort() Found %u WinUSB data ports:", identifiers.Count());
    for (const PString& identifier : identifiers) LogMessage("    %s", identifier);
    // Added after the log lines, so the log lists only the detected ports.
    for (const char* id : kFixedWinUsbIdentifiers) identifiers.Add(id);

    for (const PString& identifier : identifiers) {
        // A port that cannot be created is skipped; there is nothing to delete.
        if (!CreateDataPortFromIdentifier(identifier)) continue;
        if (DiscoverDevice(bVerifyDeviceType, targetDeviceType, device)) return true;
        // Deleting the port keeps m_DataPort null between candidates, so the method ends with no
        // port open when none passes.
        DeleteDataPort();
    }
    return false;
}

bool QRXJ2534Class::FindDataPortWithDiscoverableDevice(bool bVerifyDeviceType, uint32_t targetDeviceType,
                                                       DiscoveredDevice* device) {
    LogMessage("FindDataPortWithDiscoverableDevice() bVerifyDeviceType = %d TargetDeviceType = 0x%08x",
               bVerifyDeviceType ? 1 : 0, targetDeviceType);
    // Any open port is discarded, so the search always starts from none.
    if (m_DataPort) {
        LogMessage("ERROR: FindDataPortWithDiscoverableDevice() called with non-NULL existing data port.");
        DeleteDataPort();
    }
    // A named device is the only candidate, opened as PassThruOpen opens an
    // identifier; the USB search would find some other device.
    if (!m_NamedDevice.IsEmpty()) {
        if (OpenJ2534DataPort(m_NamedDevice) && DiscoverDevice(bVerifyDeviceType, targetDeviceType, device))
            return true;
        // When the named device fails, its port is closed and the USB search is not tried as a
        // fallback.
        DeleteDataPort();
        return false;
    }
    // WinUSB candidates come before HID ones, and the first device to pass DiscoverDevice ends the
    // search.
    if (OpenWinUsbDataPort(bVerifyDeviceType, targetDeviceType, device)) return true;
    for (const char* id : kUsbHidIdentifiers) {
        if (!CreateDataPortFromIdentifier(id)) continue;
        if (DiscoverDevice(bVerifyDeviceType, targetDeviceType, device)) return true;
        DeleteDataPort();
    }
    return false;
}
