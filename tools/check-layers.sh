#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The layering rule, from the one list below: a folder includes its own
# headers and those of the ranks under it, never one of its own rank or above,
# and its CMakeLists.txt links only libraries of the ranks under it. Besides:
# text/, socket/ and http/ include no Qt header; the POSIX socket headers are
# platform/'s alone; http/ reaches the sockets layer only through the socket
# component: it includes no platform/WinSock*.h and calls nothing in ws::.
# tests/, fuzz/ and bench/ stand above every layer: they may include any of
# them, and play servers with POSIX sockets of their own.
set -euo pipefail
cd "$(dirname "$0")/.."

# The layers from the bottom up, one rank a line; the folders of a rank do
# not include each other.
ranks=(
  "platform"
  "text"
  "socket"
  "http"
  "app httpget"
)
declare -A rank=() library=()
for r in "${!ranks[@]}"; do
  for folder in ${ranks[$r]}; do
    rank[$folder]=$r
    library[$folder]=vellumo_$folder
  done
done
# The one layer library not named after its folder.
library[httpget]=httpget_core
declare -A folderOf=()
for folder in "${!library[@]}"; do
  folderOf[${library[$folder]}]=$folder
done
qtFree=" text socket http "
posixSocketHeaders='^(arpa/inet\.h|sys/socket\.h|netinet/.*|netdb\.h)$'

status=0
complain() {
  echo "$1"
  status=1
}

for folder in ${ranks[*]}; do
  while IFS= read -r hit; do
    file=${hit%%:*}
    rest=${hit#*:}
    where="$file:${rest%%:*}"
    header=$(sed -E 's/^[^:]*:[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/' <<<"$hit")
    if [[ $qtFree == *" $folder "* && ($header =~ ^Q || $header =~ ^qt) ]]; then
      complain "$where: Qt header <$header> in $folder/"
      continue
    fi
    if [[ $folder != platform && $header =~ $posixSocketHeaders ]]; then
      complain "$where: <$header> in $folder/: POSIX sockets are platform/'s alone"
      continue
    fi
    [[ $header == */* ]] || continue
    top=${header%%/*}
    [[ -n ${rank[$top]+set} && $top != "$folder" ]] || continue
    if ((rank[$top] >= rank[$folder])); then
      complain "$where: $header is not below $folder/"
    fi
  done < <(git ls-files "$folder/*.cpp" "$folder/*.h" | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include' /dev/null)

  # The libraries a layer links are of the ranks under it, as its includes are.
  # One call a line, whatever lines it spans; its first word is the target.
  while read -r _ target linked; do
    for word in $linked; do
      under=${folderOf[$word]:-}
      [[ -n $under && $under != "$folder" ]] || continue
      if ((rank[$under] >= rank[$folder])); then
        complain "$folder/CMakeLists.txt: $target links $word, which is not below $folder/"
      fi
    done
  done < <(tr '\n' ' ' <"$folder/CMakeLists.txt" | grep -oE 'target_link_libraries[[:space:]]*\([^)]*\)' | tr '()' '  ' || true)
done

while IFS= read -r hit; do
  rest=${hit#*:}
  complain "${hit%%:*}:${rest%%:*}: http/ reaches the sockets layer only through the socket component"
done < <(git ls-files 'http/*.cpp' 'http/*.h' | xargs -r grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]platform/WinSock[^>"]*[>"]|(^|[^[:alnum:]_])ws::' /dev/null)

[ $status -eq 0 ] && echo "layers: every folder includes and links only what is below it; Qt stays out of text/, socket/ and http/; POSIX sockets stay in platform/; http/ uses no sockets-layer call"
exit $status
