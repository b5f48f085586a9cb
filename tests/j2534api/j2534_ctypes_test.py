#!/usr/bin/env python3
"""libkvj2534 from Python with ctypes, the way diagnostic scripts load a
pass-thru library: the structures declared with c_ulong as the public header
declares them, the device a kvsim process on a loopback address.

  j2534_ctypes_test.py LIBRARY KVSIM ADDRESS

Reads the simulated vehicle's VIN over ISO 15765 through a flow-control
filter, shows that nothing passes once the filter is stopped, and counts the
periodic messages that reach the simulated bus in one second.  Standard
library only.
"""
import ctypes
import os
import subprocess
import sys
import tempfile
import time
import unittest
from ctypes import POINTER, byref, c_char_p, c_long, c_ubyte, c_ulong, c_void_p

STATUS_NOERROR, ERR_INVALID_CHANNEL_ID, ERR_NULL_PARAMETER = 0x00, 0x02, 0x04
ERR_TIMEOUT, ERR_INVALID_MSG, ERR_INVALID_DEVICE_ID, ERR_INVALID_FILTER_ID = 0x09, 0x0A, 0x1A, 0x16
ERR_INVALID_PROTOCOL_ID = 0x03
ISO15765, FLOW_CONTROL_FILTER, ISO15765_FRAME_PAD, TX_MSG_TYPE = 0x06, 0x03, 0x40, 0x01
ISO15765_FIRST_FRAME, SET_CONFIG, LOOPBACK = 0x02, 0x02, 0x03
J2534_PORT = 1302  # the port tcp:// identifiers name
EXPECTED_VIN = "1KVHW23E5N0000001"
PERIODIC_INTERVAL_MS = 50
PERIODIC_WINDOW_S = 1.0


class PASSTHRU_MSG(ctypes.Structure):
    _fields_ = [("ProtocolID", c_ulong), ("RxStatus", c_ulong), ("TxFlags", c_ulong), ("Timestamp", c_ulong),
                ("DataSize", c_ulong), ("ExtraDataIndex", c_ulong), ("Data", c_ubyte * 4128)]


class SCONFIG(ctypes.Structure):
    _fields_ = [("Parameter", c_ulong), ("Value", c_ulong)]


class SCONFIG_LIST(ctypes.Structure):
    _fields_ = [("NumOfParams", c_ulong), ("ConfigPtr", POINTER(SCONFIG))]


def message(can_id, payload=b""):
    m = PASSTHRU_MSG(ProtocolID=ISO15765, TxFlags=ISO15765_FRAME_PAD)
    data = can_id.to_bytes(4, "big") + bytes(payload)
    m.Data[:len(data)] = data
    m.DataSize = len(data)
    return m


def declare(lib):
    """The prototypes of the public header, so every number travels as c_ulong."""
    msg, ulong_p = POINTER(PASSTHRU_MSG), POINTER(c_ulong)
    prototypes = {
        "PassThruOpen": [c_char_p, ulong_p],
        "PassThruClose": [c_ulong],
        "PassThruConnect": [c_ulong, c_ulong, c_ulong, c_ulong, ulong_p],
        "PassThruDisconnect": [c_ulong],
        "PassThruReadMsgs": [c_ulong, msg, ulong_p, c_ulong],
        "PassThruWriteMsgs": [c_ulong, msg, ulong_p, c_ulong],
        "PassThruStartPeriodicMsg": [c_ulong, msg, ulong_p, c_ulong],
        "PassThruStopPeriodicMsg": [c_ulong, c_ulong],
        "PassThruStartMsgFilter": [c_ulong, c_ulong, msg, msg, msg, ulong_p],
        "PassThruStopMsgFilter": [c_ulong, c_ulong],
        "PassThruGetLastError": [c_char_p],
        "PassThruIoctl": [c_ulong, c_ulong, c_void_p, c_void_p],
    }
    for name, args in prototypes.items():
        function = getattr(lib, name)
        function.argtypes = args
        function.restype = c_long
    return lib


class CtypesTest(unittest.TestCase):
    lib = None
    address = None

    def call(self, expected, name, *args):
        status = getattr(self.lib, name)(*args)
        if status != expected:
            text = ctypes.create_string_buffer(80)
            self.lib.PassThruGetLastError(text)
            self.fail(f"{name} returned {status}, expected {expected}: {text.value.decode()}")

    def read(self, channel, capacity, timeout_ms):
        msgs = (PASSTHRU_MSG * capacity)()
        count = c_ulong(capacity)
        status = self.lib.PassThruReadMsgs(channel, msgs, byref(count), timeout_ms)
        self.assertIn(status, (STATUS_NOERROR, ERR_TIMEOUT))
        return list(msgs[:count.value])

    def drain(self, channel):
        """Everything until 300 ms pass without a message."""
        got = []
        while True:
            batch = self.read(channel, 16, 300)
            if not batch:
                return got
            got += batch

    def test_vin_filter_and_periodic_messages(self):
        self.assertEqual(ctypes.sizeof(PASSTHRU_MSG), 6 * ctypes.sizeof(c_ulong) + 4128)
        device, channel, flt, periodic = c_ulong(), c_ulong(), c_ulong(), c_ulong()
        self.call(STATUS_NOERROR, "PassThruOpen", f"tcp://{self.address}".encode(), byref(device))
        self.call(STATUS_NOERROR, "PassThruConnect", device, ISO15765, 0, 500000, byref(channel))

        mask, pattern, flow = message(0xFFFFFFFF), message(0x7E8), message(0x7E0)
        self.call(STATUS_NOERROR, "PassThruStartMsgFilter", channel, FLOW_CONTROL_FILTER, byref(mask),
                  byref(pattern), byref(flow), byref(flt))
        request = message(0x7E0, b"\x09\x02")
        count = c_ulong(1)
        self.call(STATUS_NOERROR, "PassThruWriteMsgs", channel, byref(request), byref(count), 1000)
        vin = None
        deadline = time.monotonic() + 3
        while vin is None and time.monotonic() < deadline:
            for m in self.read(channel, 1, 500):
                data = bytes(m.Data[:m.DataSize])
                if not m.RxStatus & (TX_MSG_TYPE | ISO15765_FIRST_FRAME) and data[4:6] == b"\x49\x02":
                    vin = data[7:].decode("ascii")
        self.assertEqual(vin, EXPECTED_VIN)

        # No filter, nothing passes.
        self.call(STATUS_NOERROR, "PassThruStopMsgFilter", channel, flt)
        self.call(ERR_INVALID_FILTER_ID, "PassThruStopMsgFilter", channel, flt)
        count = c_ulong(1)
        self.call(STATUS_NOERROR, "PassThruWriteMsgs", channel, byref(request), byref(count), 1000)
        self.assertEqual(self.drain(channel), [])

        # 3E 80 every 50 ms for a second; each loop-back is a frame the bus carried.
        configs = (SCONFIG * 1)(SCONFIG(LOOPBACK, 1))
        config_list = SCONFIG_LIST(1, configs)
        self.call(STATUS_NOERROR, "PassThruIoctl", channel, SET_CONFIG, byref(config_list), None)
        tester_present = message(0x7E0, b"\x3E\x80")
        start = time.monotonic()
        self.call(STATUS_NOERROR, "PassThruStartPeriodicMsg", channel, byref(tester_present), byref(periodic),
                  PERIODIC_INTERVAL_MS)
        time.sleep(max(0.0, start + PERIODIC_WINDOW_S - time.monotonic()))  # the measuring window itself
        self.call(STATUS_NOERROR, "PassThruStopPeriodicMsg", channel, periodic)
        elapsed_ms = (time.monotonic() - start) * 1000
        seen = sum(1 for m in self.drain(channel)
                   if m.RxStatus & TX_MSG_TYPE and bytes(m.Data[4:m.DataSize]) == b"\x3E\x80")
        expected = int(elapsed_ms // PERIODIC_INTERVAL_MS) + 1
        print(f"periodic: {seen} on the bus in {elapsed_ms:.0f} ms (expected about {expected})")
        self.assertTrue(expected - 3 <= seen <= expected + 1, f"{seen} periodic messages in {elapsed_ms:.0f} ms")

        # Numbers that do not fit 32 bits are refused, not cut.
        other = c_ulong()
        if ctypes.sizeof(c_ulong) > 4:
            self.call(ERR_INVALID_PROTOCOL_ID, "PassThruConnect", device, (1 << 32) | ISO15765, 0, 500000,
                      byref(other))
        big = message(0x7E0, b"\x3E\x00")
        big.DataSize = 4129
        count = c_ulong(1)
        self.call(ERR_INVALID_MSG, "PassThruWriteMsgs", channel, byref(big), byref(count), 0)
        self.call(ERR_NULL_PARAMETER, "PassThruReadMsgs", channel, None, None, 0)

        self.call(STATUS_NOERROR, "PassThruDisconnect", channel)
        self.call(STATUS_NOERROR, "PassThruClose", device)
        self.call(ERR_INVALID_CHANNEL_ID, "PassThruDisconnect", channel)
        self.call(ERR_INVALID_DEVICE_ID, "PassThruClose", device)


def main():
    library, kvsim, address = sys.argv[1:4]
    with tempfile.TemporaryDirectory(prefix="kvj2534-py-") as folder:
        # The library reads the driver settings from the temporary folder.
        os.environ["TMPDIR"] = folder
        os.environ.pop("KORVANE_J2534_DEVICE", None)
        sim = subprocess.Popen([kvsim, "--tcp", f"{address}:{J2534_PORT}"], stdout=subprocess.PIPE, text=True)
        try:
            ready = sim.stdout.readline()  # kvsim prints its endpoint once it listens
            if "tcp" not in ready:
                sys.exit(f"kvsim did not start: {ready!r}")
            CtypesTest.lib = declare(ctypes.CDLL(library))
            CtypesTest.address = address
            result = unittest.main(argv=[sys.argv[0]], exit=False).result
        finally:
            sim.terminate()
            sim.wait(timeout=30)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
