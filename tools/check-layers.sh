#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Fails when text/, socket/ or http/ include a Qt header or a header from a
# layer that is not below them. Each layer may include its own headers and
# those of the layers it links (see the layers' CMakeLists.txt). http/ reaches
# the sockets layer only through the socket component: it includes no
# platform/WinSock*.h and calls nothing in ws::.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A allowed=(
  [text]="platform text"
  [socket]="platform socket"
  [http]="platform text socket http"
)
layers="platform text socket http app httpget tools tests fuzz bench"
status=0
for layer in text socket http; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    header=$(sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$hit")
    if [[ $header =~ ^Q || $header =~ ^qt ]]; then
      echo "$file: Qt header <$header> in $layer/"
      status=1
      continue
    fi
    top=${header%%/*}
    [[ $header == */* ]] || continue
    [[ " $layers " == *" $top "* ]] || continue
    if [[ " ${allowed[$layer]} " != *" $top "* ]]; then
      echo "$file: $header is not below $layer/"
      status=1
    fi
  done < <(git ls-files "$layer/*.cpp" "$layer/*.h" | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include' /dev/null)
done
while IFS= read -r hit; do
  rest=${hit#*:}
  echo "${hit%%:*}:${rest%%:*}: http/ reaches the sockets layer only through the socket component"
  status=1
done < <(git ls-files 'http/*.cpp' 'http/*.h' | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]platform/WinSock[^>"]*[>"]|(^|[^[:alnum:]_])ws::' /dev/null)
[ $status -eq 0 ] && echo "layers: text/, socket/ and http/ include no Qt header and nothing from above; http/ uses no sockets-layer call"
exit $status
