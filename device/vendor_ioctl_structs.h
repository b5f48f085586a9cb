// The application structures of the vendor IOCTLs (PassThruIoctl with the
// maker's identifiers): memory layouts shared with calling programs, so every
// size and offset below is part of the interface and is checked at compile
// time.  Fields are in the host's byte order; the reserved tails read as zero
// because the handlers zero an output structure before filling it (except
// KV_OUT_OF_BAND_COMMAND, of which only the named fields are written).
#pragma once

#include <cstddef>
#include <cstdint>

#include "wire/vendor_ioctl_constants.h"

struct QRX_DEVICE_INFO {
    uint32_t Signature;
    uint32_t ApiRevision;
    char ManufacturerName[65];  // 64 characters and the terminating zero
    char ProductName[33];
    char ModelNumber[33];
    char SerialNumber[33];
    char HardwareId[33];
    uint32_t DeviceType;
    uint8_t Reserved[512];
};

struct QRX_USER_DATA_STORAGE_INFO {
    uint32_t TotalBlockCount;
    uint32_t FreeBlockCount;
    uint32_t UsedBlockCount;
    uint32_t ReservedBlockCount;
    uint32_t BadBlockCount;
    uint32_t StoredDataItemCount;
    uint8_t Reserved[256];
};

struct QRX_USER_DATA_ITEM {
    uint32_t DataItemIdentifier;
    uint32_t DataItemSize;  // at most kvvendor::kMaxUserDataItemSize
    uint8_t DataItemBuffer[kvvendor::kMaxUserDataItemSize];
};

struct QRX_CAN_STATS {
    uint32_t RXCount;
    uint32_t TXCount;
    uint32_t rxBufferOverflowCount;
    uint32_t txBufferOverflowCount;
    uint32_t numCANMessagesReceivedTotal;
    uint32_t numCANMessagesTransmittedTotal;
    uint32_t rxBufferHighWaterMark;
    uint32_t txBufferHighWaterMark;
    uint32_t numFiltersUsed;
    uint8_t Reserved[256];
};

struct QRX_J1850_VPW_STATS {
    uint32_t StructRevision;
    uint32_t PendingRxCount;
    uint32_t PendingTxCount;
    uint32_t RxBufferOverflowCount;
    uint32_t TxBufferOverflowCount;
    uint32_t numJ1850MessagesReceivedTotal;
    uint32_t numJ1850MessagesTransmittedTotal;
    uint32_t numJ1850MessagesBadCRC;
    uint32_t rxBufferHighWaterMark;
    uint32_t txBufferHighWaterMark;
    uint32_t numTimesBreakDetected;
    uint32_t numTimesLostArbitration;
    uint32_t numTimesLostArbitrationDuringEOD;
    uint32_t numTimesTooManyBytesReceived;
    uint32_t numTimesShortSOFReceived;
    uint32_t numTimesLongSOFReceived;
    uint32_t numTimesPulseTooShort;
    uint32_t numTimesPulseTooLong;
    uint32_t numTimesShortDataReceived;
    uint32_t numTimesEmptyDataReceived;
    uint32_t numTimesBusActiveEODReceived;
    uint32_t numTimesShortEODReceived;
    uint32_t numTimesIFRReceived;
    uint32_t numTimesShortNBReceived;
    uint32_t numTimesLongNBReceived;
    uint32_t numFiltersUsed;
    uint32_t numMessagesRejectedByFilter;
    uint32_t numHardwareVoltageFaults;  // revision 2 and later
    uint8_t Reserved[252];
};

struct QRX_J1850_PWM_STATS {
    uint32_t StructRevision;
    uint32_t PendingRxCount;
    uint32_t PendingTxCount;
    uint32_t RxBufferOverflowCount;
    uint32_t TxBufferOverflowCount;
    uint32_t numJ1850MessagesReceivedTotal;
    uint32_t numJ1850MessagesTransmittedTotal;
    uint32_t numJ1850SuccessfulTransmitsWithoutIFR;
    uint32_t numJ1850MessagesBadCRC;
    uint32_t rxBufferHighWaterMark;
    uint32_t txBufferHighWaterMark;
    uint32_t numTimesRxInputCaptureBufferOverflowOccurred;
    uint32_t numTimesBreakDetected;
    uint32_t numTimesLostArbitration;
    uint32_t numTimesLostArbitrationDuringEOD;
    uint32_t numTimesTooManyBytesReceived;
    uint32_t numTimesShortSOFReceived;
    uint32_t numTimesLongActiveSOFReceived;
    uint32_t numTimesLongPassiveSOFReceived;
    uint32_t numTimesPulseTooShort;
    uint32_t numTimesPulseTooLong;
    uint32_t numTimesBitTimeExceeded;
    uint32_t numTimesShortDataReceived;
    uint32_t numTimesEmptyDataReceived;
    uint32_t numTimesEODTooShort;
    uint32_t numTimesEOFTooShort;
    uint32_t numTimesSOFTooSoon;
    uint32_t numTimesIFRReceived;
    uint32_t numFiltersUsed;
    uint32_t numMessagesRejectedByFilter;
    uint32_t numHardwareVoltageFaults;
    uint8_t Reserved[256];
};

struct QRX_KORVANE_INFO {
    uint32_t SupportedVehicleDisplays;
    uint32_t VehiclePidCount;
    uint8_t Reserved[256];
};

struct QRX_KORVANE_DISPLAY_INFO {
    uint32_t VehicleDisplay;  // input and output
    uint32_t DefaultPageCount;
    uint32_t NumberOfLines;
    uint32_t LineCharacterCount;
    uint8_t Reserved[256];
};

struct QRX_KORVANE_PID_INFO {
    uint32_t PidIndex;  // input and output
    uint32_t PidNumber;
    uint32_t DefaultPrecision;
    char Acronym[20];  // at most 19 characters and the terminating zero
    char Units[30];
    char Name[100];
    uint8_t Reserved[258];
};

struct QRX_KORVANE_DEFAULT_PAGE_DEFINITION {
    uint32_t VehicleDisplay;  // input and output
    uint32_t PageNumber;      // input and output
    char PageDefinition[512];
    uint8_t Reserved[256];
};

struct KV_WAVEFORM_ANALYSIS_INFO {
    uint32_t StructRevision;
    uint32_t NanoSecondAccuracy;
    uint8_t Reserved[256];
};

struct KV_OUT_OF_BAND_COMMAND {
    uint32_t StructRevision;  // the caller sets kvvendor::kOutOfBandCommandRevision
    uint32_t CommandIdentifier;
    uint32_t DataLength;      // at most kvvendor::kMaxOutOfBandDataSize
    uint8_t Data[kvvendor::kMaxOutOfBandDataSize];
};

// Fleet logger.  The key list is written whole by the handler (zeroed from
// PidKeyCount on, StructRevision 1); PidKeyCount never exceeds the array.
struct KV_FLEETLOGGER_PID_KEY_LIST {
    uint32_t StructRevision;
    uint32_t PidKeyCount;
    uint32_t PidKeys[kvvendor::kMaxFleetPidKeys];
};

// A PID definition as the application hands it over: StructRevision (1),
// thirteen words the device interprets (Words[kFleetPidKeyWord] is the PID
// key, Words[kFleetPidProtocolIdWord] a J2534 ProtocolID), then a
// zero-terminated text that runs on past the declared array as far as the
// application made it (the handler reads at most one packet's worth).
struct KV_FLEETLOGGER_PID_DEFINITION {
    uint32_t StructRevision;
    uint32_t Words[kvvendor::kFleetPidDefinitionWords];
    char Text[4];
};

// ---- The layouts, as calling programs see them ---------------------------
#define KV_CHECK_LAYOUT(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "::" #field " is at offset " #offset)

static_assert(sizeof(QRX_DEVICE_INFO) == 724);
KV_CHECK_LAYOUT(QRX_DEVICE_INFO, ApiRevision, 4);
KV_CHECK_LAYOUT(QRX_DEVICE_INFO, ManufacturerName, 8);
KV_CHECK_LAYOUT(QRX_DEVICE_INFO, ProductName, 73);
KV_CHECK_LAYOUT(QRX_DEVICE_INFO, ModelNumber, 106);
KV_CHECK_LAYOUT(QRX_DEVICE_INFO, SerialNumber, 139);
KV_CHECK_LAYOUT(QRX_DEVICE_INFO, HardwareId, 172);
KV_CHECK_LAYOUT(QRX_DEVICE_INFO, DeviceType, 208);
KV_CHECK_LAYOUT(QRX_DEVICE_INFO, Reserved, 212);

static_assert(sizeof(QRX_USER_DATA_STORAGE_INFO) == 280);
KV_CHECK_LAYOUT(QRX_USER_DATA_STORAGE_INFO, StoredDataItemCount, 20);

static_assert(sizeof(QRX_USER_DATA_ITEM) == 1032);
KV_CHECK_LAYOUT(QRX_USER_DATA_ITEM, DataItemSize, 4);
KV_CHECK_LAYOUT(QRX_USER_DATA_ITEM, DataItemBuffer, 8);

static_assert(sizeof(QRX_CAN_STATS) == 292);
KV_CHECK_LAYOUT(QRX_CAN_STATS, numFiltersUsed, 32);
KV_CHECK_LAYOUT(QRX_CAN_STATS, Reserved, 36);

static_assert(sizeof(QRX_J1850_VPW_STATS) == 364);
KV_CHECK_LAYOUT(QRX_J1850_VPW_STATS, PendingRxCount, 4);
KV_CHECK_LAYOUT(QRX_J1850_VPW_STATS, numMessagesRejectedByFilter, 104);
KV_CHECK_LAYOUT(QRX_J1850_VPW_STATS, numHardwareVoltageFaults, 108);

static_assert(sizeof(QRX_J1850_PWM_STATS) == 380);
KV_CHECK_LAYOUT(QRX_J1850_PWM_STATS, PendingRxCount, 4);
KV_CHECK_LAYOUT(QRX_J1850_PWM_STATS, numHardwareVoltageFaults, 120);
KV_CHECK_LAYOUT(QRX_J1850_PWM_STATS, Reserved, 124);

static_assert(sizeof(QRX_KORVANE_INFO) == 264);
KV_CHECK_LAYOUT(QRX_KORVANE_INFO, VehiclePidCount, 4);

static_assert(sizeof(QRX_KORVANE_DISPLAY_INFO) == 272);
KV_CHECK_LAYOUT(QRX_KORVANE_DISPLAY_INFO, LineCharacterCount, 12);

static_assert(sizeof(QRX_KORVANE_PID_INFO) == 420);
KV_CHECK_LAYOUT(QRX_KORVANE_PID_INFO, DefaultPrecision, 8);
KV_CHECK_LAYOUT(QRX_KORVANE_PID_INFO, Acronym, 12);
KV_CHECK_LAYOUT(QRX_KORVANE_PID_INFO, Units, 32);
KV_CHECK_LAYOUT(QRX_KORVANE_PID_INFO, Name, 62);

static_assert(sizeof(QRX_KORVANE_DEFAULT_PAGE_DEFINITION) == 776);
KV_CHECK_LAYOUT(QRX_KORVANE_DEFAULT_PAGE_DEFINITION, PageNumber, 4);
KV_CHECK_LAYOUT(QRX_KORVANE_DEFAULT_PAGE_DEFINITION, PageDefinition, 8);

static_assert(sizeof(KV_WAVEFORM_ANALYSIS_INFO) == 264);
KV_CHECK_LAYOUT(KV_WAVEFORM_ANALYSIS_INFO, NanoSecondAccuracy, 4);

static_assert(sizeof(KV_OUT_OF_BAND_COMMAND) == 1036);
KV_CHECK_LAYOUT(KV_OUT_OF_BAND_COMMAND, CommandIdentifier, 4);
KV_CHECK_LAYOUT(KV_OUT_OF_BAND_COMMAND, DataLength, 8);
KV_CHECK_LAYOUT(KV_OUT_OF_BAND_COMMAND, Data, 12);

static_assert(sizeof(KV_FLEETLOGGER_PID_KEY_LIST) == 4104);
KV_CHECK_LAYOUT(KV_FLEETLOGGER_PID_KEY_LIST, PidKeyCount, 4);
KV_CHECK_LAYOUT(KV_FLEETLOGGER_PID_KEY_LIST, PidKeys, 8);

KV_CHECK_LAYOUT(KV_FLEETLOGGER_PID_DEFINITION, Words, 4);
static_assert(offsetof(KV_FLEETLOGGER_PID_DEFINITION, Words) + 4 * kvvendor::kFleetPidProtocolIdWord == 12,
              "the ProtocolID word is at offset 12");
KV_CHECK_LAYOUT(KV_FLEETLOGGER_PID_DEFINITION, Text, kvvendor::kFleetPidTextOffset);
static_assert(sizeof(KV_FLEETLOGGER_PID_DEFINITION) == 60);

#undef KV_CHECK_LAYOUT
