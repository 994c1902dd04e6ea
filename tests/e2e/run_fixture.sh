#!/usr/bin/env bash
# Runs one end-to-end fixture and compares what vesk printed with what the fixture expects,
# byte for byte.
#   run_fixture.sh <dir>/<name> <vesk command...>
# <name>.cmd (or the group's "cmd" file) holds the arguments; %f stands for <name>.vesk, %n for
# <name> and %d for the fixture's directory. <name>.in, when present, is standard input. Expected:
# <name>.out (standard output), <name>.err (standard error), <name>.rc (exit status); a
# missing file expects empty output or status 0. Under wine, <name>.cmd.wine, <name>.out.wine,
# <name>.err.wine and <name>.rc.wine, when present, take the place of the others (what differs
# on a Windows host, such as its default target). VESK_UPDATE=1 writes the expectations.
# A group with a generate.py has its sources written when a fixture runs: the fixture runs in a
# fresh directory where "generate.py <name>" has written <name>.vesk. <name>.gen names another
# group's generator and the source to write, as "../check/deep/generate.py fn_sum".
set -u
stem=$1
shift
dir=$(dirname "$stem")
name=$(basename "$stem")
cmdfile="$stem.cmd"
[ "${1:-}" = wine ] && [ -f "$stem.cmd.wine" ] && cmdfile="$stem.cmd.wine"
[ -f "$cmdfile" ] || cmdfile="$dir/cmd"
line=$(cat "$cmdfile")
line=${line//%f/$name.vesk}
line=${line//%n/$name}
line=${line//%d/$dir}
eval "args=($line)"
input=/dev/null
[ -f "$stem.in" ] && input="$stem.in"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
generate=()
if [ -f "$stem.gen" ]; then
  read -r gen_script gen_name <"$stem.gen"
  generate=("$dir/$gen_script" "$gen_name")
elif [ -f "$dir/generate.py" ]; then
  generate=("$dir/generate.py" "$name")
fi
if [ ${#generate[@]} -gt 0 ]; then
  mkdir "$work/src" && cd "$work/src" && "${VESK_PYTHON:-python3}" "${generate[@]}" || exit 1
else
  cd "$dir" || exit 1
fi
run_once() {
  "$@" "${args[@]}" <"$input" >"$work/out" 2>"$work/err"
  rc=$?
  # wine speaks on standard error about itself; those lines are not vesk's, and are kept
  # apart to be shown when the fixture fails.
  if [ "${1:-}" = wine ]; then
    grep -E '^(wine: |[0-9a-f]{4}:(fixme|err|warn):)' "$work/err" >"$work/wine"
    grep -v -E '^(wine: |[0-9a-f]{4}:(fixme|err|warn):)' "$work/err" >"$work/err.clean"
    mv "$work/err.clean" "$work/err"
  fi
}
run_once "$@"
# A wine that could not start the program at all fails with nothing from the program on
# either stream; on a loaded machine that happens now and then. Such a start is tried again,
# a few times; a program that ran and printed anything is judged on its first run.
if [ "${1:-}" = wine ]; then
  tries=1
  while [ "$rc" != 0 ] && [ ! -s "$work/out" ] && [ ! -s "$work/err" ] && [ "$tries" -lt 3 ] \
        && { [ -s "$stem.out" ] || [ -s "$stem.err" ] || [ -s "$stem.out.wine" ] || [ -s "$stem.err.wine" ]; }; do
    echo "--- wine ended with status $rc before the program printed anything; starting it again"
    [ -s "$work/wine" ] && cat "$work/wine"
    sleep 1
    run_once "$@"
    tries=$((tries + 1))
  done
fi
echo "$rc" >"$work/rc"

if [ "${VESK_UPDATE:-0}" = 1 ]; then
  for k in out err; do
    if [ -s "$work/$k" ]; then cp "$work/$k" "$stem.$k"; else rm -f "$stem.$k"; fi
  done
  if [ "$rc" != 0 ]; then cp "$work/rc" "$stem.rc"; else rm -f "$stem.rc"; fi
  exit 0
fi

status=0
for k in out err; do
  want="$stem.$k"
  [ "${1:-}" = wine ] && [ -f "$stem.$k.wine" ] && want="$stem.$k.wine"
  [ -f "$want" ] || want=/dev/null
  if ! cmp -s "$want" "$work/$k"; then
    echo "--- $name.$k differs (expected, then actual):"
    diff -a "$want" "$work/$k" | head -40
    status=1
  fi
done
want_rc=0
rcfile="$stem.rc"
[ "${1:-}" = wine ] && [ -f "$stem.rc.wine" ] && rcfile="$stem.rc.wine"
[ -f "$rcfile" ] && want_rc=$(cat "$rcfile")
if [ "$want_rc" != "$rc" ]; then
  echo "--- exit status $rc, expected $want_rc"
  status=1
fi
if [ "$status" != 0 ] && [ -s "$work/wine" ]; then
  echo "--- what wine said:"
  head -20 "$work/wine"
fi
exit $status
