// The library's calls as C++ functions, over mirrors of the public header's
// structures.  The public header names its constants as macros (CAN,
// STATUS_NOERROR, ...) that would collide with the device layer's own names,
// so only passthru_exports.cpp includes it; it checks that the mirrors have
// exactly the public layouts and forwards each exported function here.
#pragma once

#include <cstddef>

namespace kvj2534 {

inline constexpr size_t kAppMsgDataSize = 4128;
inline constexpr size_t kAppTextSize = 80;

// The application's layouts: every number an unsigned long.
struct AppMsg {
    unsigned long ProtocolID;
    unsigned long RxStatus;
    unsigned long TxFlags;
    unsigned long Timestamp;
    unsigned long DataSize;
    unsigned long ExtraDataIndex;
    unsigned char Data[kAppMsgDataSize];
};

struct AppConfig {
    unsigned long Parameter;
    unsigned long Value;
};

struct AppConfigList {
    unsigned long NumOfParams;
    AppConfig* ConfigPtr;
};

struct AppByteArray {
    unsigned long NumOfBytes;
    unsigned char* BytePtr;
};

// Each returns a J2534 status and never throws; a failure leaves its text
// for GetLastError on the calling thread.
long Open(const void* pName, unsigned long* pDeviceID);
long Close(unsigned long deviceID);
long Connect(unsigned long deviceID, unsigned long protocolID, unsigned long flags, unsigned long baudRate,
             unsigned long* pChannelID);
long Disconnect(unsigned long channelID);
long ReadMsgs(unsigned long channelID, AppMsg* pMsg, unsigned long* pNumMsgs, unsigned long timeout);
long WriteMsgs(unsigned long channelID, const AppMsg* pMsg, unsigned long* pNumMsgs, unsigned long timeout);
long StartPeriodicMsg(unsigned long channelID, const AppMsg* pMsg, unsigned long* pMsgID, unsigned long interval);
long StopPeriodicMsg(unsigned long channelID, unsigned long msgID);
long StartMsgFilter(unsigned long channelID, unsigned long filterType, const AppMsg* pMaskMsg,
                    const AppMsg* pPatternMsg, const AppMsg* pFlowControlMsg, unsigned long* pFilterID);
long StopMsgFilter(unsigned long channelID, unsigned long filterID);
long SetProgrammingVoltage(unsigned long deviceID, unsigned long pinNumber, unsigned long voltage);
long ReadVersion(unsigned long deviceID, char* pFirmwareVersion, char* pDllVersion, char* pApiVersion);
long GetLastError(char* pErrorDescription);
long Ioctl(unsigned long channelID, unsigned long ioctlID, void* pInput, void* pOutput);

// What an exception escaping a call becomes (nothing crosses the C boundary).
long FailInternal(const char* call, const char* what);

}  // namespace kvj2534
