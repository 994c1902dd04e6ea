#!/usr/bin/env bash
# No command reports success when what it wrote was lost: with standard output (or standard
# error) on /dev/full each case ends with the status below and says why on standard error; a
# closed pipe ends vesk as SIGPIPE ends a program, without a message.
#   lost_output.sh <vesk command...>      (such as "wine vesk.exe")
set -u
vesk=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
printf 'fn main() -> i32 { return 0; }\n' >ok.vesk
printf 'refactor("a.vesk") { }\nfn main() -> i32 { return 0; }\n' >warned.vesk
printf '#test\ntest "passes" { }\n' >tests.vesk
# A module whose token list is far larger than any stream buffer.
for i in $(seq 1 3000); do printf 'fn f%d() -> i32 { return %d; }\n' "$i" "$i"; done >big.vesk
printf 'fn main() -> i32 { return 0; }\n' >>big.vesk
failed=0

# stream | arguments | status | what standard error holds (a pattern)
cases=(
  "out|check ok.vesk|1|^error: cannot write to standard output"
  "out|tokens big.vesk|1|^error: cannot write to standard output"
  "out|ast ok.vesk|1|^error: cannot write to standard output"
  "out|--version|1|^error: cannot write to standard output"
  "out|test tests.vesk|1|^error: cannot write to standard output"
  "out|check --diag json ok.vesk|1|cannot write to standard output"
  # fmt keeps its status of a failed write, and says it once.
  "out|fmt --stdout ok.vesk|3|^error: cannot write to standard output: "
  # Lost warnings on a success: nothing can say so, the status does.
  "err|check warned.vesk|1|"
  # Nothing was lost: a failing command keeps its own status.
  "out|check missing.vesk|1|^error: cannot read 'missing.vesk'"
)
for c in "${cases[@]}"; do
  IFS='|' read -r stream args status pattern <<<"$c"
  read -r -a argv <<<"$args"
  if [ "$stream" = out ]; then
    "${vesk[@]}" "${argv[@]}" </dev/null >/dev/full 2>err
  else
    "${vesk[@]}" "${argv[@]}" </dev/null >out 2>/dev/full
  fi
  rc=$?
  [ "$stream" = err ] && : >err
  # wine's words about itself are not vesk's.
  grep -v -E '^(wine: |[0-9a-f]{4}:(fixme|err|warn):)' err >err.vesk
  lines=$(wc -l <err.vesk)
  ok=1
  [ "$rc" = "$status" ] || ok=0
  if [ -n "$pattern" ]; then
    { [ "$lines" = 1 ] && grep -q -E "$pattern" err.vesk; } || ok=0
  fi
  if [ "$ok" = 1 ]; then
    echo "ok $stream: $args"
  else
    echo "FAIL $stream: $args: status $rc (expected $status), standard error:"
    cat err.vesk
    failed=1
  fi
done

# A reader that went away: SIGPIPE, nothing said; also for the test runner's child mode, which
# ignores the signal while its tests run. The pipe's reader is closed before vesk starts.
closed_pipe='
import os, subprocess, sys
r, w = os.pipe()
os.close(r)
p = subprocess.run(sys.argv[1:], stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE)
sys.stderr.buffer.write(p.stderr)
sys.exit(-p.returncode if p.returncode < 0 else 100 + p.returncode)
'
if [ "${vesk[0]}" != wine ]; then
  for args in "tokens big.vesk" "test tests.vesk" "test --run-backend vm tests.vesk"; do
    read -r -a argv <<<"$args"
    "${VESK_PYTHON:-python3}" -c "$closed_pipe" "${vesk[@]}" "${argv[@]}" 2>err
    rc=$?
    if [ "$rc" = 13 ] && [ ! -s err ]; then
      echo "ok closed pipe: $args"
    else
      echo "FAIL closed pipe: $args: ended with $rc (signal 13 expected; 100 + n is status n), standard error:"
      cat err
      failed=1
    fi
  done
fi
exit $failed
