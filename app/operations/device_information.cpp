#include "app/operations/device_information.h"

#include "app/operations/device_open.h"
#include "app/operations/translate.h"
#include "device/qrxj2534.h"

bool ReadDeviceInformation(const SessionFactory& sessions, const PString& device, OutputSink& output,
                           DeviceInformation* info) {
    if (!sessions) {
        output.AppendOutput("Failed to open device!");
        return false;
    }
    std::unique_ptr<QRXJ2534Class> session = sessions();
    uint32_t deviceID = 0;
    if (!OpenDeviceForCommand(*session, device, output, &deviceID)) return false;
    // PassThruOpen has read the information already; a device that did not
    // give it leaves the texts empty.
    bool ok = !session->FirmwareVersion.IsEmpty() && !session->ManufacturerName.IsEmpty();
    // The device sends its firmware version as UTF-8 and the five texts of
    // its product information as Latin-1 (the output window widens the
    // product name and serial number byte for byte); both become valid UTF-8
    // here, once, so nothing after this sees device bytes.
    const auto fromUtf8 = [](const PNarrowString& text) { return WideToUtf8(Utf8ToWide(text.view()).view()).str(); };
    const auto fromLatin1 = [](const PNarrowString& text) { return WideToUtf8(Latin1ToWide(text.view()).view()).str(); };
    DeviceInformation read;
    read.firmwareVersion = fromUtf8(session->FirmwareVersion);
    read.manufacturer = fromLatin1(session->ManufacturerName);
    read.product = fromLatin1(session->ProductName);
    read.model = fromLatin1(session->ModelNumber);
    read.serial = fromLatin1(session->SerialNumber);
    read.hardwareId = fromLatin1(session->HardwareId);
    read.deviceType = session->DeviceType;
    if (ok) {
        output.AppendOutput(PString::Printf("Firmware version: %s", Utf8ToWide(read.firmwareVersion)));
        output.AppendOutput(PString::Printf("Manufacturer: %s", Utf8ToWide(read.manufacturer)));
        output.AppendOutput(PString::Printf("Product: %s", Utf8ToWide(read.product)));
        output.AppendOutput(PString::Printf("Model: %s", Utf8ToWide(read.model)));
        output.AppendOutput(PString::Printf("Serial number: %s", Utf8ToWide(read.serial)));
        output.AppendOutput(PString::Printf("Hardware ID: %s", Utf8ToWide(read.hardwareId)));
        output.AppendOutput(PString::Printf("Device type: 0x%08X", read.deviceType));
    } else {
        output.AppendOutput("Failed to get firmware version!");
        if (session->WasConnectionLost()) output.AppendOutput(Tr("The device closed the connection."));
    }
    session->PassThruClose(deviceID);
    if (info) *info = read;
    return ok;
}
