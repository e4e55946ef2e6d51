#!/usr/bin/env bash
# Downloads a model by name with voxtari-cli.exe under wine, as a Windows user
# would, into the Hugging Face cache CACHE (kept across runs, so that a run
# after the first only checks it), and points LINK at its folder as Linux
# sees it. CACHE is the Windows build's own: a cache that Linux programs
# wrote holds Unix symbolic links, and wine deletes a link's target, not the
# link, when a Windows program deletes the link (as the cache does before it
# links a file again).
# Usage: fetch_model_wine.sh WINE_RUN VOXTARI_CLI_EXE MODEL_ID CACHE LINK
set -euo pipefail
wine_run=$1 cli=$2 model=$3 cache=$4 link=$5
export HF_HUB_CACHE=$cache
mkdir -p "$HF_HUB_CACHE"
folder=$("$wine_run" "$cli" models download "$model" | tr -d '\r') ||
  { echo "FAIL: voxtari-cli.exe could not download $model"; exit 1; }
unix_folder=$("$wine_run" winepath -u "$folder" | tr -d '\r')
[ -d "$unix_folder" ] || { echo "FAIL: the download named '$folder', which is no folder"; exit 1; }
mkdir -p "$(dirname "$link")"
ln -sfn "$unix_folder" "$link"
echo "ok: $model in $folder"
