// The serial data port.  PDataPortRs232 is the transport-neutral part (name,
// identifier, line parameters); PDataPortRs232Posix drives a termios device.
// Callers name the machine's class through PDataPortRs232Native.
//
// What the serial port adds to the PDataPort contract:
//  - No line configuration at open: the device keeps the speed and framing it
//    has; the line is only switched to raw transfers.  SetCommParameters sets
//    speed and parity explicitly.
//  - Read time-outs are per call: a read returns as soon as one byte is there,
//    or empty (false) after timeoutMs; 0 returns at once with what is there.
//    A hang-up (EIO, ENXIO, ENODEV: the far side of a pseudo-terminal closed,
//    an adapter unplugged) is the lost peer of the PDataPort contract; later
//    reads fail at once.
//  - Flush discards both the received and the not yet transmitted bytes.
//  - PDATAPORT_FLAG_SYNCHRONOUS_IO: blocking writes that return when the
//    driver took every byte; by default writes never wait longer than
//    PSerialDevice::kWriteStallLimitMs without progress.
//  - OpenPort on an open port fails and leaves it open.
#pragma once

#include <cstdint>

#include "dataports/dataport.h"
#include "platform/serial_device.h"

class PDataPortRs232 : public PDataPort {
public:
    // Parity codes of SetCommParameters; any other code means no parity.
    enum : int { kParityEven = 0, kParityMark = 1, kParityOdd = 3, kParitySpace = 4 };

    explicit PDataPortRs232(uint32_t flags) : PDataPort(flags) {}

    int GetPortType() const override { return PDATAPORT_TYPE_RS232; }
    const PChar* GetPortName() const override { return m_Name.c_str(); }
    void GetIdentifier(PString& out) const override { out = m_Identifier; }

    // The device name: "ttyUSB0" (a device in /dev), or on other systems the
    // name their serial ports carry.  Fails with a trace when already open,
    // when the name is empty or longer than kMaxDeviceNameLength.
    virtual bool OpenPort(const PString& identifier) = 0;
    // Baud rate, 8 data bits, one stop bit, no flow control, parity by code.
    // The second, fourth and fifth arguments are accepted and ignored.
    virtual bool SetCommParameters(uint32_t baudRate, int dataBits, int parity, int stopBits, bool flowControl) = 0;

    // Longest device name accepted (the device path must fit 256 characters
    // with its prefix); a longer one is refused at open.
    static constexpr uint32_t kMaxDeviceNameLength = 251;

protected:
    PString m_Name;
    PString m_Identifier;
};

class PDataPortRs232Posix : public PDataPortRs232 {
public:
    explicit PDataPortRs232Posix(uint32_t flags);
    ~PDataPortRs232Posix() override;

    bool ReadByte(uint8_t* out, uint32_t timeoutMs) override;
    bool WriteByte(uint8_t value) override;
    bool Read(uint8_t* buffer, uint32_t maxLength, uint32_t* received, uint32_t timeoutMs) override;
    bool Write(const uint8_t* data, uint32_t length) override;
    bool Flush() override;
    // A name without '/' opens /dev/<name>; an absolute path (as a
    // pseudo-terminal's "/dev/pts/3") opens that path.  A relative name holding
    // a '/' is refused, so an identifier can never leave /dev.
    bool OpenPort(const PString& identifier) override;
    bool ClosePort() override;
    bool SetCommParameters(uint32_t baudRate, int dataBits, int parity, int stopBits, bool flowControl) override;

    // The serial devices of this machine, in listing order (names such as
    // "ttyUSB0", each a factory identifier).
    static void EnumValidPorts(PStringArray& ports);

private:
    PSerialDevice m_Device;
};

using PDataPortRs232Native = PDataPortRs232Posix;
