#!/usr/bin/env bash
# Benchmarks of the installer against named peers on a loopback nginx serving a generated demo library: transfer
# (curl), unpacking (bsdtar, unzip), placement, a whole installation (curl and bsdtar on the same files, and the
# connections it opens), the same checked against a release manifest, the bytes fetched again when one is killed
# half-way and continued, a quick check of 10,000 chunks, an update that passes over 10,000 unchanged entries, an
# installation on a 200 Mbit/s line (aria2c), the speed limit held at two caps (aria2c's overall limit), a transfer on
# a line that breaks every 8 MiB (curl -C -, aria2c), installations whose bulk is
# hundreds of small chunks through a line with a round trip (aria2c -j16, curl), thousands of 64 KiB chunks over
# https and HTTP/2 through that line (curl --http2 --parallel, aria2c -j16) and publishing the library with
# velMarinePublish (sha256sum and bsdtar), uploading it with --upload to rclone's WebDAV server (rclone copy of the
# whole tree), and an installation from a copy that holds 90 % of the release (against a full one); writes
# bench/RESULTS.md and bench/rtt-plot.svg (time against round trip).
#
# Usage: bench/run-benchmarks.sh [--size-mb N] [--runs N] [--only LIST]
#   --size-mb N   sound data of the demo library in MiB (default 1024); peak disk use is about 3 x N
#   --runs N      runs of every measurement, installer and peer taking turns; medians are compared (default 5)
#   --only LIST   some of transfer,unpack,place,install,resume,verify,check,update,capped,limit,breaking,rtt,https,publish,
#                 upload,copy, comma-separated (default all)
#
# Debian 12, as root or with sudo: installs nginx, libarchive-tools, unzip, curl, time, aria2, iproute2 and
# python3 and gnuplot with apt, builds velMarineBench and makeDemoLibrary into build/, and cleans up everything it generated.
# The capped line runs nginx and the installer in a network namespace of their own (unshare -n, tc), which
# needs root; where that is refused, its row says so. Placement, installations and the update run in a real
# window: on the current DISPLAY, else under xvfb-run. At the default size a run takes about 15 minutes.
# Nothing here is part of the test suite, and nothing asserts a time: the table says whether each goal is met.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

sizeMb=1024
runs=5
allMeasurements=transfer,unpack,place,install,resume,verify,check,update,capped,limit,breaking,rtt,https,publish,upload,copy
only=$allMeasurements
usage() { sed -n '/^# Usage:/,/^#$/p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
while [ $# -gt 0 ]; do
    case "$1" in
        --size-mb) sizeMb="${2:-x}"; shift $(($# > 1 ? 2 : 1)) ;;
        --runs) runs="${2:-x}"; shift $(($# > 1 ? 2 : 1)) ;;
        --only) only="${2:-x}"; shift $(($# > 1 ? 2 : 1)) ;;
        *) usage ;;
    esac
done
case "$sizeMb$runs" in *[!0-9]*) echo "--size-mb and --runs take whole numbers" >&2; exit 2 ;; esac
[ "$sizeMb" -ge 1 ] && [ "$runs" -ge 1 ] || { echo "--size-mb and --runs must be at least 1" >&2; exit 2; }
for name in ${only//,/ }; do
    [[ ",$allMeasurements," == *",$name,"* ]] || usage
done
want() { [[ ",$only," == *",$1,"* ]]; }

tools/install-deps.sh --bench
# one build at a time on this machine: the lock is shared with every other build of the project
flock /tmp/velmarine-build.lock cmake -S . -B build >/dev/null
flock /tmp/velmarine-build.lock cmake --build build --target velMarineBench makeDemoLibrary velMarinePublish -j2 >/dev/null
bench=$repo/build/bench/velMarineBench

# other work on the machine moves every figure: the report gives the load around the run
loadAtStart=$(cut -d ' ' -f 1-3 /proc/loadavg)
work=$(mktemp -d "${TMPDIR:-/tmp}/velMarineBench.XXXXXX")
library=$work/library
mkdir -p "$library"
proxyPid=""
cleanup() {
    [ -z "$proxyPid" ] || kill "$proxyPid" 2>/dev/null || true
    local pidFile
    for pidFile in "$work"/*/nginx.pid; do
        [ -s "$pidFile" ] || continue
        kill "$(cat "$pidFile")" 2>/dev/null || true
        for _ in $(seq 50); do [ -e "$pidFile" ] || break; sleep 0.1; done
    done
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

withDisplay=()
[ -n "${DISPLAY:-}" ] || withDisplay=(xvfb-run -a -s "-screen 0 1280x800x24")

#==============================================================================
# helpers

# seconds between two stamps of $EPOCHREALTIME (the shell's own clock: no process is started to read it)
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { printf '%s\n' "$@" | sort -g | tail -n 1; }
calc() { awk "BEGIN { printf \"%.${2:-3}f\", $1 }"; }
meets() { awk "BEGIN { exit !($1) }" && echo yes || echo NO; }

# the value of key=value in a bench output file
field() { awk -v key="$2=" '{ for (i = 1; i <= NF; i++) if (index($i, key) == 1) { print substr($i, length(key) + 1); exit } }' "$1"; }

# percent-encodes a URL path the way a request line needs it (the installer does this itself)
urlencode() {
    local LC_ALL=C
    local s="$1" out="" c i
    for ((i = 0; i < ${#s}; i++)); do
        c="${s:i:1}"
        case "$c" in
            [a-zA-Z0-9._~/-]) out+="$c" ;;
            *) printf -v c '%%%02X' "'$c"; out+="$c" ;;
        esac
    done
    printf '%s\n' "$out"
}

# Runs a command with its output in $work/out.txt and leaves its wall seconds in $seconds. Dirty pages of the
# previous run are written back first, so that no run pays for another's write-back.
timed() {
    sync
    local start end
    start=$EPOCHREALTIME
    "$@" >"$work/out.txt" 2>"$work/err.txt" || { echo "failed: $*" >&2; cat "$work/err.txt" >&2; exit 1; }
    end=$EPOCHREALTIME
    seconds=$(elapsed "$start" "$end")
}

# Runs a command again, in a run of its own, for its peak memory (KiB) in $memory: the wrapper that reads it
# would only blur the times.
peakMemory() {
    /usr/bin/time -f %M -o "$work/mem.txt" "$@" >"$work/out.txt" 2>"$work/err.txt" || { echo "failed: $*" >&2; cat "$work/err.txt" >&2; exit 1; }
    memory=$(cat "$work/mem.txt")
}

# The table, its notes on method and the raw runs, filled in by each measurement as it ends.
rows=() notes=() runLines=()
row() { rows+=("$(printf '| %s | %s | %s | %s | %s | %s |' "$@")"); }
ms() { calc "$1 * 1000" 1; }
mib() { echo "$(($1 / 1024)) MiB"; }

#==============================================================================
# The servers: nginx on a free loopback port. The access log names every request's connection ($connection,
# $connection_requests), its end ($msec, the wall clock) and the bytes sent, so that a run's requests can be
# picked out by the wall-clock span velMarineBench prints.

writeNginxConf() {
    local dir=$1 root=$2 listenPort=$3 tls=${4:-} listen
    mkdir -p "$dir/temp"
    # with a folder of certificates (makeCertificates): TLS and HTTP/2, as a CDN serves
    listen=""
    # (nginx ends a connection after 1000 requests by default; curl 7.88 --parallel then fails on the streams it
    # refused, exit 55, so the peer could not be compared: the https server keeps its connections for the run)
    [ -z "$tls" ] || listen=" ssl http2; ssl_certificate $tls/server.pem; ssl_certificate_key $tls/server.key; keepalive_requests 100000"
    {
        [ "$(id -u)" -eq 0 ] && echo "user root;"
        cat <<CONF
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    log_format bench '\$msec \$connection \$connection_requests \$status \$bytes_sent \$request_uri \$server_protocol';
    access_log $dir/access.log bench;
    client_body_temp_path $dir/temp/body;
    proxy_temp_path $dir/temp/proxy;
    fastcgi_temp_path $dir/temp/fastcgi;
    uwsgi_temp_path $dir/temp/uwsgi;
    scgi_temp_path $dir/temp/scgi;
    server {
        listen 127.0.0.1:$listenPort$listen;
        root $root;
    }
}
CONF
    } >"$dir/nginx.conf"
}

# starts nginx with its files in $1, serving $2, on a free loopback port left in $port; over https with the
# certificates in $3 when given
startNginx() {
    local candidate
    for _ in $(seq 20); do
        candidate=$((20000 + RANDOM % 40000))
        writeNginxConf "$1" "$2" "$candidate" "${3:-}"
        if nginx -p "$1" -c "$1/nginx.conf" -e "$1/error.log" 2>/dev/null; then
            port=$candidate
            return
        fi
    done
    echo "nginx did not start on any loopback port tried" >&2
    cat "$1/error.log" >&2 || true
    exit 1
}

# the access-log lines of $1 that ended between two wall-clock stamps ($msec has millisecond steps)
requestsBetween() { awk -v from="$2" -v to="$3" '$1 >= from - 0.001 && $1 <= to + 0.001' "$1"; }
distinctConnections() { awk '{ print $2 }' "$1" | sort -u | wc -l; }
sentBytes() { awk '{ s += $5 } END { printf "%d", s }' "$1"; }
# the same for the release's items alone (archives and chunks), not the version file, the manifest or the lists
itemBytes() { awk '$6 ~ /\/(instruments|sounds)\// { s += $5 } END { printf "%d", s }' "$1"; }

startNginx "$work/nginx" "$library"
mainPort=$port
baseUrl="http://127.0.0.1:$mainPort"
accessLog=$work/nginx/access.log

echo "generating the demo library (${sizeMb} MiB) served at $baseUrl"
build/makeDemoLibrary --out "$library" --base-url "$baseUrl" --size-mb "$sizeMb" --no-expected >/dev/null
software=$library/files/software
curl -sf -o /dev/null "$baseUrl/files/software/Version2.txt" || { echo "nginx does not serve the library" >&2; exit 1; }

#==============================================================================
# The installer transfers and unpacks inside its running process, so its side is the span velMarineBench times
# itself (the bench's own process start, some 40 ms for its 53 libraries, is no part of an installation). Each
# tool starts a process: its wall time, less its own start measured with a run that does nothing, is what it
# spends on the work (per process: bsdtar runs once per archive). The raw wall times are kept in RESULTS.md.

# leaves in $startup the median wall seconds of a command that only starts and ends
measureStartup() {
    local samples=() i
    for i in $(seq $((4 * runs))); do
        timed "$@"
        samples+=("$seconds")
    done
    startup=$(median "${samples[@]}")
}
# wall seconds less a start-up, never below a millisecond
lessStartup() { calc "($1 - $2 > 0.001) ? $1 - $2 : 0.001" 6; }

measureStartup curl --version
curlStartup=$startup
measureStartup bsdtar --version
bsdtarStartup=$startup
measureStartup unzip -v
unzipStartup=$startup
notes+=("- Start-up of the peers' processes, taken off their wall times: curl $(ms "$curlStartup") ms, bsdtar $(ms "$bsdtarStartup") ms, unzip $(ms "$unzipStartup") ms.")

#==============================================================================
# transfer of the largest file

largest=$(find "$software" -type f -printf '%s\t%p\n' | sort -n | tail -n 1 | cut -f 2)
largestBytes=$(stat -c %s "$largest")
if want transfer; then
    echo "transfer: $(basename "$largest") ($((largestBytes >> 20)) MiB), $runs runs each"
    target=$work/download.bin
    checkDownload() { [ "$(stat -c %s "$target" 2>/dev/null || echo 0)" -eq "$largestBytes" ] || { echo "$1 fetched a wrong size" >&2; exit 1; }; }
    installerDownload() {
        rm -f "$target"
        timed "$bench" download "$baseUrl${largest#"$library"}" "$target"
        checkDownload velMarineBench
        dlInstallerWall+=("$seconds")
        dlInstaller+=("$(field "$work/out.txt" seconds)")
    }
    curlDownload() {
        rm -f "$target"
        timed curl -s -o "$target" "$baseUrl$(urlencode "${largest#"$library"}")"
        checkDownload curl
        dlCurlWall+=("$seconds")
    }

    installerDownload # warms both ends once
    curlDownload
    dlInstaller=() dlInstallerWall=() dlCurlWall=()
    for r in $(seq "$runs"); do
        if [ $((r % 2)) -eq 1 ]; then
            installerDownload; curlDownload
        else
            curlDownload; installerDownload
        fi
    done
    rm -f "$target"
    dlCurl=()
    for w in "${dlCurlWall[@]}"; do dlCurl+=("$(lessStartup "$w" "$curlStartup")"); done
    dlInstallerS=$(median "${dlInstaller[@]}")
    dlCurlS=$(median "${dlCurl[@]}")
    dlRatio=$(calc "$dlCurlS / $dlInstallerS")
    row "Transfer of the largest file ($((largestBytes >> 20)) MiB), throughput" "$(calc "$largestBytes / 1048576 / $dlInstallerS" 1) MiB/s" \
        "curl -s -o: $(calc "$largestBytes / 1048576 / $dlCurlS" 1) MiB/s" "$dlRatio" ">= 0.90" "$(meets "$dlRatio >= 0.9")"
    notes+=("- Transfer: the span velMarineBench times around \`velMarineDownloadTask\` (polled every millisecond) against curl's wall time.")
    runLines+=("- transfer, velMarineBench: ${dlInstaller[*]} s (process wall: ${dlInstallerWall[*]} s); curl wall: ${dlCurlWall[*]} s")
fi

#==============================================================================
# unpacking of the largest archive

largestZip=$(find "$software" -type f -name '*.zip' -printf '%s\t%p\n' | sort -n | tail -n 1 | cut -f 2)
largestZipBytes=$(stat -c %s "$largestZip")
if want unpack; then
    echo "unpacking: $(basename "$largestZip") ($((largestZipBytes >> 20)) MiB), $runs runs each"
    dest=$work/unpacked
    unpackWith() {
        local how=$1 tool=$2
        rm -rf "$dest"
        mkdir -p "$dest"
        case "$tool" in
            installer) "$how" "$bench" unpack "$largestZip" "$dest" ;;
            bsdtar) "$how" bsdtar -xf "$largestZip" -C "$dest" ;;
            unzip) "$how" unzip -qo "$largestZip" -d "$dest" ;;
        esac
    }

    upInstaller=() upInstallerWall=() upBsdtarWall=() upUnzipWall=()
    unpackWith timed installer # warms the archive into the page cache
    tools=(installer bsdtar unzip)
    for r in $(seq "$runs"); do
        for k in 0 1 2; do
            tool=${tools[$(((r + k) % 3))]}
            unpackWith timed "$tool"
            case "$tool" in
                installer) upInstallerWall+=("$seconds"); upInstaller+=("$(field "$work/out.txt" seconds)") ;;
                bsdtar) upBsdtarWall+=("$seconds") ;;
                unzip) upUnzipWall+=("$seconds") ;;
            esac
        done
    done
    peakMemory "$bench" --help # the bench's process alone: what any of its runs holds before it starts work
    benchBaseKiB=$memory
    for tool in "${tools[@]}"; do
        unpackWith peakMemory "$tool"
        case "$tool" in
            installer) memInstallerKiB=$memory ;;
            bsdtar) memBsdtarKiB=$memory ;;
            unzip) memUnzipKiB=$memory ;;
        esac
    done
    rm -rf "$dest"
    upBsdtar=() upUnzip=()
    for w in "${upBsdtarWall[@]}"; do upBsdtar+=("$(lessStartup "$w" "$bsdtarStartup")"); done
    for w in "${upUnzipWall[@]}"; do upUnzip+=("$(lessStartup "$w" "$unzipStartup")"); done
    upInstallerS=$(median "${upInstaller[@]}")
    upBsdtarS=$(median "${upBsdtar[@]}")
    upUnzipS=$(median "${upUnzip[@]}")
    upBsdtarRatio=$(calc "$upInstallerS / $upBsdtarS")
    row "Unpacking of the largest archive ($((largestZipBytes >> 20)) MiB), time" "$(ms "$upInstallerS") ms" "bsdtar -xf: $(ms "$upBsdtarS") ms" \
        "$upBsdtarRatio" "<= 1.00" "$(meets "$upBsdtarRatio <= 1.0")"
    row "Unpacking, time" "$(ms "$upInstallerS") ms" "unzip -qo: $(ms "$upUnzipS") ms" "$(calc "$upInstallerS / $upUnzipS")" "-" "-"
    row "Unpacking, peak memory of the process" "$(mib "$memInstallerKiB") ($(mib "$benchBaseKiB") before any work)" \
        "bsdtar $(mib "$memBsdtarKiB"), unzip $(mib "$memUnzipKiB")" "$(calc "$memInstallerKiB / $memBsdtarKiB" 2)" "-" "-"
    notes+=("- Unpacking: the span velMarineBench times around \`unpackArchive\` against the tools' wall times; every timed run begins"
        "  after a \`sync\`; peak memory is \`/usr/bin/time -f %M\` of the whole process in a run of its own (velMarineBench carries the"
        "  framework and its libraries).")
    runLines+=("- unpacking, velMarineBench: ${upInstaller[*]} s (process wall: ${upInstallerWall[*]} s); bsdtar wall: ${upBsdtarWall[*]} s;"
        "  unzip wall: ${upUnzipWall[*]} s")
fi

#==============================================================================
# placement of an unpacked instrument: big against tiny

if want place; then
    echo "placement: ${sizeMb} MiB against 1 MiB, $runs runs each"
    placeBig=() placeSmall=()
    placeOnce() {
        "${withDisplay[@]}" "$bench" place "$1" >"$work/place.txt" 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
        seconds=$(field "$work/place.txt" seconds)
    }
    for r in $(seq "$runs"); do
        if [ $((r % 2)) -eq 1 ]; then
            placeOnce "$sizeMb"; placeBig+=("$seconds"); placeOnce 1; placeSmall+=("$seconds")
        else
            placeOnce 1; placeSmall+=("$seconds"); placeOnce "$sizeMb"; placeBig+=("$seconds")
        fi
    done
    placeBigS=$(median "${placeBig[@]}")
    placeSmallS=$(median "${placeSmall[@]}")
    placeRatio=$(calc "$placeBigS / $placeSmallS" 2)
    row "Placement of a ${sizeMb} MiB instrument, time" "$(calc "$placeBigS * 1000" 3) ms" "1 MiB: $(calc "$placeSmallS * 1000" 3) ms" "$placeRatio" \
        "~1 (nothing copied)" "$(meets "$placeRatio <= 2")"
    notes+=("- Placement: the time of \`placeInstrument\` alone, on an unpacked instrument of 4 files written and synced beforehand.")
    runLines+=("- placement, ${sizeMb} MiB: ${placeBig[*]} s; 1 MiB: ${placeSmall[*]} s")
fi

#==============================================================================
# whole new Standard installations, each followed by its peer: curl fetching the same files in one process
# (one connection, as curl keeps it), then bsdtar unpacking the same archives

# The peers' lists from an access log: every file an installation fetched (2xx), each once, as a curl config
# ($work/$2-curl.cfg), an aria2c input file ($work/$2-aria.txt) and the archives bsdtar unpacks
# ($work/$2-archives.txt); the files land in $work/$2/N, fetched from the base URL $3
makePeerLists() {
    local log=$1 name=$2 url=$3 n=0 uri
    : >"$work/$name-curl.cfg"
    : >"$work/$name-aria.txt"
    : >"$work/$name-archives.txt"
    while read -r uri; do
        n=$((n + 1))
        printf 'url = "%s%s"\noutput = "%s/%s/%d"\n' "$url" "$uri" "$work" "$name" "$n" >>"$work/$name-curl.cfg"
        printf '%s%s\n  dir=%s/%s\n  out=%d\n' "$url" "$uri" "$work" "$name" "$n" >>"$work/$name-aria.txt"
        case "$uri" in *.zip) echo "$work/$name/$n" >>"$work/$name-archives.txt" ;; esac
    done < <(awk '$4 ~ /^2/ && ! seen[$6]++ { print $6 }' "$log")
    peerFiles=$n
    peerArchives=$(wc -l <"$work/$name-archives.txt")
}
# bsdtar, one process an archive, on the archives makePeerLists listed for $1, into $work/$1-unpacked/N
unpackPeerArchives() {
    local n=0 archive
    while read -r archive; do
        n=$((n + 1))
        mkdir -p "$work/$1-unpacked/$n"
        bsdtar -xf "$archive" -C "$work/$1-unpacked/$n" || return 1
    done <"$work/$1-archives.txt"
}

if want install; then
    echo "whole installation, $runs runs, each followed by curl and bsdtar on the same files"
    inSeconds=() inRss=() inBusy=() inTicks=() inWait=() inRequested=() inBusyWhere=() inConnections=() inRequests=() inBytes=()
    peerCurl=() peerCurlWall=() peerBsdtar=() peerBsdtarWall=() peerSum=() peerConnections=()
    for r in $(seq "$runs"); do
        out=$work/install-$r.txt
        "${withDisplay[@]}" "$bench" install "$baseUrl" "$work/install-$r" >"$out" 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
        rm -rf "$work/install-$r"
        requestsBetween "$accessLog" "$(field "$out" startedAtEpoch)" "$(field "$out" endedAtEpoch)" >"$work/requests-$r.log"
        inSeconds+=("$(field "$out" seconds)")
        inRss+=("$(field "$out" maxrssKiB)")
        inBusy+=("$(field "$out" longestBusyMs)")
        inTicks+=("$(field "$out" ticks)")
        inWait+=("$(field "$out" tickWaitSeconds)")
        inRequested+=("$(field "$out" requestedWaitSeconds)")
        inBusyWhere+=("${inBusy[-1]} ms in phase $(field "$out" longestBusyPhase) at $(field "$out" longestBusyAtSeconds) s (longest tick $(field "$out" longestTickMs) ms in phase $(field "$out" longestTickPhase))")
        inConnections+=("$(distinctConnections "$work/requests-$r.log")")
        inRequests+=("$(wc -l <"$work/requests-$r.log")")
        inBytes+=("$(sentBytes "$work/requests-$r.log")")

        [ "$r" -gt 1 ] || makePeerLists "$work/requests-1.log" peer "$baseUrl"
        rm -rf "$work/peer" "$work/peer-unpacked"
        mkdir -p "$work/peer"
        from=$EPOCHREALTIME
        timed curl -s -f -K "$work/peer-curl.cfg"
        peerCurlWall+=("$seconds")
        requestsBetween "$accessLog" "$from" "$EPOCHREALTIME" >"$work/peer-requests.log"
        peerConnections+=("$(distinctConnections "$work/peer-requests.log")")
        timed unpackPeerArchives peer
        peerBsdtarWall+=("$seconds")
        rm -rf "$work/peer" "$work/peer-unpacked"
        peerCurl+=("$(lessStartup "${peerCurlWall[-1]}" "$curlStartup")")
        peerBsdtar+=("$(lessStartup "${peerBsdtarWall[-1]}" "$(calc "$peerArchives * $bsdtarStartup" 6)")")
        peerSum+=("$(calc "${peerCurl[-1]} + ${peerBsdtar[-1]}" 6)")
        echo "    run $r: ${inSeconds[-1]} s, ${inConnections[-1]} connections, ${inTicks[-1]} ticks; curl + bsdtar ${peerSum[-1]} s"
    done
    inS=$(median "${inSeconds[@]}")
    peerS=$(median "${peerSum[@]}")
    inRatio=$(calc "$inS / $peerS")
    inWaitS=$(median "${inWait[@]}")
    inRssKiB=$(maximum "${inRss[@]}")
    inBusyMs=$(median "${inBusy[@]}")
    inConnectionsMedian=$(median "${inConnections[@]}")
    inConnectionsLargest=$(maximum "${inConnections[@]}")
    fetchedMiB=$(($(median "${inBytes[@]}" | cut -d . -f 1) >> 20))
    lastInstall=$work/install-$runs.txt
    row "Whole Standard installation ($fetchedMiB MiB in $peerFiles files fetched), time" "$inS s" \
        "curl -K, same files: $(calc "$(median "${peerCurl[@]}")") s + bsdtar -xf, same $peerArchives archives: $(calc "$(median "${peerBsdtar[@]}")") s = $(calc "$peerS") s" \
        "$inRatio" "<= 0.75 x" "$(meets "$inRatio <= 0.75")"
    row "Installation, connections opened (median of the runs; largest)" "$inConnectionsMedian ($inConnectionsLargest)" \
        "curl -K, same files: $(median "${peerConnections[@]}")" "-" "<= 16 (the per-host bound)" "$(meets "$inConnectionsLargest <= 16")"
    row "Installation, time waiting between driver ticks" "$inWaitS s ($(calc "100 * $inWaitS / $inS" 1) %)" "-" "-" "-" "-"
    row "Installation, peak memory (largest of the runs)" "$(mib "$inRssKiB")" "-" "-" "<= 64 MiB" "$(meets "$inRssKiB <= 65536")"
    row "Installation, longest message-thread busy time (median of the runs' longest)" "$inBusyMs ms (largest $(maximum "${inBusy[@]}") ms)" \
        "-" "-" "<= 50 ms" "$(meets "$inBusyMs <= 50")"
    notes+=("- Whole installation: from the start of the installation in a visible window to \"velMarine successfully installed!\"."
        "  Its peer fetches the same files, taken from nginx's access log of the first installation (every 2xx answer, each"
        "  file once), with one curl process (\`curl -s -f -K\`, which keeps its connection), then unpacks the same archives"
        "  with one bsdtar process each; the peer's figure is the sum of the two, less the processes' start-up."
        "  The installation fetched $(field "$lastInstall" instruments) instruments, $(field "$lastInstall" parts) parts and $(field "$lastInstall" chunksFetched) chunks and passed over $(field "$lastInstall" chunksPassed) chunks (last run)."
        "- Connections: nginx logs \`\$connection\` with every request; the distinct numbers among the requests that ended"
        "  between the start and the end of the installation (velMarineBench prints both, on the wall clock of \`\$msec\`)."
        "- Driver ticks, timed by wrapping the component's timer callback (a tick the driver runs at once counts too):"
        "  median $(median "${inTicks[@]}") ticks and $inWaitS s waiting between them; the timer intervals the driver set add up to"
        "  $(median "${inRequested[@]}") s, the most it would have waited had no finished transfer or job woken it sooner."
        "- Message thread: a helper thread posts a message every 2 ms; the longest delay until one ran is the longest busy time.")
    runLines+=("- installation: ${inSeconds[*]} s; peak memory ${inRss[*]} KiB; connections ${inConnections[*]}; requests ${inRequests[*]};"
        "  bytes sent ${inBytes[*]}"
        "- installation's peer, curl wall: ${peerCurlWall[*]} s; bsdtar wall ($peerArchives processes): ${peerBsdtarWall[*]} s;"
        "  curl connections ${peerConnections[*]}")
    for r in $(seq "$runs"); do
        runLines+=("- installation $r, longest busy time: ${inBusyWhere[$((r - 1))]}")
    done
    lastInstallReport=$(cat "$lastInstall")
fi

#==============================================================================
# a new installation killed (SIGKILL) once its folder holds half of the library, then continued on the same folder:
# the bytes fetched again, against the transfers the kill cut off (velMarineBench kill-and-continue)

if want resume; then
    echo "a new installation killed at half its bytes and continued, $runs runs"
    # released as the publisher releases, with a manifest naming every file (taken away again for the others)
    "$bench" write-manifest "$library" >/dev/null
    "${withDisplay[@]}" "$bench" install "$baseUrl" "$work/resume-whole" >"$work/resume-whole.txt" 2>"$work/err.txt" \
        || { cat "$work/err.txt" >&2; exit 1; }
    rm -rf "$work/resume-whole"
    requestsBetween "$accessLog" "$(field "$work/resume-whole.txt" startedAtEpoch)" "$(field "$work/resume-whole.txt" endedAtEpoch)" \
        >"$work/resume-whole.log"
    wholeBytes=$(itemBytes "$work/resume-whole.log")
    wholeLibrary=$(field "$work/resume-whole.txt" libraryBytes)
    resumeAgain=() resumeInFlight=() resumeCut=() resumeArrived=() resumeLines=() resumeRatios=()
    for r in $(seq "$runs"); do
        out=$work/resume-$r.txt
        "${withDisplay[@]}" "$bench" kill-and-continue "$baseUrl" "$work/resume-$r" $((wholeLibrary / 2)) >"$out" 2>"$work/err.txt" \
            || { cat "$work/err.txt" >&2; exit 1; }
        rm -rf "$work/resume-$r"
        started=$(field "$out" startedAtEpoch) killed=$(field "$out" killedAtEpoch)
        continued=$(field "$out" continuedAtEpoch) ended=$(field "$out" endedAtEpoch)
        requestsBetween "$accessLog" "$started" "$continued" >"$work/resume-first.log"
        requestsBetween "$accessLog" "$continued" "$ended" | awk -v from="$continued" '$1 > from' >"$work/resume-second.log"
        # the transfers the kill cut off are logged as the kill closes their connections
        awk -v at="$killed" '$1 >= at - 0.001' "$work/resume-first.log" >"$work/resume-cut.log"
        arrived=$(itemBytes "$work/resume-first.log")
        resumeArrived+=("$arrived")
        resumeInFlight+=("$(itemBytes "$work/resume-cut.log")")
        resumeCut+=("$(wc -l <"$work/resume-cut.log")")
        resumeAgain+=("$((arrived + $(itemBytes "$work/resume-second.log") - wholeBytes))")
        resumeRatios+=("$(calc "${resumeAgain[-1]} / (${resumeInFlight[-1]} > 0 ? ${resumeInFlight[-1]} : 1)")")
        resumeLines+=("run $r: items sent before the kill $arrived, in flight ${resumeInFlight[-1]} (${resumeCut[-1]} transfers), after $(itemBytes "$work/resume-second.log"); on disk at the kill $(field "$out" bytesOnDiskAtKill)")
        echo "    run $r: fetched again ${resumeAgain[-1]} bytes; in flight at the kill ${resumeInFlight[-1]} bytes in ${resumeCut[-1]} transfers"
    done
    againB=$(median "${resumeAgain[@]}" | cut -d . -f 1)
    inFlightB=$(median "${resumeInFlight[@]}" | cut -d . -f 1)
    resumeRatio=$(median "${resumeRatios[@]}")
    row "Installation killed at 50 % of its library ($((wholeLibrary >> 20)) MiB) and continued, bytes fetched again" \
        "$(calc "$againB / 1048576" 1) MiB" \
        "in flight at the kill: $(calc "$inFlightB / 1048576" 1) MiB in $(median "${resumeCut[@]}") transfers, of $(calc "$(median "${resumeArrived[@]}") / 1048576" 1) MiB sent before it" \
        "$(calc "$resumeRatio")" "<= 1.00 x the transfers in flight" "$(meets "$resumeRatio <= 1.0")"
    notes+=("- Kill and continue: the release has an unsigned manifest of every served file (velMarineBench write-manifest), as"
        "  the publisher writes one. velMarineBench kill-and-continue starts a new Standard installation as a child process, kills it"
        "  (SIGKILL) once its working folder holds half the bytes of the finished library, and continues it with a second"
        "  process on the same folder, as the install button on it does. From nginx's access log, the archives' and chunks'"
        "  bytes alone: those sent before the kill and after it, less a whole uninterrupted installation's ($wholeBytes bytes),"
        "  are the bytes fetched again (the version file, the manifest and the lists, which the continuation reads again, stay"
        "  out); the transfers in flight are the requests that the kill ended, with the bytes nginx had sent for them. The"
        "  ratio is the median of the runs' own.")
    runLines+=("- kill and continue, bytes fetched again: ${resumeAgain[*]}; in flight at the kill: ${resumeInFlight[*]}")
    for line in "${resumeLines[@]}"; do runLines+=("  $line"); done
    rm -f "$software/velMarine release manifest.txt"
fi

#==============================================================================
# the cost of checking every file against a release manifest: the same loopback installation with and without
# one (velMarineBench verify-cost places an unsigned manifest of the served files only for its own runs)

if want verify; then
    echo "installation with and without a release manifest, $runs runs each"
    "${withDisplay[@]}" "$bench" verify-cost "$baseUrl" "$library" "$work/verify" "$runs" >"$work/verify.txt" 2>"$work/err.txt" \
        || { cat "$work/err.txt" >&2; exit 1; }
    verifyRatio=$(field "$work/verify.txt" ratio)
    row "Installation checked against a release manifest, time" "$(field "$work/verify.txt" withManifestSeconds) s" \
        "the same without a manifest: $(field "$work/verify.txt" withoutManifestSeconds) s" "$verifyRatio" "<= 1.15 x" \
        "$(meets "$verifyRatio <= 1.15")"
    notes+=("- Verification: velMarineBench verify-cost runs the whole Standard installation as a child process, taking turns with"
        "  and without a release manifest naming the served files (sizes and SHA-256 of every list, archive and chunk); medians.")
    runLines+=("- verification: $(grep -v '^ratio=' "$work/verify.txt" | tr '\n' ' ')")
fi

#==============================================================================
# a quick check (sizes) of an installed library of 10,000 chunks against its contents file

if want check; then
    echo "quick check of a library of 10,000 chunks, $runs runs"
    checkSeconds=()
    for r in $(seq "$runs"); do
        "$bench" quick-check 10000 >"$work/check.txt" 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
        checkSeconds+=("$(field "$work/check.txt" seconds)")
    done
    checkS=$(median "${checkSeconds[@]}")
    row "Quick check of a library of 10,000 chunks ($(field "$work/check.txt" files) files), time" "$checkS s" "-" "-" "< 2 s" \
        "$(meets "$checkS < 2")"
    notes+=("- Quick check: velMarineBench quick-check writes a library of 10,000 chunks and its contents file, then times"
        "  \`checkLibraryFiles\` by sizes (lstat of every file and of each folder once); the files were just written, so the"
        "  file system's cache is warm.")
    runLines+=("- quick check: ${checkSeconds[*]} s")
fi

#==============================================================================
# an update of a catalogue of 10,000 chunk entries of which none changed: only the main package is newer

updateEntries=10000
updateLimit=120 # seconds: sixty times the goal; a run past it ends this measurement's runs
if want update; then
    echo "update over $updateEntries unchanged chunk entries, $runs runs"
    startNginx "$work/update-nginx" "$work/update-library"
    updateUrl="http://127.0.0.1:$port"
    build/makeDemoLibrary --out "$work/update-library" --base-url "$updateUrl" --size-mb 8 --library-version new \
        --chunk-entries "$updateEntries" --only-package-changes >/dev/null
    upSeconds=() upTransfer=() upUnpack=() upNet=() upTimedOut=""
    for r in $(seq "$runs"); do
        libraryCopy="$work/update-$r/velMarine2 Standard"
        mkdir -p "$work/update-$r"
        cp -a "$work/update-library/expected/2.1/Standard" "$libraryCopy" # the finished 2.1 library
        "${withDisplay[@]}" "$bench" update "$updateUrl" "$libraryCopy" "$updateLimit" >"$work/update.txt" 2>"$work/err.txt" \
            || { cat "$work/err.txt" >&2; exit 1; }
        rm -rf "$work/update-$r"
        if [ "$(field "$work/update.txt" timedOut)" = 1 ]; then
            upTimedOut="over $updateLimit s (run $r still in phase $(field "$work/update.txt" phase) at entry $(field "$work/update.txt" entryIndex))"
            echo "    run $r: $upTimedOut"
            break
        fi
        upSeconds+=("$(field "$work/update.txt" seconds)")
        upTransfer+=("$(field "$work/update.txt" packageTransferSeconds)")
        upUnpack+=("$(field "$work/update.txt" packageUnpackSeconds)")
        upNet+=("$(calc "${upSeconds[-1]} - ${upTransfer[-1]} - ${upUnpack[-1]}" 6)")
        echo "    run $r: ${upSeconds[-1]} s, less the main package ${upNet[-1]} s"
    done
    if [ -n "$upTimedOut" ]; then
        row "Update over $updateEntries unchanged chunk entries, click to \"updated\" less the main package" "$upTimedOut" "-" "-" "<= 2 s" "NO"
    else
        upNetS=$(median "${upNet[@]}")
        row "Update over $updateEntries unchanged chunk entries, click to \"updated\" less the main package" "$(calc "$upNetS") s (whole $(median "${upSeconds[@]}") s)" \
            "main package alone: transfer $(ms "$(median "${upTransfer[@]}")") ms + unpacking $(ms "$(median "${upUnpack[@]}")") ms" "-" "<= 2 s" \
            "$(meets "$upNetS <= 2")"
        runLines+=("- update: ${upSeconds[*]} s; main package transfer ${upTransfer[*]} s, unpacking ${upUnpack[*]} s")
    fi
    notes+=("- Update: a library of $updateEntries chunk entries (\`makeDemoLibrary --size-mb 8 --chunk-entries $updateEntries --only-package-changes\`),"
        "  its finished 2.1 Standard tree updated to 2.2, in which only the main package changed. From the click (the call of"
        "  \`startUpdateOfFolder\`) to \"velMarine successfully updated!\", less the main package's own transfer and unpacking,"
        "  which velMarineBench times in the same process after the update (\`velMarineDownloadTask\`, \`unpackArchive\`).")
fi

#==============================================================================
# an installation on a capped line: nginx and the installer in a network namespace of their own, whose loopback
# tc throttles to the line rate; aria2c -j1 fetches the same files on the same line

lineRate=200mbit
lineBytesPerSecond=$((200 * 1000 * 1000 / 8)) # tc's mbit is 10^6 bit
if want capped; then
    echo "installation on a $lineRate line, $runs runs, each followed by aria2c -j1 on the same files"
    cappedWhy=""
    if ! unshare -n true 2>"$work/err.txt"; then
        cappedWhy="unshare -n is not permitted here: $(head -n 1 "$work/err.txt")"
    elif ! unshare -n sh -c "ip link set lo up && tc qdisc add dev lo root tbf rate $lineRate burst 256kb latency 50ms" 2>"$work/err.txt"; then
        cappedWhy="tc is not permitted here: $(head -n 1 "$work/err.txt")"
    fi
    if [ -n "$cappedWhy" ]; then
        row "Installation on a $lineRate line" "not measured: $cappedWhy" "-" "-" "<= 1.05 x" "-"
    else
        # in the namespace the main server's port is free, so the library's own addresses hold there too
        writeNginxConf "$work/capped-nginx" "$library" "$mainPort"
        # with verify, also the cost of the release manifest on this line
        cappedVerify=()
        want verify && cappedVerify=("$library")
        unshare -n bench/capped-line.sh "$work/capped-nginx" "$baseUrl" "$lineRate" "$runs" "$bench" "$work/capped" "${cappedVerify[@]}" \
            >"$work/capped.txt" 2>"$work/err.txt" || { cat "$work/capped.txt" "$work/err.txt" >&2; exit 1; }
        capInstaller=() capInstallerRatio=() capAria=() capAriaRatio=() capBytes=()
        while read -r tool secs bytes; do
            ratio=$(calc "$secs / ($bytes / $lineBytesPerSecond)")
            case "$tool" in
                installer) capInstaller+=("$secs"); capInstallerRatio+=("$ratio"); capBytes+=("$bytes") ;;
                aria2c) capAria+=("$secs"); capAriaRatio+=("$ratio") ;;
            esac
        done <"$work/capped/results.txt"
        capRatio=$(median "${capInstallerRatio[@]}")
        capIdeal=$(calc "$(median "${capBytes[@]}") / $lineBytesPerSecond")
        row "Installation on a $lineRate line ($(($(median "${capBytes[@]}" | cut -d . -f 1) >> 20)) MiB fetched), time against bytes / line rate" \
            "$(median "${capInstaller[@]}") s (bytes / rate $capIdeal s)" \
            "aria2c -j1, same files: $(median "${capAria[@]}") s, $(median "${capAriaRatio[@]}") x its bytes / rate" "$capRatio" "<= 1.05 x" \
            "$(meets "$capRatio <= 1.05")"
        runLines+=("- $lineRate line, installation: ${capInstaller[*]} s (x bytes / rate: ${capInstallerRatio[*]}); aria2c: ${capAria[*]} s"
            "  (x its bytes / rate: ${capAriaRatio[*]})")
        if [ -s "$work/capped/verify.txt" ]; then
            row "Installation on a $lineRate line checked against a release manifest, time" \
                "$(field "$work/capped/verify.txt" withManifestSeconds) s" \
                "the same without a manifest: $(field "$work/capped/verify.txt" withoutManifestSeconds) s" \
                "$(field "$work/capped/verify.txt" ratio)" "-" "-"
            runLines+=("- $lineRate line, verification: $(grep -v '^ratio=' "$work/capped/verify.txt" | tr '\n' ' ')")
        fi
    fi
    notes+=("- Capped line: \`unshare -n\` gives nginx and the installer a network namespace of their own; its loopback is throttled by"
        "  \`tc qdisc add dev lo root tbf rate $lineRate burst 256kb latency 50ms\` (bench/capped-line.sh). The installation's time is"
        "  compared with the bytes nginx sent it (headers included, from the access log) at the line rate, $lineBytesPerSecond bytes/s;"
        "  aria2c -j1 then fetches the same files (that run's 2xx answers, each once) through the same line, wall time with its start."
        "  With the verification measured too, velMarineBench verify-cost runs on the same line as on loopback.")
fi

#==============================================================================
# the run's speed limit, chosen as the window's menu does, at two caps: the rate the installer's transfer engine took
# over a stretch of an installation against the cap; aria2c's overall limit (-j16) on the release's files beside it

limitCaps=(20 100)   # Mbit/s, among the window's choices
limitWindow=20       # seconds measured, once two seconds' worth of the cap have come
if want limit; then
    echo "installation under a speed limit of ${limitCaps[*]} Mbit/s, $runs runs each, each followed by aria2c under the same limit"
    find "$software" -type f \( -name '*.zip' -o -name '*.dat' \) -printf '%P\n' | sort |
        awk -v base="$baseUrl/files/software" '{ print base "/" $0; print "  out=" $0 }' >"$work/limit-aria.txt"
    for capMbit in "${limitCaps[@]}"; do
        capBytes=$((capMbit * 1000000 / 8))
        limitRatios=() limitShown=() ariaRatios=()
        for r in $(seq "$runs"); do
            out=$work/limit-$capMbit-$r.txt
            "${withDisplay[@]}" "$bench" limited-install "$baseUrl" "$work/limit-$r" "$capMbit" "$limitWindow" >"$out" 2>"$work/err.txt" ||
                { cat "$work/err.txt" >&2; exit 1; }
            rm -rf "$work/limit-$r"
            limitRatios+=("$(field "$out" ratio)")
            limitShown+=("$(field "$out" shownRate)")

            # aria2c: the bytes on disk from two seconds' worth of the cap on, over the same window (its own clock)
            rm -rf "$work/limit-aria"
            mkdir -p "$work/limit-aria"
            aria2c -q -j16 -x1 --max-overall-download-limit="$capBytes" --file-allocation=none --disk-cache=0 --allow-overwrite=true \
                -d "$work/limit-aria" -i "$work/limit-aria.txt" >/dev/null 2>&1 &
            ariaPid=$!
            until [ "$(du -sb "$work/limit-aria" | cut -f 1)" -ge $((2 * capBytes)) ] || ! kill -0 "$ariaPid" 2>/dev/null; do sleep 0.05; done
            ariaFrom=$EPOCHREALTIME ariaBytesFrom=$(du -sb "$work/limit-aria" | cut -f 1)
            sleep "$limitWindow"
            ariaTo=$EPOCHREALTIME ariaBytesTo=$(du -sb "$work/limit-aria" | cut -f 1)
            kill "$ariaPid" 2>/dev/null || true
            wait "$ariaPid" 2>/dev/null || true
            rm -rf "$work/limit-aria"
            ariaRatios+=("$(calc "($ariaBytesTo - $ariaBytesFrom) / $(elapsed "$ariaFrom" "$ariaTo") / $capBytes" 4)")
            echo "    $capMbit Mbit/s, run $r: installer ${limitRatios[-1]} x the cap (shown: ${limitShown[-1]}), aria2c ${ariaRatios[-1]} x"
        done
        limitRatio=$(median "${limitRatios[@]}")
        row "Installation under the window's speed limit of $capMbit Mbit/s, rate taken over ${limitWindow} s / cap" "$limitRatio" \
            "aria2c -j16 --max-overall-download-limit, same files: $(median "${ariaRatios[@]}")" "$limitRatio" "0.97 to 1.03" \
            "$(meets "$limitRatio >= 0.97 && $limitRatio <= 1.03")"
        runLines+=("- speed limit $capMbit Mbit/s: installer ${limitRatios[*]} x the cap (the window's rate at the end: ${limitShown[*]}); aria2c ${ariaRatios[*]} x")
    done
    notes+=("- Speed limit: velMarineBench limited-install chooses the cap as the window's menu does and starts an installation; from the"
        "  moment the engine's count of body bytes taken passes two seconds' worth of the cap, it measures that count over ${limitWindow} s"
        "  and leaves the run. aria2c -j16 -x1 --max-overall-download-limit fetches the release's archives and chunks under the same"
        "  cap; its bytes on disk (du -sb) over the same span, from the same point on, on the script's clock.")
fi

#==============================================================================
# a transfer on a line that breaks every 8 MiB: bench/breaking-proxy.py between the client and nginx closes each
# client connection after 8 MiB of answer body and counts every byte it passes

breakAfter=$((8 << 20))
maxAttempts=40
if want breaking; then
    # the part archive nearest to 64 MiB
    part=$(find "$software" -type f -path '*/instruments/*.*.zip' -printf '%s\t%p\n' \
        | awk -F '\t' -v t=$((64 << 20)) '{ d = $1 - t; print (d < 0 ? -d : d) "\t" $2 }' | sort -n | head -n 1 | cut -f 2)
    partBytes=$(stat -c %s "$part")
    echo "transfer on a line that breaks every $((breakAfter >> 20)) MiB: $(basename "$part") ($((partBytes >> 20)) MiB), $runs runs each"
    python3 bench/breaking-proxy.py "$mainPort" "$breakAfter" "$work/tally.txt" >"$work/proxy-port.txt" 2>"$work/proxy-err.txt" &
    proxyPid=$!
    for _ in $(seq 50); do [ -s "$work/proxy-port.txt" ] && break; sleep 0.1; done
    proxyUrl="http://127.0.0.1:$(head -n 1 "$work/proxy-port.txt")"
    target=$work/broken.bin

    curlResuming() {
        local n=0
        while [ "$(stat -c %s "$target" 2>/dev/null || echo 0)" -lt "$partBytes" ] && [ $n -lt $maxAttempts ]; do
            n=$((n + 1))
            curl -s -C - -o "$target" "$proxyUrl$(urlencode "${part#"$library"}")" || true
        done
    }
    # leaves the body bytes the proxy passed in $passed, once every connection it opened has closed
    tallyPassed() {
        for _ in $(seq 50); do
            awk '$1 == "opened" { o++ } $1 == "closed" { c++ } END { exit o != c }' "$work/tally.txt" && break
            sleep 0.1
        done
        passed=$(awk '$1 == "closed" { s += $2 } END { printf "%d", s }' "$work/tally.txt")
    }
    brokenOnce() {
        rm -f "$target"
        : >"$work/tally.txt"
        case "$1" in
            installer) "${withDisplay[@]}" "$bench" restarting-download "$proxyUrl${part#"$library"}" "$target" "$maxAttempts" >"$work/out.txt" 2>"$work/err.txt" \
                || { cat "$work/err.txt" >&2; exit 1; } ;;
            curl) curlResuming ;;
            aria2c) timeout 600 aria2c -d "$(dirname "$target")" -o "$(basename "$target")" --max-tries=$maxAttempts --retry-wait=0 \
                --file-allocation=none --allow-overwrite=true --auto-file-renaming=false --console-log-level=error --summary-interval=0 \
                --download-result=hide "$proxyUrl$(urlencode "${part#"$library"}")" >/dev/null 2>&1 || true ;;
        esac
        tallyPassed
        local ratio
        ratio=$(calc "$passed / $partBytes")
        cmp -s "$target" "$part" || ratio="$ratio (did not arrive)"
        case "$1" in
            installer) brInstaller+=("$ratio"); brAttempts+=("$(field "$work/out.txt" attempts)") ;;
            curl) brCurl+=("$ratio") ;;
            aria2c) brAria+=("$ratio") ;;
        esac
    }
    brInstaller=() brAttempts=() brCurl=() brAria=()
    tools=(installer curl aria2c)
    for r in $(seq "$runs"); do
        for k in 0 1 2; do brokenOnce "${tools[$(((r + k) % 3))]}"; done
    done
    rm -f "$target"
    kill "$proxyPid" 2>/dev/null || true
    proxyPid=""
    # a run that did not arrive counts as the worst
    worstFirst() { local v; for v in "$@"; do [[ "$v" == *"did not arrive"* ]] && { echo "$v"; return; }; done; median "$@"; }
    brRatio=$(worstFirst "${brInstaller[@]}")
    row "Transfer of a $((partBytes >> 20)) MiB part archive on a line that breaks every $((breakAfter >> 20)) MiB, bytes / file size" \
        "$brRatio ($(median "${brAttempts[@]}") attempts)" "curl -C - in a loop: $(worstFirst "${brCurl[@]}"); aria2c: $(worstFirst "${brAria[@]}")" \
        "${brRatio%% *}" "<= 1.25" "$( [[ "$brRatio" == *"did not arrive"* ]] && echo NO || meets "$brRatio <= 1.25")"
    notes+=("- Breaking line: bench/breaking-proxy.py forwards each client connection to nginx and closes it, both ways, once it has passed"
        "  $breakAfter bytes of answer body (it parses the answers' headers and Content-Length to tell body from header bytes) and"
        "  counts every body byte it passed. The installer's side is velMarineBench restarting-download: \`reEstablishDownload\` on a"
        "  component, called again after every failure or short file as the driver does, at most $maxAttempts attempts. curl runs"
        "  \`curl -s -C -\` until the file is whole (at most $maxAttempts times); aria2c retries by itself (\`--max-tries=$maxAttempts --retry-wait=0\`)."
        "  Each fetched file is compared with the server's byte for byte.")
    runLines+=("- breaking line, bytes / file size: installer ${brInstaller[*]} (attempts ${brAttempts[*]}); curl ${brCurl[*]}; aria2c ${brAria[*]}")
fi

#==============================================================================
# installations whose bulk is hundreds of ~512 KiB chunks, through a line with a round trip: bench/rtt-proxy.py
# between the clients and an nginx of their own holds every piece for half the round trip each way and caps the
# answers at 200 Mbit/s; the library names the proxy's address, so one library serves every round trip

# draws time against round trip for the installer and its two peers from lines "RTT installer aria2c curl"
plotRoundTrips() {
    gnuplot <<PLOT
set terminal svg size 720,440 font "sans,12" background "#ffffff"
set termoption noenhanced
set output "$2"
set title "$3"
set xlabel "round trip (ms)"
set ylabel "time (s)"
set key top left
set grid
set yrange [0:*]
plot "$1" using 1:2 with linespoints lw 2 title "velMarineInstaller", \
     "$1" using 1:3 with linespoints lw 2 title "aria2c -j16 + bsdtar", \
     "$1" using 1:4 with linespoints lw 2 title "${4:-curl, one file after another, + bsdtar}"
PLOT
}

if want rtt; then
    : >"$work/rtt-plot.dat"
    rttEntries=$((sizeMb * 600 / 1024))
    [ "$rttEntries" -ge 40 ] || rttEntries=40
    [ "$rttEntries" -le 600 ] || rttEntries=600
    rttRuns=$((runs < 3 ? runs : 3))
    rttLibrary=$work/rtt-library
    mkdir -p "$rttLibrary"
    startNginx "$work/rtt-nginx" "$rttLibrary"
    rttLog=$work/rtt-nginx/access.log
    echo 0 >"$work/rtt-ms.txt"
    python3 bench/rtt-proxy.py "$port" "$work/rtt-ms.txt" 200 >"$work/rtt-port.txt" 2>"$work/rtt-err.txt" &
    proxyPid=$!
    for _ in $(seq 50); do [ -s "$work/rtt-port.txt" ] && break; sleep 0.1; done
    rttUrl="http://127.0.0.1:$(head -n 1 "$work/rtt-port.txt")"
    build/makeDemoLibrary --out "$rttLibrary" --base-url "$rttUrl" --size-mb 16 --chunk-entries "$rttEntries" --chunk-kib 512 \
        --no-expected >/dev/null
    echo "installations of $((rttEntries / 2)) chunks through a line with a round trip, $rttRuns runs each, with aria2c -j16 + bsdtar and curl"

    for rtt in 0 20 80; do
        echo "$rtt" >"$work/rtt-ms.txt"
        rttInstaller=() rttAria=() rttCurl=()
        for r in $(seq "$rttRuns"); do
            out=$work/rtt-install-$rtt-$r.txt
            "${withDisplay[@]}" "$bench" install "$rttUrl" "$work/rtt-install" >"$out" 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
            rm -rf "$work/rtt-install"
            rttInstaller+=("$(field "$out" seconds)")
            [ -s "$work/rtt-peer-curl.cfg" ] || {
                requestsBetween "$rttLog" "$(field "$out" startedAtEpoch)" "$(field "$out" endedAtEpoch)" >"$work/rtt-requests.log"
                makePeerLists "$work/rtt-requests.log" rtt-peer "$rttUrl"
                rttFiles=$peerFiles
            }
            rm -rf "$work/rtt-peer" "$work/rtt-peer-unpacked"
            mkdir -p "$work/rtt-peer"
            timed aria2c -q -j16 --auto-file-renaming=false --allow-overwrite=true -i "$work/rtt-peer-aria.txt"
            ariaWall=$seconds
            timed unpackPeerArchives rtt-peer
            rttAria+=("$(calc "$ariaWall + $seconds" 6)")
            rm -rf "$work/rtt-peer" "$work/rtt-peer-unpacked"
            mkdir -p "$work/rtt-peer"
            timed curl -s -f -K "$work/rtt-peer-curl.cfg"
            curlWall=$seconds
            timed unpackPeerArchives rtt-peer
            rttCurl+=("$(calc "$curlWall + $seconds" 6)")
            rm -rf "$work/rtt-peer" "$work/rtt-peer-unpacked"
            echo "    $rtt ms, run $r: installer ${rttInstaller[-1]} s; aria2c -j16 + bsdtar ${rttAria[-1]} s; curl + bsdtar ${rttCurl[-1]} s"
        done
        rttIn=$(median "${rttInstaller[@]}")
        rttAriaS=$(median "${rttAria[@]}")
        rttCurlS=$(median "${rttCurl[@]}")
        rttRatio=$(calc "$rttIn / $rttAriaS")
        # the goal is the longest round trip's: at 0 ms the line is the loopback and the peers' process starts weigh most
        rttGoal=("-" "-")
        [ "$rtt" -ne 80 ] || rttGoal=("<= 1.25 x" "$(meets "$rttRatio <= 1.25")")
        row "Installation of $((rttEntries / 2)) chunks of ~512 KiB ($rttFiles files), $rtt ms round trip, 200 Mbit/s" "$rttIn s" \
            "aria2c -j16 + bsdtar: $rttAriaS s; curl, one file after another, + bsdtar: $rttCurlS s" "$rttRatio" "${rttGoal[@]}"
        printf '%s %s %s %s\n' "$rtt" "$rttIn" "$rttAriaS" "$rttCurlS" >>"$work/rtt-plot.dat"
        runLines+=("- $rtt ms round trip: installer ${rttInstaller[*]} s; aria2c -j16 + bsdtar ${rttAria[*]} s; curl + bsdtar ${rttCurl[*]} s")
    done
    kill "$proxyPid" 2>/dev/null || true
    proxyPid=""
    plotRoundTrips "$work/rtt-plot.dat" bench/rtt-plot.svg "Installation of $((rttEntries / 2)) chunks of about 512 KiB at 200 Mbit/s"
    notes+=("- Round trip: bench/rtt-plot.svg draws the medians against the round trip."
        "- Round trip: a demo library whose catalogue is $rttEntries chunk entries (\`makeDemoLibrary --size-mb 16 --chunk-entries $rttEntries"
        "  --chunk-kib 512\`; a Standard installation fetches half of them, about 512 KiB each, besides the main package, six"
        "  instruments and five parts) on an nginx of its own, behind bench/rtt-proxy.py. The proxy gives each client connection one of"
        "  its own to nginx, opened a round trip after the client's was accepted; every piece it reads from one side is written to the"
        "  other half a round trip later, and the answers also queue on one 200 Mbit/s line shared by all connections (a piece leaves"
        "  the line its size / rate after the line is free). It buffers without bound, so TCP's window and slow start are not"
        "  modelled: every tool gets the same line with the same floor. The round trip is read from a file for every new connection,"
        "  so one proxy and one library serve 0, 20 and 80 ms in turn. The installer's figure is velMarineBench's installation span;"
        "  its peers fetch the files that installation fetched (each 2xx once) with \`aria2c -j16\` (sixteen at a time) and with one"
        "  \`curl -K\` process (one connection, one file after another), each followed by bsdtar on the archives; wall times with the"
        "  processes' start-up, medians of $rttRuns runs.")
fi

#==============================================================================
# an installation over https and HTTP/2 whose bulk is thousands of 64 KiB chunks, through bench/rtt-proxy.py at 80 ms
# and 200 Mbit/s: nginx with `ssl http2` and a certificate from an authority made here (the installer trusts it
# through the test build's door, VELMARINE_BENCH_AUTHORITY); against the bytes at the line rate, against
# `curl --http2 --parallel --parallel-max 100` on the same files (+ bsdtar) and aria2c -j16 (HTTP/1.1) beside it

# an authority and a certificate for 127.0.0.1 from it, in $1 (ca.pem, server.pem, server.key)
makeCertificates() {
    local ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${ec[@]}" -keyout "$1/ca.key" -out "$1/ca.pem" -days 2 -subj "/CN=velMarine bench authority" 2>/dev/null
    openssl req "${ec[@]}" -keyout "$1/server.key" -out "$1/server.csr" -subj "/CN=velMarine bench server" 2>/dev/null
    echo "subjectAltName=IP:127.0.0.1" >"$1/server.ext"
    openssl x509 -req -in "$1/server.csr" -CA "$1/ca.pem" -CAkey "$1/ca.key" -CAcreateserial -out "$1/server.pem" -days 2 \
        -extfile "$1/server.ext" 2>/dev/null
}

# curl on the peer list with HTTP/2 streams side by side; the files it wrote are compared by count, as its exit code
# also counts a transfer it retried
curlParallel() {
    curl -s -f --http2 --parallel --parallel-max 100 --cacert "$tlsDir/ca.pem" -K "$work/https-peer-curl.cfg" || { echo "curl exit $?" >&2; return 1; }
}

if want https; then
    httpsEntries=$((sizeMb * 4000 / 1024))
    [ "$httpsEntries" -ge 200 ] || httpsEntries=200
    [ "$httpsEntries" -le 4000 ] || httpsEntries=4000
    httpsRuns=$((runs < 3 ? runs : 3))
    tlsDir=$work/tls
    mkdir -p "$tlsDir"
    makeCertificates "$tlsDir"
    httpsLibrary=$work/https-library
    mkdir -p "$httpsLibrary"
    startNginx "$work/https-nginx" "$httpsLibrary" "$tlsDir"
    httpsLog=$work/https-nginx/access.log
    echo 0 >"$work/https-rtt-ms.txt"
    python3 bench/rtt-proxy.py "$port" "$work/https-rtt-ms.txt" 200 >"$work/https-port.txt" 2>"$work/https-err.txt" &
    proxyPid=$!
    for _ in $(seq 50); do [ -s "$work/https-port.txt" ] && break; sleep 0.1; done
    httpsUrl="https://127.0.0.1:$(head -n 1 "$work/https-port.txt")"
    build/makeDemoLibrary --out "$httpsLibrary" --base-url "$httpsUrl" --size-mb 16 --chunk-entries "$httpsEntries" --chunk-kib 64 \
        --no-expected >/dev/null
    curl -sf --cacert "$tlsDir/ca.pem" -o /dev/null "$httpsUrl/files/software/Version2.txt" || { echo "nginx does not serve https" >&2; exit 1; }
    # the same library at each round trip, as for plain HTTP; the goals stand at 80 ms
    : >"$work/https-plot.dat"
    for httpsRtt in 0 20 80; do
        echo "$httpsRtt" >"$work/https-rtt-ms.txt"
        rm -f "$work/https-peer-curl.cfg"
        echo "installations of $((httpsEntries / 2)) chunks of 64 KiB over https and HTTP/2, $httpsRtt ms round trip, 200 Mbit/s, $httpsRuns runs"

        httpsInstaller=() httpsLine=() httpsCurl=() httpsAria=() httpsConnections=() httpsH2=()
        for r in $(seq "$httpsRuns"); do
            out=$work/https-install-$r.txt
            VELMARINE_BENCH_AUTHORITY=$tlsDir/ca.pem "${withDisplay[@]}" "$bench" install "$httpsUrl" "$work/https-install" >"$out" 2>"$work/err.txt" \
                || { cat "$work/err.txt" >&2; exit 1; }
            rm -rf "$work/https-install"
            httpsInstaller+=("$(field "$out" seconds)")
            requestsBetween "$httpsLog" "$(field "$out" startedAtEpoch)" "$(field "$out" endedAtEpoch)" >"$work/https-requests.log"
            # what the line had to carry (the answers as nginx sent them, before TLS's few bytes a record) at 200 Mbit/s
            httpsLine+=("$(calc "$(sentBytes "$work/https-requests.log") * 8 / 200000000" 3)")
            httpsConnections+=("$(distinctConnections "$work/https-requests.log")")
            httpsH2+=("$(awk '$7 != "HTTP/2.0" { n++ } END { print n + 0 }' "$work/https-requests.log")")
            [ -s "$work/https-peer-curl.cfg" ] || {
                makePeerLists "$work/https-requests.log" https-peer "$httpsUrl"
                httpsFiles=$peerFiles
            }
            rm -rf "$work/https-peer" "$work/https-peer-unpacked"
            mkdir -p "$work/https-peer"
            timed curlParallel
            curlWall=$seconds
            timed unpackPeerArchives https-peer
            httpsCurl+=("$(calc "$curlWall + $seconds" 6)")
            rm -rf "$work/https-peer" "$work/https-peer-unpacked"
            mkdir -p "$work/https-peer"
            timed aria2c -q -j16 --ca-certificate="$tlsDir/ca.pem" --auto-file-renaming=false --allow-overwrite=true -i "$work/https-peer-aria.txt"
            ariaWall=$seconds
            timed unpackPeerArchives https-peer
            httpsAria+=("$(calc "$ariaWall + $seconds" 6)")
            rm -rf "$work/https-peer" "$work/https-peer-unpacked"
            echo "    run $r: installer ${httpsInstaller[-1]} s (bytes / line rate ${httpsLine[-1]} s, ${httpsConnections[-1]} connections);" \
                "curl --http2 --parallel + bsdtar ${httpsCurl[-1]} s; aria2c -j16 + bsdtar ${httpsAria[-1]} s"
        done
        httpsIn=$(median "${httpsInstaller[@]}")
        httpsLineS=$(median "${httpsLine[@]}")
        httpsCurlS=$(median "${httpsCurl[@]}")
        httpsAriaS=$(median "${httpsAria[@]}")
        lineRatio=$(calc "$httpsIn / $httpsLineS")
        curlRatio=$(calc "$httpsIn / $httpsCurlS")
        lineGoal=- lineMet=- curlGoal=- curlMet=-
        if [ "$httpsRtt" -eq 80 ]; then
            lineGoal="<= 1.3 x" lineMet=$(meets "$lineRatio <= 1.3") curlGoal="<= 1.1 x" curlMet=$(meets "$curlRatio <= 1.1")
        fi
        row "Installation over https + HTTP/2 of $((httpsEntries / 2)) chunks of 64 KiB ($httpsFiles files), $httpsRtt ms round trip, 200 Mbit/s, time against bytes / line rate" \
            "$httpsIn s" "bytes / line rate: $httpsLineS s" "$lineRatio" "$lineGoal" "$lineMet"
        row "The same installation against curl" "$httpsIn s" \
            "curl --http2 --parallel --parallel-max 100 + bsdtar: $httpsCurlS s; aria2c -j16 (HTTP/1.1) + bsdtar: $httpsAriaS s" \
            "$curlRatio" "$curlGoal" "$curlMet"
        row "The same installation, connections (median of the runs; largest) and requests not over HTTP/2" \
            "$(median "${httpsConnections[@]}") ($(maximum "${httpsConnections[@]}")); $(maximum "${httpsH2[@]}") not HTTP/2" "-" "-" \
            "1 per host" "$(meets "$(maximum "${httpsConnections[@]}") <= 1")"
        printf '%s %s %s %s\n' "$httpsRtt" "$httpsIn" "$httpsAriaS" "$httpsCurlS" >>"$work/https-plot.dat"
        runLines+=("- https, $httpsRtt ms: installer ${httpsInstaller[*]} s; bytes / line rate ${httpsLine[*]} s; connections ${httpsConnections[*]};"
            "  curl --http2 --parallel + bsdtar ${httpsCurl[*]} s; aria2c -j16 + bsdtar ${httpsAria[*]} s")
    done
    kill "$proxyPid" 2>/dev/null || true
    proxyPid=""
    plotRoundTrips "$work/https-plot.dat" bench/rtt-plot-https.svg \
        "Installation of $((httpsEntries / 2)) chunks of 64 KiB over https and HTTP/2 at 200 Mbit/s" "curl --http2 --parallel + bsdtar"
    notes+=("- https: nginx with \`listen ... ssl http2\` and a certificate for 127.0.0.1 from an authority openssl makes in the run's"
        "  folder, behind bench/rtt-proxy.py (a TCP proxy: TLS passes through it, each handshake paying its round trips) at 0, 20"
        "  and 80 ms and 200 Mbit/s; bench/rtt-plot-https.svg draws the medians against the round trip. The library: \`makeDemoLibrary --size-mb 16 --chunk-entries $httpsEntries --chunk-kib 64\` (a Standard"
        "  installation fetches half of the chunks besides the main package, six instruments and five parts). The installer"
        "  (velMarineBench install, trusting the authority through VELMARINE_BENCH_AUTHORITY, which only the test build's core"
        "  has) against the bytes nginx sent in its span at the line rate, and against the same files fetched with"
        "  \`curl --http2 --parallel --parallel-max 100\` and with \`aria2c -j16\` (which has no HTTP/2), each followed by bsdtar."
        "  Connections: the distinct \`\$connection\` numbers among the requests of the installation's span. nginx keeps a connection"
        "  for 100,000 requests there (\`keepalive_requests\`; 1000 by default): at the default, nginx ends the connection after"
        "  1000 requests, curl 7.88 \`--parallel\` fails (exit 55) on the streams it refused, and the installer asks for them again"
        "  (libcurl retries each refused stream on a connection of its own: 17 connections for 2,000 chunks).")
fi

#==============================================================================
# publishing: velMarinePublish writes the whole release from a Premium library folder (archives, chunks, lists,
# version file), against sha256sum of every file of the folder and bsdtar writing the same archives (stored, the
# main package deflated); then a re-publish in place after one instrument changed, against the full publish

if want publish; then
    echo "publishing the ${sizeMb} MiB library, $runs runs, each followed by sha256sum and bsdtar on the same folder"
    pub=$work/publish
    build/makeDemoLibrary --out "$pub/source" --base-url "$baseUrl" --size-mb "$sizeMb" >/dev/null
    pubLibrary=$pub/source/expected/2.1/Premium
    pubUrl=https://dl.velmarine.example
    # the instrument groups: the folders that hold a sounds folder
    groupFolders() { find "$pubLibrary/data/groups" -mindepth 1 -type d -exec test -d '{}/sounds' \; "$@"; }
    # what the publisher archives: every group folder without its sound files (those go up as chunks), and the
    # library's top without data/groups (the main package)
    peerPublish() {
        rm -rf "$pub/peer" && mkdir -p "$pub/peer"
        find "$pubLibrary" -type f -print0 | xargs -0 sha256sum >/dev/null
        local group i=0
        while IFS= read -r -d '' group; do
            i=$((i + 1))
            bsdtar -c --format zip --options zip:compression=store --exclude './sounds' -f "$pub/peer/$i.zip" -C "$group" .
        done < <(groupFolders -print0)
        bsdtar -c --format zip --options zip:compression=deflate --exclude './data/groups' -f "$pub/peer/package.zip" -C "$pubLibrary" .
    }
    pubInstaller=() pubPeer=()
    for run in $(seq "$runs"); do
        rm -rf "$pub/out"
        timed build/velMarinePublish "$pubLibrary" "$pub/out" --version 2.1 --base-url "$pubUrl"
        pubInstaller+=("$seconds")
        timed peerPublish
        pubPeer+=("$seconds")
    done
    pubS=$(median "${pubInstaller[@]}")
    peerS=$(median "${pubPeer[@]}")
    pubRatio=$(calc "$pubS / $peerS")
    pubFiles=$(find "$pub/out" -type f | wc -l)
    row "Publishing the Premium library ($(du -sm "$pubLibrary" | cut -f 1) MiB, $pubFiles files written), time" "$pubS s" \
        "sha256sum of its files + bsdtar writing its archives: $peerS s" "$pubRatio" "<= 1.5 x" "$(meets "$pubRatio <= 1.5")"

    # one instrument changes (a file of a group that isn't a sound): a re-publish in place writes that instrument, the
    # main package (which holds the version) and the lists
    changedGroup=$(groupFolders -print -quit)
    changedFile=$(find "$changedGroup" -type f -not -path '*/sounds/*' -print -quit)
    [ -n "$changedFile" ] || { echo "no instrument file to change below $changedGroup" >&2; exit 1; }
    printf 'changed for the re-publish\n' >>"$changedFile"
    # a library names its own version, which the publisher checks: the main package changes with it
    sed -i 's/version V2\.1/version V2.2/' "$pubLibrary/velMarine Version.rtf"
    # $runs times: a fresh copy $2 of the release folder $1, then version $3 published into it in place; times in $times
    timeRepublish() {
        times=()
        for run in $(seq "$runs"); do
            rm -rf "$2" && cp -a "$1" "$2"
            timed build/velMarinePublish "$pubLibrary" "$2" --version "$3" --base-url "$pubUrl"
            times+=("$seconds")
        done
    }
    timeRepublish "$pub/out" "$pub/again" 2.2
    republish=("${times[@]}")
    republishS=$(median "${republish[@]}")
    republishShare=$(calc "100 * $republishS / $pubS" 1)
    # what the changed instrument itself weighs: its new archive against every file of the release
    changedArchive=$(find "$pub/again" -name '*.zip' -newer "$pub/out/files/software/Version2.txt" -path '*/instruments/*' -printf '%s\n' | sort -n | tail -1)
    releaseBytes=$(find "$pub/out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    changedShare=$(calc "100 * ${changedArchive:-0} / $releaseBytes" 1)
    row "Re-publishing in place after one instrument changed, time" "$republishS s" \
        "the full publish: $pubS s (the changed instrument's archive is $changedShare % of the release's bytes)" \
        "$republishShare %" "<= 5 %" "$(meets "$republishShare <= 5")"
    # the same with nothing changed but the version: what every re-publish costs besides its changed items
    sed -i 's/version V2\.2/version V2.3/' "$pubLibrary/velMarine Version.rtf"
    timeRepublish "$pub/again" "$pub/fixed" 2.3
    fixedCost=("${times[@]}")
    fixedS=$(median "${fixedCost[@]}")
    fixedShare=$(calc "100 * $fixedS / $pubS" 1)
    row "Re-publishing in place with only the version changed, time" "$fixedS s" "the full publish: $pubS s" "$fixedShare %" "-" "-"
    notes+=("- Publishing: \`velMarinePublish\` writes the release of the demo library's complete Premium tree (\`makeDemoLibrary\`'s"
        "  expected 2.1 Premium) into an empty folder. The peer hashes every file of the folder with sha256sum and writes with bsdtar"
        "  one stored zip per instrument group (its folder without the sound files, which the publisher copies as chunks) and one"
        "  deflated zip of the library's top without data/groups. The re-publish appends a line to one file of one instrument"
        "  ($(basename "$changedGroup")), sets the library's version to 2.2 and publishes 2.2 into a copy of the first release's folder,"
        "  as a server tree is updated in place; then, with nothing changed but the version (2.3), into a copy of the 2.2 folder.")
    runLines+=("- publishing: ${pubInstaller[*]} s; peer ${pubPeer[*]} s; re-publish ${republish[*]} s; version only ${fixedCost[*]} s")
    rm -rf "$pub"
fi

#==============================================================================
# uploading: velMarinePublish --upload sends the demo release to rclone's WebDAV server on loopback, then a re-release
# with one instrument changed; the peer is rclone copying the whole tree into an empty folder of the same server

if want upload; then
    echo "uploading the ${sizeMb} MiB release to rclone serve webdav, $runs runs, each followed by rclone copy of the whole tree"
    up=$work/upload
    build/makeDemoLibrary --out "$up/source" --base-url "$baseUrl" --size-mb "$sizeMb" >/dev/null
    upLibrary=$up/source/expected/2.1/Premium
    upUrl=https://dl.velmarine.example
    mkdir -p "$up/served"
    # the runs replace its folders behind its back: it reads them afresh for every request
    rclone serve webdav "$up/served" --addr 127.0.0.1:0 --dir-cache-time 0s --log-file "$up/serve.log" &
    proxyPid=$!
    for _ in $(seq 200); do grep -q 'http://127.0.0.1:' "$up/serve.log" 2>/dev/null && break; sleep 0.05; done
    export RCLONE_CONFIG_BENCHDAV_TYPE=webdav RCLONE_CONFIG_BENCHDAV_VENDOR=other
    RCLONE_CONFIG_BENCHDAV_URL=$(grep -o 'http://127.0.0.1:[0-9]*/' "$up/serve.log" | head -1)
    export RCLONE_CONFIG_BENCHDAV_URL
    [ -n "$RCLONE_CONFIG_BENCHDAV_URL" ] || { echo "rclone serve webdav did not start: $(cat "$up/serve.log")" >&2; exit 1; }
    echo "  WebDAV at $RCLONE_CONFIG_BENCHDAV_URL"
    sentBytes() { sed -n 's/^uploaded to .*: [0-9]* files, \([0-9]*\) bytes sent.*/\1/p' "$work/out.txt"; }
    sentFiles() { sed -n 's/^uploaded to .*: \([0-9]*\) files, .*/\1/p' "$work/out.txt"; }
    treeBytes() { find "$1/files/software" -type f -not -path '*/.*' -printf '%s\n' | awk '{ s += $1 } END { print s }'; }
    # the peer: the whole tree into an empty folder, as a generic sync to a new bucket would send it
    peerCopy() { rm -rf "$up/served/peer" && rclone copy "$1/files/software" benchdav:peer/files/software; }
    upFirst=() upPeer=() upAgain=()
    for run in $(seq "$runs"); do
        rm -rf "$up/served/release" "$up/site"
        timed build/velMarinePublish "$upLibrary" "$up/site" --version 2.1 --base-url "$upUrl" --upload benchdav:release
        upFirst+=("$seconds")
        firstBytes=$(sentBytes) firstFiles=$(sentFiles)
        timed peerCopy "$up/site"
        upPeer+=("$seconds")
    done
    # one instrument changes, and the version: the re-release goes up beside the first, each run from a copy of both
    changedGroup=$(find "$upLibrary/data/groups" -mindepth 1 -type d -exec test -d '{}/sounds' \; -print -quit)
    changedFile=$(find "$changedGroup" -type f -not -path '*/sounds/*' -print -quit)
    printf 'changed for the re-release\n' >>"$changedFile"
    sed -i 's/version V2\.1/version V2.2/' "$upLibrary/velMarine Version.rtf"
    cp -a "$up/served/release" "$up/release-2.1" && cp -a "$up/site" "$up/site-2.1"
    for run in $(seq "$runs"); do
        rm -rf "$up/served/release" "$up/site" && cp -a "$up/release-2.1" "$up/served/release" && cp -a "$up/site-2.1" "$up/site"
        timed build/velMarinePublish "$upLibrary" "$up/site" --version 2.2 --base-url "$upUrl" --upload benchdav:release
        upAgain+=("$seconds")
        againBytes=$(sentBytes) againFiles=$(sentFiles)
    done
    kill "$proxyPid" 2>/dev/null || true
    proxyPid=""
    wholeBytes=$(treeBytes "$up/site")
    firstS=$(median "${upFirst[@]}") peerUpS=$(median "${upPeer[@]}") againS=$(median "${upAgain[@]}")
    row "Upload of the Premium release ($(mib $((firstBytes / 1024))), $firstFiles files) with velMarinePublish --upload to WebDAV, publish included, time" \
        "$firstS s" "rclone copy of the tree, publish not included: $peerUpS s" "$(calc "$firstS / $peerUpS")" "-" "-"
    row "Upload of a re-release with one instrument changed, bytes sent" "$(mib $((againBytes / 1024))) in $againFiles files ($againS s, publish included)" \
        "rclone copy of the whole tree: $(mib $((wholeBytes / 1024)))" "$(calc "100 * $againBytes / $wholeBytes" 1) %" "-" "-"
    notes+=("- Uploading: \`rclone serve webdav\` over an empty folder on loopback (a WebDAV server keeps no hashes, so the new"
        "  release's lists, main package, contents and manifest go every time; archives and chunks the remote has by name and"
        "  size are skipped). The first row publishes the demo library's Premium 2.1 release into an empty folder and uploads it;"
        "  the peer copies that tree with \`rclone copy\` into another empty folder of the same server. The re-release appends a"
        "  line to one file of one instrument ($(basename "$changedGroup")), sets the version to 2.2 and publishes and uploads it"
        "  against a copy of the first release's folder and remote; the peer figure is the whole tree a copy to an empty bucket sends.")
    runLines+=("- uploading: ${upFirst[*]} s; peer ${upPeer[*]} s; re-release ${upAgain[*]} s")
    rm -rf "$up"
fi

#==============================================================================
# an installation that takes what it can from a copy the user already has: a release published with its library
# contents, installed once in full, then again with a copy of that library less about a tenth of its bytes

if want copy; then
    echo "installing from a copy that holds 90 % of the release, $runs runs, each beside a full installation"
    cp=$work/copy
    build/makeDemoLibrary --out "$cp/source" --base-url "$baseUrl" --size-mb "$sizeMb" >/dev/null
    mkdir -p "$cp/site"
    startNginx "$work/copy-nginx" "$cp/site"
    cpUrl="http://127.0.0.1:$port"
    build/velMarinePublish "$cp/source/expected/2.1/Premium" "$cp/site" --version 2.1 --base-url "$cpUrl" >/dev/null
    rm -rf "$cp/source"
    fullS=() fullB=() fromS=() fromB=() fromCopied=()
    for r in $(seq "$runs"); do
        rm -rf "$cp/full" "$cp/from"
        "${withDisplay[@]}" "$bench" install "$cpUrl" "$cp/full" >"$cp/full.txt" 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
        fullS+=("$(field "$cp/full.txt" seconds)")
        fullB+=("$(field "$cp/full.txt" downloadedBytes)")
        if [ "$r" -eq 1 ]; then
            # the copy: the installed library less every fifth chunk of the sorted list, about a tenth of its bytes
            mv "$cp/full/velMarine2 Standard" "$cp/copy"
            find "$cp/copy/data/groups" -path '*/sounds/*' -type f | sort | awk 'NR % 5 == 0' | tr '\n' '\0' | xargs -0 rm -f
            copyShare=$(calc "100 * $(du -sb "$cp/copy" | cut -f 1) / $(field "$cp/full.txt" libraryBytes)" 1)
        fi
        "${withDisplay[@]}" "$bench" install-from-copy "$cpUrl" "$cp/from" "$cp/copy" >"$cp/from.txt" 2>"$work/err.txt" || { cat "$work/err.txt" >&2; exit 1; }
        fromS+=("$(field "$cp/from.txt" seconds)")
        fromB+=("$(field "$cp/from.txt" downloadedBytes)")
        fromCopied+=("$(field "$cp/from.txt" copiedBytes)")
        echo "    run $r: full ${fullS[-1]} s, ${fullB[-1]} bytes; from the copy ${fromS[-1]} s, ${fromB[-1]} bytes fetched, ${fromCopied[-1]} copied"
    done
    fullMedian=$(median "${fullS[@]}")
    fromMedian=$(median "${fromS[@]}")
    fetchedShare=$(calc "100 * $(median "${fromB[@]}") / $(median "${fullB[@]}")" 1)
    row "Installation from a copy holding $copyShare % of the library's bytes, time" "$fromMedian s" "a full installation: $fullMedian s" \
        "$(calc "$fromMedian / $fullMedian")" "-" "-"
    row "Installation from that copy, bytes fetched from the server" "$(median "${fromB[@]}") bytes" \
        "a full installation: $(median "${fullB[@]}") bytes" "$fetchedShare %" "-" "-"
    notes+=("- Copy: velMarinePublish publishes the Premium demo library with its library contents; velMarineBench install runs a full"
        "  Standard installation, whose library, less every fifth sound chunk, becomes the copy; velMarineBench install-from-copy"
        "  then installs with that copy chosen. Bytes fetched are what the installer's downloads wrote (lists included).")
    runLines+=("- copy: full ${fullS[*]} s, ${fullB[*]} bytes; from the copy ${fromS[*]} s, ${fromB[*]} bytes fetched, ${fromCopied[*]} bytes copied")
    nginx -p "$work/copy-nginx" -c "$work/copy-nginx/nginx.conf" -s stop 2>/dev/null || true
    rm -rf "$cp"
fi

#==============================================================================
# the report

commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
changes=$(git -C "$repo" status --porcelain -- Source 2>/dev/null | wc -l)
cpuModel=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | awk 'NR == 1')
memTotal=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
table=$(
    printf '| %s | %s | %s | %s | %s | %s |\n' "Measurement" "velMarine" "Peer" "Ratio" "Goal" "Met"
    printf '| %s | %s | %s | %s | %s | %s |\n' "---" "---" "---" "---" "---" "---"
    printf '%s\n' "${rows[@]}"
)

# Figures that other tools measure (the tests' memory checks) stand below a marker and are carried over.
kept=$(sed -n '/^<!-- kept below:/,$p' bench/RESULTS.md 2>/dev/null || true)

{
    echo "<!-- Benchmark results of velMarineInstaller against its peers; rewritten by bench/run-benchmarks.sh. -->"
    echo "# velMarineInstaller benchmarks"
    echo
    echo "Written by \`bench/run-benchmarks.sh --size-mb $sizeMb --runs $runs$([ "$only" = "$allMeasurements" ] || echo " --only $only")\`; medians of $runs runs,"
    echo "installer and peer taking turns."
    echo "Measured on commit $commit$([ "$changes" -eq 0 ] || echo " with $changes files changed in Source/")."
    echo
    echo "Machine: $(nproc) cores, $cpuModel, $memTotal memory, Linux $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC');"
    echo "load average (1, 5, 15 min) $loadAtStart at the start, $(cut -d ' ' -f 1-3 /proc/loadavg) at the end."
    echo "Server: nginx $(nginx -v 2>&1 | sed 's|.*/||') on 127.0.0.1 (sendfile, one worker); curl $(curl --version | awk 'NR == 1 { print $2 }'),"
    echo "$(bsdtar --version | cut -d ' ' -f 1-2), $(unzip -v | awk 'NR == 1 { print $1, $2 }'), aria2 $(aria2c --version | awk 'NR == 1 { print $3 }')."
    echo
    echo "$table"
    echo
    echo "## How the figures are made"
    echo
    echo "- The installer transfers and unpacks inside its running process, so its figure is the span velMarineBench times itself;"
    echo "  each peer starts a process, and its figure is the process's wall time less its start-up, measured with a run that does nothing."
    printf '%s\n' "${notes[@]}"
    echo
    echo "## Runs"
    echo
    printf '%s\n' "${runLines[@]}"
    if [ -n "${lastInstallReport:-}" ]; then
        echo
        echo "The last installation's own report:"
        echo
        echo '```'
        echo "$lastInstallReport"
        echo '```'
    fi
    if [ -n "$kept" ]; then
        echo
        echo "$kept"
    fi
} >bench/RESULTS.md

echo
echo "$table"
echo
echo "written to bench/RESULTS.md"
