#!/usr/bin/env python3
"""The one wine server every test that runs wine shares: started persistent before the first of
them and stopped after the last (ctest's fixture "wine", tests/native/native.cmake).

Debian's wineserver starts with -p0: left to itself, a prefix's server shuts down the moment its
last program ends, and a program wine starts while it does is killed (status -9) or loses it
("wine client error:..."). Tests that start wine side by side on a loaded machine hit that
moment now and then; a persistent server never shuts down between two programs.

    wine_server.py start|stop      (in the prefix wine_prefix.wine_env names; nothing without wine)
"""
import os
import shutil
import subprocess
import sys

from wine_prefix import wine_env, wine_ready

# The server and the services wineboot starts outlive this script: they hold /dev/null, not the
# pipes ctest waits on.
QUIET = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def server(env, *args):
    return subprocess.run(["wineserver"] + list(args), env=env, timeout=120, **QUIET).returncode


def stop(env):
    if server(env, "-k") == 0:
        server(env, "-w")


def start(env):
    os.makedirs(env["WINEPREFIX"], exist_ok=True)
    # 2: a server of this prefix runs already, perhaps one that shuts down with its last
    # program: it is replaced by a persistent one (no test of the fixture runs yet).
    if server(env, "-p") == 2:
        stop(env)
        if server(env, "-p") != 0:
            print("wine server: could not start a persistent server in %s" % env["WINEPREFIX"])
            return 1
    wine_ready(env)
    return 0


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in ("start", "stop"):
        print(__doc__.strip().splitlines()[-1])
        return 2
    if not shutil.which("wineserver"):
        print("wine server: skipped, wine is not installed")
        return 0
    env = wine_env()
    return start(env) if sys.argv[1] == "start" else stop(env)


if __name__ == "__main__":
    sys.exit(main())
