// The termios settings the serial device applies, apart from the calls that
// apply them, so they can be checked without a real UART (pseudo-terminals
// ignore parity and character size).
#pragma once

#include <termios.h>

#include <cstdint>

// Raw transfers, keeping the speed already set: no echo, no translation, no
// flow control, reads that never wait inside read().
void MakeRawTermios(termios& t);
// Baud rate (the nearest standard rate not above it; 50 below that), 8 data
// bits, one stop bit, no flow control and the parity code of PSerialDevice.
void ApplyLineParameters(termios& t, uint32_t baudRate, int parity);
