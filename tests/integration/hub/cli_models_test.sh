#!/usr/bin/env bash
# voxtari-cli models … against the fake model hub, from the shell: download,
# list, remove, the exit statuses and where each text goes.
# Usage: cli_models_test.sh VOXTARI_CLI FAKE_MODEL_HUB
set -uo pipefail
cli=$1
fake=$2
work=$(mktemp -d)
fake_pid=
cleanup() {
  [ -n "$fake_pid" ] && kill "$fake_pid" 2>/dev/null && wait "$fake_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
unset HF_TOKEN HF_HUB_OFFLINE HF_HOME http_proxy HTTP_PROXY all_proxy ALL_PROXY
export HF_HUB_CACHE=$work/cache

failures=0
check() {  # description, condition...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

start_fake() {  # [--fault FILE=NAME]...
  [ -n "$fake_pid" ] && kill "$fake_pid" && wait "$fake_pid" 2>/dev/null
  rm -f "$work/port"
  "$fake" --port-file "$work/port" "$@" &
  fake_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  export HF_ENDPOINT="http://127.0.0.1:$(cat "$work/port")"
}

run() {  # arguments...: status in $status, streams in $work/out and $work/err
  "$cli" "$@" >"$work/out" 2>"$work/err"
  status=$?
}

start_fake
run models list
check "an empty cache lists nothing and says so" \
  test "$status" = 0 -a ! -s "$work/out" -a -s "$work/err"

run models download acme/whisper-mini
snapshot=$(cat "$work/out")
check "a download ends with 0 and the snapshot folder on standard output" \
  test "$status" = 0 -a -f "$snapshot/model.safetensors" -a -f "$snapshot/tokenizer.json"
check "its progress goes to standard error" grep -q "model.safetensors" "$work/err"

run models list
check "the downloaded model is listed with its size" \
  grep -qE "^acme/whisper-mini	200\.[0-9] kB	" "$work/out"

HF_HUB_OFFLINE=1 run models download acme/whisper-mini
check "offline, a cached model is found" test "$status" = 0 -a "$(cat "$work/out")" = "$snapshot"

run models remove acme/whisper-mini
check "remove ends with 0 and the model is gone" test "$status" = 0 -a ! -e "$snapshot"
run models remove acme/whisper-mini
check "removing it again is a failure with its text" test "$status" = 1 -a -s "$work/err"

HF_HUB_OFFLINE=1 run models download acme/whisper-mini
check "offline, a missing model is a failure naming HF_HUB_OFFLINE" \
  eval 'test "$status" = 1 && grep -q HF_HUB_OFFLINE "$work/err"'

start_fake --fault model.safetensors=unauthorized
run models download acme/whisper-mini
check "a gated model asks for HF_TOKEN" eval 'test "$status" = 1 && grep -q HF_TOKEN "$work/err"'

start_fake --fault model.safetensors=cut_halfway
run models download acme/whisper-mini
check "a cut transfer fails and keeps its partial file" \
  eval 'test "$status" = 1 && ls "$HF_HUB_CACHE"/models--acme--whisper-mini/blobs/*.incomplete >/dev/null'
run models download acme/whisper-mini
check "the next run completes it" test "$status" = 0 -a -f "$(cat "$work/out")/model.safetensors"

for bad in "models" "models fetch acme/x" "models download" "models list extra" \
  "models remove a/b c"; do
  # shellcheck disable=SC2086
  run $bad
  check "'$bad' is a usage error" test "$status" = 2
done
run models download ../etc
check "an id that could leave the cache is refused" test "$status" = 1 -a ! -e "$work/etc"
run --help
check "the help names the models commands" grep -q "models download ID" "$work/out"

[ "$failures" = 0 ] && echo "all passed"
exit "$failures"
