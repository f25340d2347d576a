#!/usr/bin/python3
"""The Windows program's unit tests (GoogleTest, cross-built) under wine64,
in a prefix of their own.

Usage: wine_unit_test.py VORNA_WINDOWS_TESTS_EXE
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine import Wine  # noqa: E402

wine = Wine()
try:
    result = wine.run(sys.argv[1], [], cwd=wine.root)
    sys.stdout.write(result.stdout.decode(errors="replace"))
    sys.stderr.write(result.stderr.decode(errors="replace"))
    status = result.returncode
finally:
    wine.stop()
sys.exit(status)
