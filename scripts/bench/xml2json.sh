#!/usr/bin/env bash
# XML to JSON on a 1 MB and a 20 MB document of records: our converter against
# a RapidXml parse alone, a straightforward RapidXml + RapidJSON converter and
# Python's xmltodict. Each measurement runs in a process of its own; rounds are
# interleaved and each figure is the median over the rounds.
# Usage: scripts/bench/xml2json.sh BUILD_DIR   (a Release build with QV_BUILD_BENCH=ON)
set -euo pipefail
build=${1:?usage: $0 BUILD_DIR}
here="$(cd "$(dirname "$0")/../.." && pwd)"
bench="$build/bench/xml2json"
rounds=7

if ! python3 -c 'import xmltodict' 2>/dev/null; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends python3-xmltodict >/dev/null
fi

contenders=(ours parse straightforward xmltodict)
declare -A label=([ours]="ours" [parse]="RapidXml parse alone"
                  [straightforward]="straightforward converter" [xmltodict]="xmltodict")

# One measurement, a process of its own: converts the file once (cold), then
# N more times (warm); prints "cold-seconds warm-seconds added-peak-KiB bytes".
measure() {  # contender file warm-conversions
  if [ "$1" = xmltodict ]; then
    python3 "$here/bench/xml2json/xmltodict_convert.py" "$2" "$3"
  else
    "$bench/xml2json_bench" "$1" "$2" "$3"
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

run_document() {  # megabytes
  local mb=$1 file="$bench/records-$1mb.xml" tmp
  "$bench/xml2json_make_records" $((mb * 1024 * 1024)) >"$file"
  local bytes
  bytes=$(stat -c %s "$file")
  tmp=$(mktemp -d)
  # More warm conversions on the small document, fewer for Python.
  declare -A repeat
  if [ "$mb" -le 1 ]; then repeat=([ours]=20 [parse]=20 [straightforward]=20 [xmltodict]=2)
  else repeat=([ours]=2 [parse]=2 [straightforward]=2 [xmltodict]=1); fi

  local r i c n=${#contenders[@]}
  for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < n; i++)); do  # each round starts with the next contender
      c=${contenders[(r + i) % n]}
      measure "$c" "$file" "${repeat[$c]}" >>"$tmp/$c"
    done
  done

  local -A cold warm peak
  for c in "${contenders[@]}"; do
    cold[$c]=$(awk '{ print $1 }' "$tmp/$c" | median)
    warm[$c]=$(awk '{ print $2 }' "$tmp/$c" | median)
    peak[$c]=$(awk '{ print $3 }' "$tmp/$c" | median)
  done
  printf '\n%s MB of records (%d bytes), medians of %d interleaved rounds, one process per round and contender\n' \
    "$mb" "$bytes" "$rounds"
  printf '  cold: the first conversion in the process; warm: the mean of %s more (xmltodict: %s)\n' \
    "${repeat[ours]}" "${repeat[xmltodict]}"
  printf '  %-27s %10s %8s %10s %8s %11s %8s\n' contender "cold ms" "x ours" "warm ms" "x ours" \
    "peak MB +" "x input"
  for c in "${contenders[@]}"; do
    awk -v l="${label[$c]}" -v c="${cold[$c]}" -v co="${cold[ours]}" -v w="${warm[$c]}" \
        -v wo="${warm[ours]}" -v p="${peak[$c]}" -v b="$bytes" \
      'BEGIN { printf "  %-27s %10.2f %7.2fx %10.2f %7.2fx %11.1f %7.2fx\n",
               l, c * 1000, c / co, w * 1000, w / wo, p / 1024, p * 1024 / b }'
  done
  awk -v co="${cold[ours]}" -v wo="${warm[ours]}" -v cs="${cold[straightforward]}" \
      -v ws="${warm[straightforward]}" -v cx="${cold[xmltodict]}" -v wx="${warm[xmltodict]}" \
      -v p="${peak[ours]}" -v b="$bytes" \
    'BEGIN { printf "  goals, cold / warm: ours / straightforward = %.2f / %.2f (<= 1.0); xmltodict / ours = %.1f / %.1f (>= 20); ours peak / input = %.2f (<= 8 on 20 MB)\n",
             co / cs, wo / ws, cx / co, wx / wo, p * 1024 / b }'
  rm -rf "$tmp"
}

run_document 1
run_document 20
