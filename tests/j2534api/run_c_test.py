#!/usr/bin/env python3
"""Runs the C test of libkvj2534 (test_j2534api_c) in a private temporary
folder, with the driver debug settings written by `kvhw driver-debug` the way
a technician writes them, and reads back the techlogs the library left.

  run_c_test.py --c-test EXE --library SO --kvhw KVHW --mode MODE

Modes:
  plain       no settings file: the test passes and no techlog appears
  techlog     debugging on, a specific file: it holds the whole session
  canfd       debugging with flushing, automatic numbered files, CAN FD
              compatibility on: the C test runs with protocol id 32786
  leave-open  debugging on, automatic: the program unloads the library
              with a device still open; the library closes it and writes
"""
import argparse
import glob
import os
import stat
import subprocess
import sys
import tempfile

TIMEOUT_S = 120


def run(cmd, env, what):
    result = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=TIMEOUT_S)
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    if result.returncode != 0:
        sys.exit(f"{what} failed with exit status {result.returncode}")
    return result.stdout


def decode(args, env, path):
    return run([args.kvhw, "techlog", "decode", path], env, f"decoding {path}")


def expect(text, needles, where):
    missing = [n for n in needles if n not in text]
    if missing:
        sys.exit(f"{where} lacks: {missing}")


def numbered(folder):
    return sorted(glob.glob(os.path.join(folder, "KVJ2534DLL_*.tr")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--c-test", required=True)
    parser.add_argument("--library", required=True)
    parser.add_argument("--kvhw", required=True)
    parser.add_argument("--mode", required=True, choices=["plain", "techlog", "canfd", "leave-open"])
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="kvj2534-c-") as folder:
        env = dict(os.environ, TMPDIR=folder)
        env.pop("KORVANE_J2534_DEVICE", None)
        settings = {
            "plain": None,
            "techlog": ["--debug", "on", "--file", os.path.join(folder, "session.tr")],
            "canfd": ["--debug", "crash", "--automatic", "--canfd", "on"],
            "leave-open": ["--debug", "on", "--automatic"],
        }[args.mode]
        if settings:
            run([args.kvhw, "--yes", "driver-debug"] + settings, env, "kvhw driver-debug")
        test_args = {"canfd": ["--canfd"], "leave-open": ["--leave-open"]}.get(args.mode, [])
        run([args.c_test, args.library] + test_args, env, "the C test")

        if args.mode == "plain":
            if numbered(folder):
                sys.exit(f"techlogs written without debugging: {numbered(folder)}")
        elif args.mode == "techlog":
            text = decode(args, env, os.path.join(folder, "session.tr"))
            expect(text, ["Korvane Hardware Utility Version", "PassThruOpen() strDataPort = usb://",
                          "PassThruConnect() Successfully opened J2534 protocol channel",
                          "PassThruStartMsgFilter() Successfully started message filter",
                          "PassThruStopMsgFilter() ChannelID", "PassThruStartPeriodicMsg() Started periodic message",
                          "WinUSB: SENT:", "WinUSB: RECV:", "PassThruClose() Successfully closed J2534 device"],
                   "the techlog")
            if numbered(folder):
                sys.exit(f"numbered techlogs written although a file was named: {numbered(folder)}")
        elif args.mode == "canfd":
            files = numbered(folder)
            # The device opened first, then the open of an unknown name.
            if [os.path.basename(f) for f in files] != ["KVJ2534DLL_000.tr", "KVJ2534DLL_001.tr"]:
                sys.exit(f"numbered techlogs: {files}")
            for f in files:
                if stat.S_IMODE(os.lstat(f).st_mode) & 0o077:
                    sys.exit(f"{f} is readable by others")
            expect(decode(args, env, files[0]),
                   ["PassThruConnect() CAN FD compatibility layer: ProtocolID 32786 is carried out as 6.",
                    "parameter 32860 accepted, not sent to the device", "PassThruClose() Successfully closed"],
                   files[0])
            expect(decode(args, env, files[1]), ["Unknown device name"], files[1])
        elif args.mode == "leave-open":
            files = numbered(folder)
            if len(files) != 1:
                sys.exit(f"numbered techlogs: {files}")
            expect(decode(args, env, files[0]), ["PassThruStartPeriodicMsg() Started periodic message",
                                                 "PassThruClose() Successfully closed J2534 device"], files[0])
    print(f"run_c_test: {args.mode}: passed")


if __name__ == "__main__":
    main()
