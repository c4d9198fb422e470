#!/usr/bin/env bash
# The CI stage runner (scripts/lib/stages.sh): a failed stage or runner does not stop
# the stages after it, and the end lists what failed by name and fails the run.
set -uo pipefail
lib="$(cd "$(dirname "$0")/../.." && pwd)/scripts/lib/stages.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
problems=0

check() { # check DESCRIPTION COMMAND...
  if ! "${@:2}"; then
    echo "FAIL: $1"
    problems=$((problems + 1))
  fi
}

# One CI run as test.sh makes it, in a shell of its own; its output and exit status.
run() {
  bash -c 'set -euo pipefail; source "$1"; shift; eval "$1"' run "$lib" "$1" >"$work/out" 2>&1
  echo $? >"$work/status"
}

# A failing stage first, a passing one after it, a runner in the background that fails
# (waited for by a stage of its own), and a failing stage of several commands.
run '
  stage "first: fails" false
  stage "second: passes" touch "'"$work"'/second-ran"
  start_job job "runner beside: fails" sh -c "echo runner line 1; echo runner line 2; exit 3"
  waits() { finish_job job && touch "'"$work"'/after-runner"; }
  stage "third: waits for the runner" waits
  several() { false && touch "'"$work"'/second-command"; }
  stage "fourth: several commands" several
  stage "fifth: passes" true
  stages_report
'
out=$(cat "$work/out")
check "the run fails" [ "$(cat "$work/status")" -ne 0 ]
check "the stage after a failed one runs" [ -e "$work/second-ran" ]
check "a stage's commands stop at the first that fails" [ ! -e "$work/second-command" ]
check "the runner's whole output is shown under its name" \
  grep -qzF $'== runner beside: fails\nrunner line 1\nrunner line 2\n' "$work/out"
expected_failed=$'== failed stages (3)\nfirst: fails\nrunner beside: fails\nfourth: several commands'
check "the end lists the failed stages by name, a failed runner under its own name" \
  [ "${out#*== stage times$'\n'*in all$'\n'}" = "$expected_failed" ]
for name in "first: fails" "second: passes" "runner beside: fails" "third: waits for the runner" \
  "fourth: several commands" "fifth: passes"; do
  check "the time table lists '$name'" grep -qE "^ *[0-9]+ s +$name\$" "$work/out"
done
check "no claim that everything passed" bash -c '! grep -q "all tests passed" "$1"' _ "$work/out"

# Every stage passing: the run passes and says so.
run '
  start_job job "runner" true
  stage "one" true
  stage "two" finish_job job
  stages_report
'
check "a run whose stages all pass passes" [ "$(cat "$work/status")" -eq 0 ]
check "... and says so" bash -c 'tail -n 1 "$1" | grep -qx "== all tests passed"' _ "$work/out"
check "... with no failure list" bash -c '! grep -q "failed" "$1"' _ "$work/out"

if [ "$problems" -ne 0 ]; then
  echo "---- output of the last run"
  cat "$work/out"
  exit 1
fi
echo "stage runner: all checks passed"
