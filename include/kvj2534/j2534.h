/*
 * libkvj2534: the SAE J2534-1 (version 04.04) pass-thru interface to Korvane
 * vehicle interfaces and to the built-in simulated device, for programs of
 * any language that can load a shared library.
 *
 * Every call returns one of the status codes below; when it is not
 * STATUS_NOERROR, PassThruGetLastError gives a short text saying why (the
 * text belongs to the calling thread).  Numbers are `unsigned long`, as the
 * standard declares them; on 64-bit Linux that is 64 bits wide, but the
 * devices work in 32 bits, so a value above 0xFFFFFFFF is refused with an
 * error rather than cut short.
 *
 * Device names for PassThruOpen (pName, a NUL-terminated UTF-8 text):
 *   NULL or ""          the device named by the environment variable
 *                       KORVANE_J2534_DEVICE, else the first device found
 *   "tcp://HOST"        a device on the network (port 1302); "udp://HOST"
 *   "com://NAME"        a serial port, "com:///dev/ttyUSB0" for a path
 *   "usb://INSTANCE"    a USB device by its serial number
 *   "simulate"          the built-in simulated device;
 *   "simulate:MODEL"    the same with another model (vexa, rennic, ...)
 *
 * Threads: each device may be used from any thread; calls on one device are
 * carried out one after another, calls on different devices at the same
 * time.  Handles (device, channel, filter and periodic message ids) are
 * unique within the process.
 *
 * Loading at run time: dlopen(KVJ2534_LIBRARY_NAME, RTLD_NOW) and dlsym each
 * name into the matching KVJ2534_*_FN pointer type.
 */
#ifndef KVJ2534_J2534_H
#define KVJ2534_J2534_H

#if defined(__GNUC__)
#define KVJ2534_API __attribute__((visibility("default")))
#else
#define KVJ2534_API
#endif

#define KVJ2534_LIBRARY_NAME "libkvj2534.so.1"
/* Sizes of the texts PassThruReadVersion and PassThruGetLastError fill. */
#define KVJ2534_TEXT_SIZE 80
/* Bytes a PASSTHRU_MSG can carry. */
#define KVJ2534_MSG_DATA_SIZE 4128

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Structures ----------------------------------------------------------- */

/* One message to or from a vehicle network.  For CAN and ISO 15765 the first
 * four Data bytes hold the CAN identifier, most significant byte first. */
typedef struct PASSTHRU_MSG {
    unsigned long ProtocolID;     /* the channel's protocol */
    unsigned long RxStatus;       /* receive status bits (RX_* below) */
    unsigned long TxFlags;        /* transmit flags */
    unsigned long Timestamp;      /* microseconds, set by the device */
    unsigned long DataSize;       /* bytes used in Data, at most 4128 */
    unsigned long ExtraDataIndex; /* where any extra data (a checksum) begins */
    unsigned char Data[KVJ2534_MSG_DATA_SIZE];
} PASSTHRU_MSG;

/* One configuration parameter (GET_CONFIG, SET_CONFIG). */
typedef struct SCONFIG {
    unsigned long Parameter;
    unsigned long Value;
} SCONFIG;

typedef struct SCONFIG_LIST {
    unsigned long NumOfParams;
    SCONFIG *ConfigPtr;
} SCONFIG_LIST;

/* Bytes for FIVE_BAUD_INIT and the functional address IOCTLs. */
typedef struct SBYTE_ARRAY {
    unsigned long NumOfBytes;
    unsigned char *BytePtr;
} SBYTE_ARRAY;

/* ---- Functions ------------------------------------------------------------ */

KVJ2534_API long PassThruOpen(void *pName, unsigned long *pDeviceID);
KVJ2534_API long PassThruClose(unsigned long DeviceID);
KVJ2534_API long PassThruConnect(unsigned long DeviceID, unsigned long ProtocolID, unsigned long Flags,
                                 unsigned long BaudRate, unsigned long *pChannelID);
KVJ2534_API long PassThruDisconnect(unsigned long ChannelID);
/* *pNumMsgs: in, how many pMsg holds; out, how many were read. */
KVJ2534_API long PassThruReadMsgs(unsigned long ChannelID, PASSTHRU_MSG *pMsg, unsigned long *pNumMsgs,
                                  unsigned long Timeout);
/* *pNumMsgs: in, how many to send; out, how many were sent.  Timeout 0 queues
 * the messages; otherwise the call waits up to Timeout ms for them to go. */
KVJ2534_API long PassThruWriteMsgs(unsigned long ChannelID, PASSTHRU_MSG *pMsg, unsigned long *pNumMsgs,
                                   unsigned long Timeout);
/* TimeInterval in ms, 5 to 65535; at most 10 messages per channel. */
KVJ2534_API long PassThruStartPeriodicMsg(unsigned long ChannelID, PASSTHRU_MSG *pMsg, unsigned long *pMsgID,
                                          unsigned long TimeInterval);
KVJ2534_API long PassThruStopPeriodicMsg(unsigned long ChannelID, unsigned long MsgID);
/* pFlowControlMsg: required for FLOW_CONTROL_FILTER, NULL for the others. */
KVJ2534_API long PassThruStartMsgFilter(unsigned long ChannelID, unsigned long FilterType, PASSTHRU_MSG *pMaskMsg,
                                        PASSTHRU_MSG *pPatternMsg, PASSTHRU_MSG *pFlowControlMsg,
                                        unsigned long *pFilterID);
KVJ2534_API long PassThruStopMsgFilter(unsigned long ChannelID, unsigned long FilterID);
KVJ2534_API long PassThruSetProgrammingVoltage(unsigned long DeviceID, unsigned long PinNumber,
                                               unsigned long Voltage);
/* Each buffer holds KVJ2534_TEXT_SIZE bytes. */
KVJ2534_API long PassThruReadVersion(unsigned long DeviceID, char *pFirmwareVersion, char *pDllVersion,
                                     char *pApiVersion);
KVJ2534_API long PassThruGetLastError(char *pErrorDescription);
/* ChannelID is the DeviceID for READ_VBATT, READ_PROG_VOLTAGE and the
 * device-wide vendor IOCTLs. */
KVJ2534_API long PassThruIoctl(unsigned long ChannelID, unsigned long IoctlID, void *pInput, void *pOutput);

/* Pointer types for dlsym. */
typedef long (*KVJ2534_OPEN_FN)(void *, unsigned long *);
typedef long (*KVJ2534_CLOSE_FN)(unsigned long);
typedef long (*KVJ2534_CONNECT_FN)(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long *);
typedef long (*KVJ2534_DISCONNECT_FN)(unsigned long);
typedef long (*KVJ2534_READ_MSGS_FN)(unsigned long, PASSTHRU_MSG *, unsigned long *, unsigned long);
typedef long (*KVJ2534_WRITE_MSGS_FN)(unsigned long, PASSTHRU_MSG *, unsigned long *, unsigned long);
typedef long (*KVJ2534_START_PERIODIC_MSG_FN)(unsigned long, PASSTHRU_MSG *, unsigned long *, unsigned long);
typedef long (*KVJ2534_STOP_PERIODIC_MSG_FN)(unsigned long, unsigned long);
typedef long (*KVJ2534_START_MSG_FILTER_FN)(unsigned long, unsigned long, PASSTHRU_MSG *, PASSTHRU_MSG *,
                                            PASSTHRU_MSG *, unsigned long *);
typedef long (*KVJ2534_STOP_MSG_FILTER_FN)(unsigned long, unsigned long);
typedef long (*KVJ2534_SET_PROGRAMMING_VOLTAGE_FN)(unsigned long, unsigned long, unsigned long);
typedef long (*KVJ2534_READ_VERSION_FN)(unsigned long, char *, char *, char *);
typedef long (*KVJ2534_GET_LAST_ERROR_FN)(char *);
typedef long (*KVJ2534_IOCTL_FN)(unsigned long, unsigned long, void *, void *);

#ifdef __cplusplus
}
#endif

/* ---- Status codes --------------------------------------------------------- */
#define STATUS_NOERROR 0x00
#define ERR_NOT_SUPPORTED 0x01
#define ERR_INVALID_CHANNEL_ID 0x02
#define ERR_INVALID_PROTOCOL_ID 0x03
#define ERR_NULL_PARAMETER 0x04
#define ERR_INVALID_IOCTL_VALUE 0x05
#define ERR_INVALID_FLAGS 0x06
#define ERR_FAILED 0x07
#define ERR_DEVICE_NOT_CONNECTED 0x08
#define ERR_TIMEOUT 0x09
#define ERR_INVALID_MSG 0x0A
#define ERR_INVALID_TIME_INTERVAL 0x0B
#define ERR_EXCEEDED_LIMIT 0x0C
#define ERR_INVALID_MSG_ID 0x0D
#define ERR_DEVICE_IN_USE 0x0E
#define ERR_INVALID_IOCTL_ID 0x0F
#define ERR_BUFFER_EMPTY 0x10
#define ERR_BUFFER_FULL 0x11
#define ERR_BUFFER_OVERFLOW 0x12
#define ERR_PIN_INVALID 0x13
#define ERR_CHANNEL_IN_USE 0x14
#define ERR_MSG_PROTOCOL_ID 0x15
#define ERR_INVALID_FILTER_ID 0x16
#define ERR_NO_FLOW_CONTROL 0x17
#define ERR_NOT_UNIQUE 0x18
#define ERR_INVALID_BAUDRATE 0x19
#define ERR_INVALID_DEVICE_ID 0x1A

/* ---- Protocols (PassThruConnect, PASSTHRU_MSG.ProtocolID) ------------------ */
#define J1850VPW 0x01
#define J1850PWM 0x02
#define ISO9141 0x03
#define ISO14230 0x04
#define CAN 0x05
#define ISO15765 0x06
#define SCI_A_ENGINE 0x07
#define SCI_A_TRANS 0x08
#define SCI_B_ENGINE 0x09
#define SCI_B_TRANS 0x0A

/* ---- PassThruConnect flags ------------------------------------------------- */
#define CAN_29BIT_ID 0x00000100
#define ISO9141_NO_CHECKSUM 0x00000200
#define CAN_ID_BOTH 0x00000800
#define ISO9141_K_LINE_ONLY 0x00001000

/* ---- PASSTHRU_MSG.TxFlags (CAN_29BIT_ID above applies too) ----------------- */
#define ISO15765_FRAME_PAD 0x00000040
#define ISO15765_ADDR_TYPE 0x00000080
#define WAIT_P3_MIN_ONLY 0x00000200
#define SW_CAN_HV_TX 0x00000400
#define SCI_MODE 0x00400000
#define SCI_TX_VOLTAGE 0x00800000

/* ---- PASSTHRU_MSG.RxStatus (CAN_29BIT_ID and ISO15765_ADDR_TYPE apply too) -- */
#define TX_MSG_TYPE 0x00000001
#define START_OF_MESSAGE 0x00000002
#define ISO15765_FIRST_FRAME 0x00000002
#define RX_BREAK 0x00000004
#define TX_INDICATION 0x00000008
#define TX_DONE 0x00000008
#define ISO15765_PADDING_ERROR 0x00000010
#define ISO15765_EXT_ADDR 0x00000080

/* ---- Filter types ---------------------------------------------------------- */
#define PASS_FILTER 0x01
#define BLOCK_FILTER 0x02
#define FLOW_CONTROL_FILTER 0x03

/* ---- Programming voltage (PassThruSetProgrammingVoltage) ------------------- */
#define SHORT_TO_GROUND 0xFFFFFFFEUL
#define VOLTAGE_OFF 0xFFFFFFFFUL

/* ---- IOCTLs ---------------------------------------------------------------- */
#define GET_CONFIG 0x01                         /* pInput: SCONFIG_LIST */
#define SET_CONFIG 0x02                         /* pInput: SCONFIG_LIST */
#define READ_VBATT 0x03                         /* pOutput: unsigned long, mV */
#define FIVE_BAUD_INIT 0x04                     /* pInput, pOutput: SBYTE_ARRAY */
#define FAST_INIT 0x05                          /* pInput, pOutput: PASSTHRU_MSG */
#define CLEAR_TX_BUFFER 0x07
#define CLEAR_RX_BUFFER 0x08
#define CLEAR_PERIODIC_MSGS 0x09
#define CLEAR_MSG_FILTERS 0x0A
#define CLEAR_FUNCT_MSG_LOOKUP_TABLE 0x0B
#define ADD_TO_FUNCT_MSG_LOOKUP_TABLE 0x0C      /* pInput: SBYTE_ARRAY */
#define DELETE_FROM_FUNCT_MSG_LOOKUP_TABLE 0x0D /* pInput: SBYTE_ARRAY */
#define READ_PROG_VOLTAGE 0x0E                  /* pOutput: unsigned long, mV */

/* ---- Configuration parameters (SCONFIG.Parameter) -------------------------- */
#define DATA_RATE 0x01
#define LOOPBACK 0x03
#define NODE_ADDRESS 0x04
#define NETWORK_LINE 0x05
#define P1_MIN 0x06
#define P1_MAX 0x07
#define P2_MIN 0x08
#define P2_MAX 0x09
#define P3_MIN 0x0A
#define P3_MAX 0x0B
#define P4_MIN 0x0C
#define P4_MAX 0x0D
#define W1 0x0E
#define W2 0x0F
#define W3 0x10
#define W4 0x11
#define W5 0x12
#define TIDLE 0x13
#define TINIL 0x14
#define TWUP 0x15
#define PARITY 0x16
#define BIT_SAMPLE_POINT 0x17
#define SYNC_JUMP_WIDTH 0x18
#define W0 0x19
#define T1_MAX 0x1A
#define T2_MAX 0x1B
#define T4_MAX 0x1C
#define T5_MAX 0x1D
#define ISO15765_BS 0x1E
#define ISO15765_STMIN 0x1F
#define DATA_BITS 0x20
#define FIVE_BAUD_MOD 0x21
#define BS_TX 0x22
#define STMIN_TX 0x23
#define T3_MAX 0x24
#define ISO15765_WFT_MAX 0x25

#endif /* KVJ2534_J2534_H */
