#!/usr/bin/env bash
# Downloads a model by name with voxtari-cli.exe under wine, as a Windows user
# would, into the user's Hugging Face cache (shared with the Linux build's
# tests, so that a run after the first only checks it), and points LINK at
# its folder as Linux sees it.
# Usage: fetch_model_wine.sh WINE_RUN VOXTARI_CLI_EXE MODEL_ID LINK
set -euo pipefail
wine_run=$1 cli=$2 model=$3 link=$4
export HF_HUB_CACHE=${VOXTARI_TEST_MODEL_CACHE:-${HF_HUB_CACHE:-${HF_HOME:-$HOME/.cache/huggingface}/hub}}
mkdir -p "$HF_HUB_CACHE"
folder=$("$wine_run" "$cli" models download "$model" | tr -d '\r') ||
  { echo "FAIL: voxtari-cli.exe could not download $model"; exit 1; }
unix_folder=$("$wine_run" winepath -u "$folder" | tr -d '\r')
[ -d "$unix_folder" ] || { echo "FAIL: the download named '$folder', which is no folder"; exit 1; }
mkdir -p "$(dirname "$link")"
ln -sfn "$unix_folder" "$link"
echo "ok: $model in $folder"
