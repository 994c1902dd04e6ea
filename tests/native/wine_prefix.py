"""The wine every win64 test runs programs with: quiet, without the dialogs that offer .NET and
a browser, in the prefix the environment names (tests/run's by default). The prefix is made, or
brought up to date, once before the first program starts; tests that start side by side take
turns at it, so that two never build one prefix at once."""
import fcntl
import os
import subprocess


def wine_env(base=None):
    env = dict(os.environ if base is None else base)
    env.setdefault("WINEDEBUG", "-all")
    env.setdefault("WINEDLLOVERRIDES", "mscoree,mshtml=")
    # tests/run's prefix under the source tree's build directory, wherever the test runs from.
    env.setdefault("WINEPREFIX", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build",
                                              "wineprefix"))
    return env


def wine_ready(env):
    prefix = env["WINEPREFIX"]
    os.makedirs(prefix, exist_ok=True)
    with open(os.path.join(prefix, ".vesk-boot.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        # The server and the services it starts hold /dev/null, not a pipe ctest waits on.
        subprocess.run(["wineboot", "-i"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
