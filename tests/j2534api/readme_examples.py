#!/usr/bin/env python3
"""Runs the two examples of the README's section "Using the J2534 library
from your own program" as they are written there: the C example compiled
against the public header, the Python example with the interpreter running
this script.  Both must print the simulated vehicle's VIN.

  readme_examples.py README C_COMPILER INCLUDE_DIR LIBRARY_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

SECTION = "## Using the J2534 library from your own program"
EXPECTED = "VIN: 1KVHW23E5N0000001"
TIMEOUT_S = 60


def block(section, language):
    found = re.search(r"^```" + language + r"\n(.*?)^```$", section, re.S | re.M)
    if not found:
        sys.exit(f"the README section has no {language} example")
    return found.group(1)


def check(result, what):
    sys.stdout.write(result.stdout)
    sys.stderr.write(result.stderr)
    if result.returncode != 0 or EXPECTED not in result.stdout:
        sys.exit(f"the README's {what} example did not print {EXPECTED!r}")


def main():
    readme, compiler, include_dir, library_dir = sys.argv[1:5]
    text = open(readme, encoding="utf-8").read()
    start = text.index(SECTION)
    following = text.find("\n## ", start + len(SECTION))
    section = text[start:following if following >= 0 else len(text)]
    with tempfile.TemporaryDirectory(prefix="kvj2534-readme-") as folder:
        env = dict(os.environ, TMPDIR=folder, LD_LIBRARY_PATH=library_dir)
        env.pop("KORVANE_J2534_DEVICE", None)
        source = os.path.join(folder, "vin.c")
        program = os.path.join(folder, "vin")
        with open(source, "w") as f:
            f.write(block(section, "c"))
        subprocess.run([compiler, "-std=c11", "-Wall", "-Wextra", "-Werror", "-I", include_dir, source, "-o",
                        program, "-ldl"], check=True)
        check(subprocess.run([program], env=env, capture_output=True, text=True, timeout=TIMEOUT_S), "C")
        check(subprocess.run([sys.executable, "-c", block(section, "python")], env=env, capture_output=True,
                             text=True, timeout=TIMEOUT_S), "Python")
    print("readme_examples: both examples print the VIN")


if __name__ == "__main__":
    main()
