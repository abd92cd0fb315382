#!/usr/bin/env bash
# The capped line of bench/run-benchmarks.sh: runs inside a network namespace of its own (unshare -n), where
# loopback is throttled with tc, and times whole installations and aria2c -j1 on the same files through it.
#
# Usage: unshare -n bench/capped-line.sh NGINX_DIR BASE_URL RATE RUNS BENCH OUT_DIR [SERVER_ROOT]
#   NGINX_DIR   holds an nginx.conf that serves the demo library at BASE_URL (in this namespace the port is free)
#   RATE        tc rate of the line, e.g. 200mbit
#   OUT_DIR     gets results.txt ("installer|aria2c SECONDS BYTES_SENT" per run) and install-N.txt
#   SERVER_ROOT the folder nginx serves: then also the installation with and without a release manifest
#               (velMarineBench verify-cost, RUNS each) on the same line, into OUT_DIR/verify.txt
set -euo pipefail
[ $# -eq 6 ] || [ $# -eq 7 ] || { sed -n '5,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
nginxDir=$1 baseUrl=$2 rate=$3 runs=$4 bench=$5 out=$6 serverRoot=${7:-}

ip link set lo up
# burst: a few 64 KiB loopback segments, so the bucket never holds back a whole segment at the line rate
tc qdisc add dev lo root tbf rate "$rate" burst 256kb latency 50ms

nginx -p "$nginxDir" -c "$nginxDir/nginx.conf" -e "$nginxDir/error.log"
stopNginx() {
    [ -s "$nginxDir/nginx.pid" ] || return 0
    kill "$(cat "$nginxDir/nginx.pid")" 2>/dev/null || true
    for _ in $(seq 50); do [ -e "$nginxDir/nginx.pid" ] || break; sleep 0.1; done
}
trap stopNginx EXIT
for _ in $(seq 50); do curl -sf -o /dev/null "$baseUrl/files/software/Version2.txt" && break; sleep 0.1; done

withDisplay=()
[ -n "${DISPLAY:-}" ] || withDisplay=(xvfb-run -a -s "-screen 0 1280x800x24")

# the access-log lines (see run-benchmarks.sh) that ended between two wall-clock stamps
requestsBetween() { awk -v from="$1" -v to="$2" '$1 >= from - 0.001 && $1 <= to + 0.001' "$nginxDir/access.log"; }
sentBytes() { awk '{ s += $5 } END { printf "%d", s }'; }
field() { awk -v key="$2=" '{ for (i = 1; i <= NF; i++) if (index($i, key) == 1) { print substr($i, length(key) + 1); exit } }' "$1"; }

mkdir -p "$out"
: >"$out/results.txt"
for r in $(seq "$runs"); do
    target=$out/install-$r
    "${withDisplay[@]}" "$bench" install "$baseUrl" "$target" >"$out/install-$r.txt"
    rm -rf "$target"
    requestsBetween "$(field "$out/install-$r.txt" startedAtEpoch)" "$(field "$out/install-$r.txt" endedAtEpoch)" >"$out/requests-$r.log"
    echo "installer $(field "$out/install-$r.txt" seconds) $(sentBytes <"$out/requests-$r.log")" >>"$out/results.txt"

    # aria2c fetches what this installation fetched, each file once, one at a time
    awk -v base="$baseUrl" '$4 ~ /^2/ && ! seen[$6]++ { printf "%s%s\n  out=%d\n", base, $6, ++n }' "$out/requests-$r.log" >"$out/aria2c-input.txt"
    sync
    from=$EPOCHREALTIME
    aria2c -j1 -i "$out/aria2c-input.txt" -d "$out/aria2c" --file-allocation=none --allow-overwrite=true --auto-file-renaming=false \
        --console-log-level=warn --summary-interval=0 --download-result=hide >/dev/null
    to=$EPOCHREALTIME
    rm -rf "$out/aria2c"
    echo "aria2c $(awk -v a="$from" -v b="$to" 'BEGIN { printf "%.3f", b - a }') $(requestsBetween "$from" "$to" | sentBytes)" >>"$out/results.txt"
done

# what checking every file against a release manifest costs where the line, not the machine, sets the pace
if [ -n "$serverRoot" ]; then
    "${withDisplay[@]}" "$bench" verify-cost "$baseUrl" "$serverRoot" "$out/verify" "$runs" >"$out/verify.txt"
fi
