"""One rule for a test whose tool is missing: under CI (VESK_CI set) it fails, for .ci/run
installs every tool; elsewhere it is skipped with one line (exit 77, the tests' skip code)."""
import os
import sys


def missing(tool):
    if os.environ.get("VESK_CI"):
        print("%s not installed, though VESK_CI is set: .ci/run installs it" % tool)
        sys.exit(1)
    print("skipped: %s not installed" % tool)
    sys.exit(77)
