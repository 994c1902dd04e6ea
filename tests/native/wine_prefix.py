"""The wine every win64 test runs programs with: quiet, without the dialogs that offer .NET and
a browser, in the prefix the environment names (tests/run's by default). The prefix is made, or
brought up to date, once before the first program starts; tests that start side by side take
turns at it, so that two never build one prefix at once. A run that wine itself spoiled is
started again (run_wine)."""
import fcntl
import os
import re
import subprocess

# What wine prints when it, not the program, failed: it lost its server, or could not start the
# program at all.
WINE_FAILED = re.compile(rb"^(wine client error:|wine: failed to |could not exec wineserver)", re.M)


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


def wine_prepare():
    """Readies this process's environment for building win64 programs and running them under
    wine: wine's variables, and wine's own DLLs for the link check when VESK_WIN64_DLL_DIR is
    unset. The test ends here (a skip, or a failure under CI) when wine is missing."""
    import shutil
    import sys
    if not shutil.which("wine"):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
        from skip import missing
        missing("wine")
    os.environ.update(wine_env())
    for d in ("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows", "/usr/lib/wine/x86_64-windows"):
        if not os.environ.get("VESK_WIN64_DLL_DIR") and os.path.isfile(os.path.join(d, "kernel32.dll")):
            os.environ["VESK_WIN64_DLL_DIR"] = d
    wine_ready(os.environ)


def wine_failed(returncode, stderr, want_rc=None):
    """Whether wine, not the program, ended the run: by its own messages, or by a Unix signal.
    A Windows program's own faults end in Windows statuses (its traps in 101); wine ends by a
    signal when its own machinery fails, as it now and then does under load while a process
    whose threads are ending exits (SIGKILL or SIGSEGV, after the program printed all it prints).
    Where the caller knows the status the program ends with (want_rc), a status 1 in its place
    is wine's too: its teardown ends a process it lost that way, after the program printed all
    or nothing. A program that does end with 1 ends so on every run, so it still fails."""
    if want_rc is not None and returncode == 1 and want_rc != 1:
        return True
    return returncode < 0 or bool(WINE_FAILED.search(stderr or b""))


def run_wine(args, tries=3, want_rc=None, **kwargs):
    """subprocess.run(args, capture_output=True, **kwargs) of a command that starts wine, started
    again, up to tries times in all, while wine itself failed. Whatever the program printed or
    returned is judged on the first run wine did not spoil: a wrong result is never run again."""
    for _ in range(tries):
        run = subprocess.run(args, capture_output=True, **kwargs)
        if not wine_failed(run.returncode, run.stderr, want_rc):
            break
    return run
