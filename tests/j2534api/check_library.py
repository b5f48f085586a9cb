#!/usr/bin/env python3
"""Checks libkvj2534 as a file.

  check_library.py exports LIBRARY
      the dynamic symbol table defines exactly the fourteen J2534 functions
      and the SONAME carries the major version
  check_library.py install BUILD_DIR HEADER
      `cmake --install --component kvj2534` puts the library, the header and
      kvj2534.pc in the GNU standard places under a fresh prefix
"""
import os
import re
import subprocess
import sys
import tempfile

FUNCTIONS = {
    "PassThruOpen", "PassThruClose", "PassThruConnect", "PassThruDisconnect", "PassThruReadMsgs",
    "PassThruWriteMsgs", "PassThruStartPeriodicMsg", "PassThruStopPeriodicMsg", "PassThruStartMsgFilter",
    "PassThruStopMsgFilter", "PassThruSetProgrammingVoltage", "PassThruReadVersion", "PassThruGetLastError",
    "PassThruIoctl",
}
SONAME = re.compile(r"^\s*SONAME\s+(\S+)$", re.M)


def output(cmd):
    return subprocess.run(cmd, check=True, capture_output=True, text=True).stdout


def check_exports(library):
    defined = set()
    for line in output(["nm", "-D", "--defined-only", library]).splitlines():
        parts = line.split()
        if parts:
            defined.add(parts[-1].split("@")[0])
    if defined != FUNCTIONS:
        sys.exit(f"exported: extra {sorted(defined - FUNCTIONS)}, missing {sorted(FUNCTIONS - defined)}")
    kinds = {line.split()[1] for line in output(["nm", "-D", "--defined-only", library]).splitlines()}
    if kinds != {"T"}:
        sys.exit(f"exported symbols of kinds {kinds}, expected functions only")
    soname = SONAME.search(output(["objdump", "-p", library]))
    if not soname or not re.fullmatch(r"libkvj2534\.so\.\d+", soname.group(1)):
        sys.exit(f"SONAME: {soname.group(1) if soname else 'none'}")
    print(f"exports: the 14 functions, SONAME {soname.group(1)}")


def check_install(build_dir, header):
    with tempfile.TemporaryDirectory(prefix="kvj2534-install-") as prefix:
        output(["cmake", "--install", build_dir, "--prefix", prefix, "--component", "kvj2534"])
        libdirs = [d for d in ("lib", "lib64", "lib/x86_64-linux-gnu") if os.path.isdir(os.path.join(prefix, d))]
        libs = [os.path.join(prefix, d, f) for d in libdirs for f in os.listdir(os.path.join(prefix, d))
                if f.startswith("libkvj2534.so")]
        if not any(re.search(r"libkvj2534\.so\.\d+$", f) for f in libs) or not any(f.endswith(".so") for f in libs):
            sys.exit(f"installed libraries: {libs}")
        installed_header = os.path.join(prefix, "include", "kvj2534", "j2534.h")
        with open(installed_header, "rb") as a, open(header, "rb") as b:
            if a.read() != b.read():
                sys.exit("the installed header differs from include/kvj2534/j2534.h")
        pcs = [os.path.join(prefix, d, "pkgconfig", "kvj2534.pc") for d in libdirs]
        pc = next((p for p in pcs if os.path.isfile(p)), None)
        if not pc:
            sys.exit(f"no kvj2534.pc under {libdirs}")
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "kvj2534"], check=True, capture_output=True,
                               text=True, env=dict(os.environ, PKG_CONFIG_PATH=os.path.dirname(pc))).stdout.split()
        wanted_include = "-I" + os.path.realpath(os.path.join(prefix, "include"))
        got_include = [f for f in flags if f.startswith("-I")]
        if ["-I" + os.path.realpath(f[2:]) for f in got_include] != [wanted_include] or "-lkvj2534" not in flags:
            sys.exit(f"pkg-config kvj2534 gives {flags}")
    print("install: library, header and kvj2534.pc in place")


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "exports":
        check_exports(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "install":
        check_install(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
