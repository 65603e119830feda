#!/bin/sh
# check_plugin_exports.sh NM LIBRARY: the library must define exactly the four
# entry points in its dynamic symbol table, each as a function.
set -eu
nm=$1
lib=$2
symbols=$("$nm" -D --defined-only "$lib")
names=$(printf '%s\n' "$symbols" | awk 'NF { print $NF }' | sort)
expected=$(printf '%s\n' NP_GetEntryPoints NP_GetMediaExtension NP_Initialize NP_Shutdown | sort)
status=0
if [ "$names" != "$expected" ]; then
  echo "unexpected dynamic symbols in $lib" >&2
  status=1
fi
if printf '%s\n' "$symbols" | awk 'NF && $(NF-1) != "T" { bad = 1 } END { exit !bad }'; then
  echo "an entry point is not a defined function" >&2
  status=1
fi
if [ $status -ne 0 ]; then
  echo "defined dynamic symbols:" >&2
  printf '%s\n' "$symbols" >&2
fi
exit $status
