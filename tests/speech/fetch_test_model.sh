#!/usr/bin/env bash
# Downloads a model by name into the user's Hugging Face cache with the
# program's own downloader, as a user would, and points LINK at its folder,
# so that the tests can name the model without knowing its commit.
# Usage: fetch_test_model.sh VOXTARI_CLI MODEL_ID LINK
set -euo pipefail
cli=$1 model=$2 link=$3
# The user's cache, reused across runs, even inside a test desktop that
# gives its programs an empty one.
export HF_HUB_CACHE=${VOXTARI_TEST_MODEL_CACHE:-${HF_HUB_CACHE:-${HF_HOME:-$HOME/.cache/huggingface}/hub}}
folder=$("$cli" models download "$model") || { echo "FAIL: could not download $model"; exit 1; }
[ -d "$folder" ] || { echo "FAIL: the download named '$folder', which is no folder"; exit 1; }
mkdir -p "$(dirname "$link")"
ln -sfn "$folder" "$link"
echo "ok: $model in $folder"
