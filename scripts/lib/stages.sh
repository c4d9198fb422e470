# shellcheck shell=bash
# Stages of a CI run, sourced by scripts/test.sh: each stage runs even when one before
# it failed, runners can go on in the background beside later stages, every stage and
# runner is timed, and the end lists the times and the stages that failed.
#
# A stage made of several commands is a function that chains them with &&: `set -e`
# does not hold inside a command whose exit status is tested, as a stage's is.

stages_started=$SECONDS
stage_times=()
failed_stages=()

# Runners started in the background, with their output in files until they are waited for.
job_dir=$(mktemp -d)
trap 'pids=$(jobs -p); [ -z "$pids" ] || kill $pids 2>/dev/null; rm -rf "$job_dir"' EXIT

# stage NAME COMMAND...: runs the command as one stage. A failure is listed under the
# stage's name, unless it comes from a runner that the stage waited for (finish_job
# lists that one under its own name); the next stage runs either way.
stage() {
  local name=$1 started=$SECONDS status=0 failed_before=${#failed_stages[@]}
  shift
  echo "== $name"
  "$@" || status=$?
  stage_times+=("$(printf '%4d s  %s' $((SECONDS - started)) "$name")")
  if [ "$status" -ne 0 ]; then
    echo "== $name: failed (exit status $status)"
    [ "${#failed_stages[@]}" -gt "$failed_before" ] || failed_stages+=("$name")
  fi
  return 0
}

# start_job ID NAME COMMAND...: runs the command in the background.
start_job() {
  local id=$1
  echo "$2" >"$job_dir/$id.name"
  shift 2
  (
    start=$SECONDS
    status=0
    "$@" || status=$?
    echo $((SECONDS - start)) >"$job_dir/$id.time"
    exit "$status"
  ) >"$job_dir/$id.log" 2>&1 &
  echo $! >"$job_dir/$id.pid"
}

# finish_job ID: waits for the runner, then shows its whole output under its name and
# lists its own time; a failure is listed under its name, and the exit status is its own.
finish_job() {
  local id=$1 status=0 name
  name=$(cat "$job_dir/$id.name")
  wait "$(cat "$job_dir/$id.pid")" || status=$?
  echo "== $name"
  cat "$job_dir/$id.log"
  stage_times+=("$(printf '%4d s    %s' "$(cat "$job_dir/$id.time" 2>/dev/null || echo 0)" "$name")")
  if [ "$status" -ne 0 ]; then
    echo "== $name: failed (exit status $status)"
    failed_stages+=("$name")
    return "$status"
  fi
}

# stages_report: the time of each stage and runner, then the stages that failed;
# fails when any did.
stages_report() {
  echo "== stage times"
  printf '%s\n' "${stage_times[@]}"
  printf '%4d s  in all\n' $((SECONDS - stages_started))
  if [ "${#failed_stages[@]}" -gt 0 ]; then
    echo "== failed stages (${#failed_stages[@]})"
    printf '%s\n' "${failed_stages[@]}"
    return 1
  fi
  echo "== all tests passed"
}
