#!/usr/bin/env bash
# scripts/check-layout passes on this tree, and fails on a scratch tree whose lower room includes a higher one,
# naming the file, the line and both rooms; an include of an earlier room passes there.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
check="$top/scripts/check-layout"

bash "$check" "$top" || { echo "FAIL: the tree itself breaks the layout" >&2; exit 1; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/app/core/model" "$scratch/app/history" "$scratch/app/recording" "$scratch/app/sync/engine"
printf '#include "app/core/model/MoodRecord.h"\n' > "$scratch/app/history/Lower.cpp"
printf '#pragma once\n' > "$scratch/app/core/model/MoodRecord.h"
bash "$check" "$scratch" || { echo "FAIL: a downward include was refused" >&2; exit 1; }

printf '#include "app/core/model/MoodRecord.h"\n\n#include "app/history/Lower.h"\n' > "$scratch/app/recording/Upward.cpp"
if out=$(bash "$check" "$scratch" 2>&1); then echo "FAIL: an upward include passed" >&2; exit 1; fi
expected='app/recording/Upward.cpp:3 includes app/history/Lower.h: room recording may not include room history'
grep -qF "$expected" <<<"$out" || { echo "FAIL: unexpected message: $out" >&2; exit 1; }
rm "$scratch/app/recording/Upward.cpp"

# The engine knows no room of the app but itself, not even the sync room it lies in.
printf '#include "app/sync/MoodSyncManager.h"\n' > "$scratch/app/sync/engine/Engine.cpp"
if out=$(bash "$check" "$scratch" 2>&1); then echo "FAIL: the engine included the sync room" >&2; exit 1; fi
grep -qF 'room sync/engine may not include room sync' <<<"$out" || { echo "FAIL: unexpected message: $out" >&2; exit 1; }
printf '#include "app/core/model/MoodRecord.h"\n' > "$scratch/app/sync/engine/Engine.cpp"
if out=$(bash "$check" "$scratch" 2>&1); then echo "FAIL: the engine included the core" >&2; exit 1; fi
grep -qF 'room sync/engine includes no other room of app/' <<<"$out" || { echo "FAIL: unexpected message: $out" >&2; exit 1; }
echo "check-layout: all cases hold"
