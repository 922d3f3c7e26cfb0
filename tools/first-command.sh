#!/bin/bash
# Runs the README's first command word for word, as a new user on a fresh
# machine would, with an X display for the program (an Xvfb on :7, started as
# soon as tools/deps.sh has installed it), and passes when the program is
# running with a visible window; then ends the program. Made to run in a
# fresh root, from the project's directory:
#
#   tools/fresh-root.sh RELEASE tools/first-command.sh
#
# The command's output goes to $TMPDIR/zantrel-first-command.log; it gives up
# after two hours without a window.
set -u
cd "$(dirname "$0")/.."
log=${TMPDIR:-/tmp}/zantrel-first-command.log
t0=$(date +%s)
cmd=$(sed -n '/^```sh$/{n;p;q}' README.md)
echo "first command: $cmd"
export DISPLAY=:7
(
  until [ -x /usr/bin/Xvfb ]; do sleep 1; done
  exec /usr/bin/Xvfb :7 -screen 0 1280x1024x24 -nolisten tcp
) >/dev/null 2>&1 &
xvfb=$!
bash -c "$cmd" >"$log" 2>&1 &
run=$!
window=""
pid=""
while kill -0 $run 2>/dev/null && [ $(($(date +%s) - t0)) -lt 7200 ]; do
  # Only the program this command started: bash may run it as itself or as
  # its child, and another one running on the machine is left alone.
  if [ "$(cat /proc/$run/comm 2>/dev/null)" = zantrel ]; then
    pid=$run
  else
    pid=$(ps -o pid= -o comm= --ppid $run 2>/dev/null | awk '$2 == "zantrel" {print $1; exit}')
  fi
  if [ -n "$pid" ] && command -v xdotool >/dev/null; then
    window=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1)
    if [ -n "$window" ]; then
      echo "program running (pid $pid), visible window: $(xdotool getwindowname "$window")"
      echo "seconds from the start of the command: $(($(date +%s) - t0))"
      break
    fi
  fi
  sleep 1
done
[ -n "$pid" ] && kill "$pid" 2>/dev/null
kill $run 2>/dev/null
wait $run 2>/dev/null
kill $xvfb 2>/dev/null
if [ -n "$window" ]; then
  echo "first command: passed"
  exit 0
fi
echo "first command: no window of the program (the command's last lines, from $log):"
tail -40 "$log"
exit 1
