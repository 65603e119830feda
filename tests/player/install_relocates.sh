#!/usr/bin/env bash
# Installs the tree into a prefix, moves the prefix elsewhere and plays the
# built-in sample from there: nothing the player loads may be found through a
# path of the build tree.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
unset NPMEDIA_MODULE_DIR
# The build tree must not be reachable: a loader that still looked there
# would find the libraries and pass.
export LD_LIBRARY_PATH=
out=$("$work/moved/bin/npmedia-play" --play-for 1 2>&1) || {
  echo "$out"
  echo "install_relocates: the moved player failed"
  exit 1
}
echo "$out" | tail -n 5
if ! echo "$out" | grep -q "initialised: yes"; then
  echo "install_relocates: the moved player did not initialise"
  exit 1
fi
for f in "$work"/moved/lib/npmedia/*.so "$work"/moved/lib/npmedia/modules/*.so \
         "$work"/moved/bin/npmedia-play; do
  if readelf -d "$f" | grep -E 'RUNPATH|RPATH' | grep -q "$build"; then
    echo "install_relocates: $f keeps a build path in its run path"
    exit 1
  fi
done
