/*
 * libkvj2534 as a third-party C program uses it: only the public header, the
 * library loaded with dlopen, the built-in simulated device.
 *
 *   test_j2534api_c LIBRARY [--canfd | --leave-open]
 *
 * Reads the simulated vehicle's VIN over ISO 15765 through a flow-control
 * filter, shows that nothing passes once the filter is stopped, counts the
 * periodic messages that reach the simulated bus in one second (each one
 * that has left the bus comes back as a loop-back message), and tries the
 * calls an application gets wrong.  With --canfd the channel is opened with
 * the CAN FD compatibility layer's protocol id 32786, which the driver
 * settings must switch on.  With --leave-open it opens a device, starts a
 * periodic message and unloads the library without closing anything: the
 * library must close it all itself.
 */
#define _POSIX_C_SOURCE 200809L
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <kvj2534/j2534.h>

#define CANFD_ISO15765 32786UL
#define CANFD_OVERRIDE_A 32860UL
#define CANFD_OVERRIDE_B 32769UL
#define PERIODIC_INTERVAL_MS 50UL
#define PERIODIC_WINDOW_MS 1000UL
#define VIN_TIMEOUT_MS 3000UL
#define QUIET_TIMEOUT_MS 300UL
#define VIN_LENGTH 17

static const char kExpectedVin[] = "1KVHW23E5N0000001";

static struct {
    KVJ2534_OPEN_FN Open;
    KVJ2534_CLOSE_FN Close;
    KVJ2534_CONNECT_FN Connect;
    KVJ2534_DISCONNECT_FN Disconnect;
    KVJ2534_READ_MSGS_FN ReadMsgs;
    KVJ2534_WRITE_MSGS_FN WriteMsgs;
    KVJ2534_START_PERIODIC_MSG_FN StartPeriodicMsg;
    KVJ2534_STOP_PERIODIC_MSG_FN StopPeriodicMsg;
    KVJ2534_START_MSG_FILTER_FN StartMsgFilter;
    KVJ2534_STOP_MSG_FILTER_FN StopMsgFilter;
    KVJ2534_SET_PROGRAMMING_VOLTAGE_FN SetProgrammingVoltage;
    KVJ2534_READ_VERSION_FN ReadVersion;
    KVJ2534_GET_LAST_ERROR_FN GetLastError;
    KVJ2534_IOCTL_FN Ioctl;
} api;

static int failures;

#define CHECK(cond, ...)                                                 \
    do {                                                                 \
        if (!(cond)) {                                                   \
            fprintf(stderr, "FAILED line %d: %s: ", __LINE__, #cond);    \
            fprintf(stderr, __VA_ARGS__);                                \
            fputc('\n', stderr);                                         \
            ++failures;                                                  \
        }                                                                \
    } while (0)

/* A call's status against the expected one; a failure shows the last-error text. */
#define CHECK_STATUS(call, expected)                                                          \
    do {                                                                                      \
        long got_ = (call);                                                                   \
        if (got_ != (long)(expected)) {                                                       \
            char text_[KVJ2534_TEXT_SIZE];                                                    \
            api.GetLastError(text_);                                                          \
            fprintf(stderr, "FAILED line %d: %s returned %ld, expected %ld (%s)\n", __LINE__, \
                    #call, got_, (long)(expected), text_);                                    \
            ++failures;                                                                       \
        }                                                                                     \
    } while (0)

static void *Symbol(void *library, const char *name) {
    void *symbol = dlsym(library, name);
    if (!symbol) {
        fprintf(stderr, "missing symbol %s\n", name);
        exit(2);
    }
    return symbol;
}

static void *Load(const char *path) {
    void *library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
        exit(2);
    }
    *(void **)&api.Open = Symbol(library, "PassThruOpen");
    *(void **)&api.Close = Symbol(library, "PassThruClose");
    *(void **)&api.Connect = Symbol(library, "PassThruConnect");
    *(void **)&api.Disconnect = Symbol(library, "PassThruDisconnect");
    *(void **)&api.ReadMsgs = Symbol(library, "PassThruReadMsgs");
    *(void **)&api.WriteMsgs = Symbol(library, "PassThruWriteMsgs");
    *(void **)&api.StartPeriodicMsg = Symbol(library, "PassThruStartPeriodicMsg");
    *(void **)&api.StopPeriodicMsg = Symbol(library, "PassThruStopPeriodicMsg");
    *(void **)&api.StartMsgFilter = Symbol(library, "PassThruStartMsgFilter");
    *(void **)&api.StopMsgFilter = Symbol(library, "PassThruStopMsgFilter");
    *(void **)&api.SetProgrammingVoltage = Symbol(library, "PassThruSetProgrammingVoltage");
    *(void **)&api.ReadVersion = Symbol(library, "PassThruReadVersion");
    *(void **)&api.GetLastError = Symbol(library, "PassThruGetLastError");
    *(void **)&api.Ioctl = Symbol(library, "PassThruIoctl");
    return library;
}

static unsigned long NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (unsigned long)t.tv_sec * 1000UL + (unsigned long)t.tv_nsec / 1000000UL;
}

/* Sleeps out a measuring window (not a wait for an event). */
static void SleepUntil(unsigned long deadlineMs) {
    for (unsigned long now = NowMs(); now < deadlineMs; now = NowMs()) {
        struct timespec pause = {(time_t)((deadlineMs - now) / 1000UL), (long)((deadlineMs - now) % 1000UL) * 1000000L};
        nanosleep(&pause, NULL);
    }
}

/* A message for CAN identifier `id` with the given payload. */
static PASSTHRU_MSG Message(unsigned long protocol, unsigned long id, const unsigned char *payload, size_t size) {
    PASSTHRU_MSG m;
    memset(&m, 0, sizeof m);
    m.ProtocolID = protocol;
    m.TxFlags = ISO15765_FRAME_PAD;
    m.Data[0] = (unsigned char)(id >> 24);
    m.Data[1] = (unsigned char)(id >> 16);
    m.Data[2] = (unsigned char)(id >> 8);
    m.Data[3] = (unsigned char)id;
    memcpy(m.Data + 4, payload, size);
    m.DataSize = 4 + size;
    return m;
}

static long SetConfig(unsigned long channel, unsigned long parameter, unsigned long value) {
    SCONFIG config = {parameter, value};
    SCONFIG_LIST list = {1, &config};
    return api.Ioctl(channel, SET_CONFIG, &list, NULL);
}

/* Reads until the VIN answer (service 49 02) comes or the time-out passes. */
static int ReadVin(unsigned long channel, unsigned long protocol, char *vin) {
    const unsigned long deadline = NowMs() + VIN_TIMEOUT_MS;
    while (NowMs() < deadline) {
        PASSTHRU_MSG msg;
        unsigned long count = 1;
        long status = api.ReadMsgs(channel, &msg, &count, deadline - NowMs());
        if (status != STATUS_NOERROR && status != ERR_TIMEOUT) return 0;
        if (count == 0) continue;
        if (msg.RxStatus & (TX_MSG_TYPE | ISO15765_FIRST_FRAME)) continue;
        CHECK(msg.ProtocolID == protocol, "read message carries ProtocolID %lu", msg.ProtocolID);
        if (msg.DataSize == 7 + VIN_LENGTH && msg.Data[4] == 0x49 && msg.Data[5] == 0x02) {
            memcpy(vin, msg.Data + 7, VIN_LENGTH);
            vin[VIN_LENGTH] = '\0';
            return 1;
        }
    }
    return 0;
}

/* Reads until QUIET_TIMEOUT_MS pass without a message; counts the messages
 * and, of them, the loop-backs of 3E 80. */
static void Drain(unsigned long channel, unsigned long *all, unsigned long *testerPresent) {
    *all = *testerPresent = 0;
    for (;;) {
        PASSTHRU_MSG msgs[16];
        unsigned long count = 16;
        long status = api.ReadMsgs(channel, msgs, &count, QUIET_TIMEOUT_MS);
        CHECK(status == STATUS_NOERROR || status == ERR_TIMEOUT, "read status %ld", status);
        for (unsigned long i = 0; i < count; ++i) {
            ++*all;
            if ((msgs[i].RxStatus & TX_MSG_TYPE) && msgs[i].DataSize >= 6 && msgs[i].Data[4] == 0x3E &&
                msgs[i].Data[5] == 0x80)
                ++*testerPresent;
        }
        if (count == 0) return;
    }
}

static void BadCalls(unsigned long device, unsigned long channel, unsigned long protocol) {
    unsigned long id = 0;
    char text[KVJ2534_TEXT_SIZE];
    CHECK_STATUS(api.Open((void *)"simulate", NULL), ERR_NULL_PARAMETER);
    CHECK_STATUS(api.Open((void *)"bogus://device", &id), ERR_DEVICE_NOT_CONNECTED);
    CHECK_STATUS(api.GetLastError(text), STATUS_NOERROR);
    CHECK(strstr(text, "Unknown device name") != NULL, "last error \"%s\"", text);
    CHECK_STATUS(api.GetLastError(NULL), ERR_NULL_PARAMETER);
    if (sizeof(unsigned long) > 4) {
        /* Numbers the device cannot hold are refused, not cut to 32 bits. */
        unsigned long wide = (unsigned long)1 << 32;
        CHECK_STATUS(api.Connect(device, wide | ISO15765, 0, 500000, &id), ERR_INVALID_PROTOCOL_ID);
        CHECK_STATUS(api.Connect(device, ISO15765, 0, wide | 500000, &id), ERR_INVALID_BAUDRATE);
    }
    PASSTHRU_MSG big = Message(protocol, 0x7E0, (const unsigned char *)"\x3E\x00", 2);
    big.DataSize = KVJ2534_MSG_DATA_SIZE + 1;
    unsigned long count = 1;
    CHECK_STATUS(api.WriteMsgs(channel, &big, &count, 0), ERR_INVALID_MSG);
    CHECK(count == 0, "%lu messages reported written", count);
    CHECK_STATUS(api.SetProgrammingVoltage(device, 15, 12000), ERR_NOT_SUPPORTED);
    CHECK_STATUS(api.Ioctl(channel, 0x06, NULL, NULL), ERR_INVALID_IOCTL_ID);
}

static int LeaveOpen(void *library) {
    unsigned long device = 0, channel = 0, periodic = 0;
    CHECK_STATUS(api.Open((void *)"simulate", &device), STATUS_NOERROR);
    CHECK_STATUS(api.Connect(device, ISO15765, 0, 500000, &channel), STATUS_NOERROR);
    const unsigned char testerPresentRequest[2] = {0x3E, 0x80};
    PASSTHRU_MSG tp = Message(ISO15765, 0x7E0, testerPresentRequest, sizeof testerPresentRequest);
    CHECK_STATUS(api.StartPeriodicMsg(channel, &tp, &periodic, PERIODIC_INTERVAL_MS), STATUS_NOERROR);
    dlclose(library);
    return failures ? 1 : 0;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s LIBRARY [--canfd]\n", argv[0]);
        return 2;
    }
    const int canFd = argc > 2 && strcmp(argv[2], "--canfd") == 0;
    const int leaveOpen = argc > 2 && strcmp(argv[2], "--leave-open") == 0;
    const unsigned long protocol = canFd ? CANFD_ISO15765 : ISO15765;
    void *library = Load(argv[1]);
    if (leaveOpen) return LeaveOpen(library);

    unsigned long device = 0, channel = 0, filter = 0, periodic = 0;
    CHECK_STATUS(api.Open((void *)"simulate", &device), STATUS_NOERROR);
    char firmware[KVJ2534_TEXT_SIZE], dll[KVJ2534_TEXT_SIZE], apiVersion[KVJ2534_TEXT_SIZE];
    CHECK_STATUS(api.ReadVersion(device, firmware, dll, apiVersion), STATUS_NOERROR);
    CHECK(strcmp(apiVersion, "04.04") == 0 && firmware[0] != '\0' && dll[0] != '\0', "versions %s / %s / %s", firmware,
          dll, apiVersion);
    CHECK_STATUS(api.Connect(device, protocol, 0, 500000, &channel), STATUS_NOERROR);

    /* The compatibility layer takes its four parameters itself; without it
     * the device refuses them on an ISO 15765 channel. */
    if (canFd) {
        CHECK_STATUS(SetConfig(channel, CANFD_OVERRIDE_A, 0), STATUS_NOERROR);
        CHECK_STATUS(SetConfig(channel, CANFD_OVERRIDE_B, 0), STATUS_NOERROR);
    } else {
        CHECK(SetConfig(channel, CANFD_OVERRIDE_A, 0) != STATUS_NOERROR, "override parameter accepted");
    }

    /* VIN through a flow-control filter for 7E0 / 7E8. */
    const unsigned char none[1] = {0};
    PASSTHRU_MSG maskMsg = Message(protocol, 0xFFFFFFFFUL, none, 0);
    PASSTHRU_MSG patternMsg = Message(protocol, 0x7E8, none, 0);
    PASSTHRU_MSG flowMsg = Message(protocol, 0x7E0, none, 0);
    CHECK_STATUS(api.StartMsgFilter(channel, FLOW_CONTROL_FILTER, &maskMsg, &patternMsg, &flowMsg, &filter),
                 STATUS_NOERROR);
    const unsigned char vinRequest[2] = {0x09, 0x02};
    PASSTHRU_MSG request = Message(protocol, 0x7E0, vinRequest, sizeof vinRequest);
    unsigned long count = 1;
    CHECK_STATUS(api.WriteMsgs(channel, &request, &count, 1000), STATUS_NOERROR);
    char vin[VIN_LENGTH + 1] = "";
    CHECK(ReadVin(channel, protocol, vin), "no VIN answer");
    CHECK(strcmp(vin, kExpectedVin) == 0, "VIN \"%s\"", vin);
    printf("VIN: %s\n", vin);

    /* With the filter stopped, the answer has nowhere to go. */
    CHECK_STATUS(api.StopMsgFilter(channel, filter), STATUS_NOERROR);
    CHECK_STATUS(api.StopMsgFilter(channel, filter), ERR_INVALID_FILTER_ID);
    count = 1;
    CHECK_STATUS(api.WriteMsgs(channel, &request, &count, 1000), STATUS_NOERROR);
    unsigned long all = 0, testerPresent = 0;
    Drain(channel, &all, &testerPresent);
    CHECK(all == 0, "%lu messages passed without a filter", all);

    /* 3E 80 every 50 ms for one second; each loop-back is a frame the bus carried. */
    CHECK_STATUS(SetConfig(channel, LOOPBACK, 1), STATUS_NOERROR);
    const unsigned char testerPresentRequest[2] = {0x3E, 0x80};
    PASSTHRU_MSG tp = Message(protocol, 0x7E0, testerPresentRequest, sizeof testerPresentRequest);
    const unsigned long start = NowMs();
    CHECK_STATUS(api.StartPeriodicMsg(channel, &tp, &periodic, PERIODIC_INTERVAL_MS), STATUS_NOERROR);
    SleepUntil(start + PERIODIC_WINDOW_MS);
    CHECK_STATUS(api.StopPeriodicMsg(channel, periodic), STATUS_NOERROR);
    const unsigned long elapsed = NowMs() - start;
    Drain(channel, &all, &testerPresent);
    /* One at the start, then one per interval; a loaded machine stretches the
     * window, so the bounds follow what was measured (18..22 for 1 s). */
    const unsigned long expected = elapsed / PERIODIC_INTERVAL_MS + 1;
    printf("periodic: %lu on the bus in %lu ms (expected about %lu)\n", testerPresent, elapsed, expected);
    CHECK(testerPresent + 3 >= expected && testerPresent <= expected + 1, "%lu periodic messages in %lu ms",
          testerPresent, elapsed);
    CHECK_STATUS(api.StopPeriodicMsg(channel, periodic), ERR_INVALID_MSG_ID);

    BadCalls(device, channel, protocol);

    CHECK_STATUS(api.Disconnect(channel), STATUS_NOERROR);
    CHECK_STATUS(api.Close(device), STATUS_NOERROR);
    /* After close every handle is unknown. */
    count = 1;
    CHECK_STATUS(api.ReadMsgs(channel, &request, &count, 0), ERR_INVALID_CHANNEL_ID);
    CHECK_STATUS(api.Connect(device, ISO15765, 0, 500000, &channel), ERR_INVALID_DEVICE_ID);
    CHECK_STATUS(api.Close(device), ERR_INVALID_DEVICE_ID);

    dlclose(library);
    if (failures) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("all checks passed\n");
    return 0;
}
