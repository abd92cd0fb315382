#!/usr/bin/env bash
# Benchmarks of the installer's download, unpacking, placement and whole installation against curl, bsdtar and
# unzip, on a loopback nginx serving a generated demo library; prints one table and writes it to bench/RESULTS.md.
#
# Usage: bench/run-benchmarks.sh [--size-mb N] [--runs N]
#   --size-mb N   sound data of the demo library in MiB (default 1024); peak disk use is about 2 x N
#   --runs N      runs of every measurement, installer and peer taking turns; medians are compared (default 5)
#
# Debian 12, as root or with sudo: installs nginx, libarchive-tools, unzip, curl and time with apt, builds
# velMarineBench and makeDemoLibrary into build/, and cleans up everything it generated. The placement and the
# whole installations run in a real window: on the current DISPLAY, else under xvfb-run. At the default size
# a run takes about 10 minutes, nearly all of it the five installations (the driver waits 200 ms between most
# of its steps, whatever the speed of the transfers). Nothing here is part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

sizeMb=1024
runs=5
while [ $# -gt 0 ]; do
    case "$1" in
        --size-mb) sizeMb="${2:-x}"; shift $(($# > 1 ? 2 : 1)) ;;
        --runs) runs="${2:-x}"; shift $(($# > 1 ? 2 : 1)) ;;
        *) sed -n '5,7p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
    esac
done
case "$sizeMb$runs" in *[!0-9]*) echo "--size-mb and --runs take whole numbers" >&2; exit 2 ;; esac
[ "$sizeMb" -ge 1 ] && [ "$runs" -ge 1 ] || { echo "--size-mb and --runs must be at least 1" >&2; exit 2; }

tools/install-deps.sh --bench
# one build at a time on this machine: the lock is shared with every other build of the project
flock /tmp/velmarine-build.lock cmake -S . -B build >/dev/null
flock /tmp/velmarine-build.lock cmake --build build --target velMarineBench makeDemoLibrary -j2 >/dev/null
bench=$repo/build/bench/velMarineBench

work=$(mktemp -d "${TMPDIR:-/tmp}/velMarineBench.XXXXXX")
library=$work/library
mkdir -p "$work/nginx/temp" "$library"
cleanup() {
    if [ -s "$work/nginx/nginx.pid" ]; then
        kill "$(cat "$work/nginx/nginx.pid")" 2>/dev/null || true
        for _ in $(seq 50); do [ -e "$work/nginx/nginx.pid" ] || break; sleep 0.1; done
    fi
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

#==============================================================================
# the server: nginx on a free loopback port, the library generated for that address

port=""
for _ in $(seq 20); do
    candidate=$((20000 + RANDOM % 40000))
    {
        [ "$(id -u)" -eq 0 ] && echo "user root;"
        cat <<CONF
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
    default_type application/octet-stream;
    sendfile on;
    tcp_nopush on;
    access_log off;
    client_body_temp_path $work/nginx/temp/body;
    proxy_temp_path $work/nginx/temp/proxy;
    fastcgi_temp_path $work/nginx/temp/fastcgi;
    uwsgi_temp_path $work/nginx/temp/uwsgi;
    scgi_temp_path $work/nginx/temp/scgi;
    server {
        listen 127.0.0.1:$candidate;
        root $library;
    }
}
CONF
    } >"$work/nginx/nginx.conf"
    if nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" 2>/dev/null; then
        port=$candidate
        break
    fi
done
[ -n "$port" ] || { echo "nginx did not start on any loopback port tried" >&2; cat "$work/nginx/error.log" >&2 || true; exit 1; }
baseUrl="http://127.0.0.1:$port"

echo "generating the demo library (${sizeMb} MiB) served at $baseUrl"
build/makeDemoLibrary --out "$library" --base-url "$baseUrl" --size-mb "$sizeMb" --no-expected >/dev/null
software=$library/files/software
curl -sf -o /dev/null "$baseUrl/files/software/Version2.txt" || { echo "nginx does not serve the library" >&2; exit 1; }

largest=$(find "$software" -type f -printf '%s\t%p\n' | sort -n | tail -n 1 | cut -f 2)
largestZip=$(find "$software" -type f -name '*.zip' -printf '%s\t%p\n' | sort -n | tail -n 1 | cut -f 2)
largestBytes=$(stat -c %s "$largest")
largestZipBytes=$(stat -c %s "$largestZip")
largestUrlPath=${largest#"$library"}

# what a Standard installation fetches: the main package, the lists, every archive and the 48 kHz chunks
sumSizes() { find "$@" -printf '%s\n' 2>/dev/null | awk '{ s += $1 } END { printf "%d", s }'; }
mainPackage=$software/Wq7Hd4Lm/velMarine2Arm64FromV1.20.zip
archiveBytes=$(( $(sumSizes "$software" -type f -path '*/instruments/*.zip') + $(stat -c %s "$mainPackage") ))
chunkBytes=$(sumSizes "$software" -type f -path '*/sounds/*' -name '*_48_*.dat')
listBytes=$(sumSizes "$software/Wq7Hd4Lm/lists" -type f)
downloadBytes=$((archiveBytes + chunkBytes + listBytes))

#==============================================================================
# The installer transfers and unpacks inside its running process, so its side is the span velMarineBench times
# itself (the bench's own process start, some 40 ms for its 53 libraries, is no part of an installation). Each
# tool starts a process per file: its wall time, less its own start measured with a run that does nothing, is
# what it spends on the work. The raw wall times are kept in RESULTS.md as well.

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

#==============================================================================
# 1. transfer of the largest file

echo "1/4 transfer: $(basename "$largest") ($((largestBytes >> 20)) MiB), $runs runs each"
target=$work/download.bin
checkDownload() { [ "$(stat -c %s "$target" 2>/dev/null || echo 0)" -eq "$largestBytes" ] || { echo "$1 fetched a wrong size" >&2; exit 1; }; }
installerDownload() {
    rm -f "$target"
    timed "$bench" download "$baseUrl$largestUrlPath" "$target"
    checkDownload velMarineBench
    dlInstallerWall+=("$seconds")
    dlInstaller+=("$(field "$work/out.txt" seconds)")
}
curlDownload() {
    rm -f "$target"
    timed curl -s -o "$target" "$baseUrl$(urlencode "$largestUrlPath")"
    checkDownload curl
    dlCurlWall+=("$seconds")
}

measureStartup curl --version
curlStartup=$startup
dlInstaller=() dlInstallerWall=() dlCurlWall=()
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
dlInstallerMiBs=$(calc "$largestBytes / 1048576 / $dlInstallerS" 1)
dlCurlMiBs=$(calc "$largestBytes / 1048576 / $dlCurlS" 1)
dlRatio=$(calc "$dlCurlS / $dlInstallerS")

#==============================================================================
# 2. unpacking of the largest archive

echo "2/4 unpacking: $(basename "$largestZip") ($((largestZipBytes >> 20)) MiB), $runs runs each"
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

measureStartup bsdtar --version
bsdtarStartup=$startup
measureStartup unzip -v
unzipStartup=$startup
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
upUnzipRatio=$(calc "$upInstallerS / $upUnzipS")

#==============================================================================
# 3. placement of an unpacked instrument: big against tiny

echo "3/4 placement: ${sizeMb} MiB against 1 MiB, $runs runs each"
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

#==============================================================================
# 4. whole new Standard installations

echo "4/4 whole installation, $runs runs"
inSeconds=() inRss=() inBusy=() inTicks=() inWait=() inFloor=() inRequested=() inBusyWhere=()
for r in $(seq "$runs"); do
    installTarget=$work/install-$r
    "${withDisplay[@]}" "$bench" install "$baseUrl" "$installTarget" >"$work/install.txt" 2>"$work/err.txt" \
        || { cat "$work/err.txt" >&2; exit 1; }
    cp "$work/install.txt" "$work/install-$r.txt"
    rm -rf "$installTarget"
    inSeconds+=("$(field "$work/install.txt" seconds)")
    inRss+=("$(field "$work/install.txt" maxrssKiB)")
    inBusy+=("$(field "$work/install.txt" longestBusyMs)")
    inTicks+=("$(field "$work/install.txt" ticks)")
    inWait+=("$(field "$work/install.txt" tickWaitSeconds)")
    inRequested+=("$(field "$work/install.txt" requestedWaitSeconds)")
    inFloor+=("$(field "$work/install.txt" floorSeconds)")
    inBusyWhere+=("${inBusy[-1]} ms in phase $(field "$work/install.txt" longestBusyPhase) at $(field "$work/install.txt" longestBusyAtSeconds) s (longest tick $(field "$work/install.txt" longestTickMs) ms in phase $(field "$work/install.txt" longestTickPhase))")
    echo "    run $r: ${inSeconds[-1]} s, ${inTicks[-1]} ticks, longest busy ${inBusy[-1]} ms"
done
inS=$(median "${inSeconds[@]}")
inWaitS=$(median "${inWait[@]}")
inRequestedS=$(median "${inRequested[@]}")
inTicksMedian=$(median "${inTicks[@]}")
floorS=$(median "${inFloor[@]}")
inRssKiB=$(maximum "${inRss[@]}")
inBusyMs=$(median "${inBusy[@]}")
inBusyLargestMs=$(maximum "${inBusy[@]}")
partsTransferS=$(calc "$downloadBytes / ($largestBytes / $dlCurlS)")
partsUnpackS=$(calc "$archiveBytes / ($largestZipBytes / $upBsdtarS)")
partsS=$(calc "$partsTransferS + $partsUnpackS + $floorS")
inRatio=$(calc "$inS / $partsS")
waitShare=$(calc "100 * $inWaitS / $inS" 1)
lastInstall=$work/install-$runs.txt

#==============================================================================
# the table

meets() { awk "BEGIN { exit !($1) }" && echo yes || echo NO; }
row() { printf '| %s | %s | %s | %s | %s | %s |\n' "$@"; }

ms() { calc "$1 * 1000" 1; }
mib() { echo "$(($1 / 1024)) MiB"; }
table=$(
    row "Measurement" "velMarine" "Peer" "Ratio" "Goal" "Met"
    row "---" "---" "---" "---" "---" "---"
    row "Transfer of the largest file ($((largestBytes >> 20)) MiB), throughput" "$dlInstallerMiBs MiB/s" "curl -s -o: $dlCurlMiBs MiB/s" "$dlRatio" ">= 0.90" "$(meets "$dlRatio >= 0.9")"
    row "Unpacking of the largest archive ($((largestZipBytes >> 20)) MiB), time" "$(ms "$upInstallerS") ms" "bsdtar -xf: $(ms "$upBsdtarS") ms" "$upBsdtarRatio" "<= 1.00" "$(meets "$upBsdtarRatio <= 1.0")"
    row "Unpacking, time" "$(ms "$upInstallerS") ms" "unzip -qo: $(ms "$upUnzipS") ms" "$upUnzipRatio" "-" "-"
    row "Unpacking, peak memory of the process" "$(mib "$memInstallerKiB") ($(mib "$benchBaseKiB") before any work)" "bsdtar $(mib "$memBsdtarKiB"), unzip $(mib "$memUnzipKiB")" "$(calc "$memInstallerKiB / $memBsdtarKiB" 2)" "-" "-"
    row "Placement of a ${sizeMb} MiB instrument, time" "$(calc "$placeBigS * 1000" 3) ms" "1 MiB: $(calc "$placeSmallS * 1000" 3) ms" "$placeRatio" "~1 (nothing copied)" "$(meets "$placeRatio <= 2")"
    row "Whole Standard installation ($((downloadBytes >> 20)) MiB fetched), time" "$inS s" "sum of parts: $partsS s" "$inRatio" "<= 1.05" "$(meets "$inRatio <= 1.05")"
    row "Installation, time waiting between driver ticks" "$inWaitS s ($waitShare %)" "driver floor: $floorS s" "$(calc "$floorS / $inS" 2)" "-" "-"
    row "Installation, peak memory (largest of the runs)" "$(mib "$inRssKiB")" "-" "-" "< 200 MiB" "$(meets "$inRssKiB < 204800")"
    row "Installation, longest message-thread busy time (median of the runs' longest)" "$inBusyMs ms (largest $inBusyLargestMs ms)" "-" "-" "<= 50 ms" "$(meets "$inBusyMs <= 50")"
)

cpuModel=$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | awk 'NR == 1')
memTotal=$(awk '/^MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)

{
    echo "<!-- Benchmark results of velMarineInstaller against curl, bsdtar and unzip; rewritten by bench/run-benchmarks.sh. -->"
    echo "# velMarineInstaller benchmarks"
    echo
    echo "Written by \`bench/run-benchmarks.sh --size-mb $sizeMb --runs $runs\`; medians of $runs runs, installer and peer taking turns."
    echo
    echo "Machine: $(nproc) cores, $cpuModel, $memTotal memory, Linux $(uname -r), $(date -u '+%Y-%m-%d %H:%M UTC')."
    echo "Server: nginx $(nginx -v 2>&1 | sed 's|.*/||') on 127.0.0.1 (sendfile, one worker); curl $(curl --version | awk 'NR == 1 { print $2 }'), $(bsdtar --version | cut -d ' ' -f 1-2), $(unzip -v | awk 'NR == 1 { print $1, $2 }')."
    echo
    echo "$table"
    echo
    echo "## How the figures are made"
    echo
    echo "- Transfer and unpacking: the installer works inside its running process, so its figure is the span velMarineBench"
    echo "  times itself around \`velMarineDownloadTask\` (polled every millisecond) and \`unpackArchive\`. curl, bsdtar and unzip"
    echo "  start a process per file: their figure is the process's wall time less its start-up, measured with a run that does"
    echo "  nothing (curl $(ms "$curlStartup") ms, bsdtar $(ms "$bsdtarStartup") ms, unzip $(ms "$unzipStartup") ms). Every timed run begins after a \`sync\`; peak memory is"
    echo "  \`/usr/bin/time -f %M\` of the whole process in a run of its own (velMarineBench carries the framework and its libraries)."
    echo "- Placement: the time of \`placeInstrument\` alone, on an unpacked instrument of 4 files written and synced beforehand."
    echo "- Whole installation: from the start of the installation in a visible window to \"velMarine successfully installed!\"."
    echo "  Its peer is the sum of its parts measured alone: all $((downloadBytes >> 20)) MiB fetched at curl's speed"
    echo "  (${partsTransferS} s), all $((archiveBytes >> 20)) MiB of archives unpacked at bsdtar's speed (${partsUnpackS} s), and the least"
    echo "  time the driver's timer intervals allow (${floorS} s) when every transfer and every unpacking ends before the tick that"
    echo "  looks for it: 0.8 s + 0.4 s per instrument archive, big-instrument part and chunk fetched + 0.2 s per chunk passed"
    echo "  over (here $(field "$lastInstall" instruments) instruments, $(field "$lastInstall" parts) parts, $(field "$lastInstall" chunksFetched) chunks fetched, $(field "$lastInstall" chunksPassed) passed over)."
    echo "- Driver ticks, timed by wrapping the component's timer callback: median $inTicksMedian ticks; $inWaitS s waiting between"
    echo "  ticks, of which the driver asked for $inRequestedS s. The catalogue lists take $(field "$lastInstall" phase0.waitSeconds) s of the last run (phase 0)."
    echo "- Message thread: a helper thread posts a message every 2 ms; the longest delay until one ran is the longest busy time."
    echo
    echo "## Runs"
    echo
    echo "- transfer, velMarineBench: ${dlInstaller[*]} s (process wall: ${dlInstallerWall[*]} s); curl wall: ${dlCurlWall[*]} s"
    echo "- unpacking, velMarineBench: ${upInstaller[*]} s (process wall: ${upInstallerWall[*]} s); bsdtar wall: ${upBsdtarWall[*]} s;"
    echo "  unzip wall: ${upUnzipWall[*]} s"
    echo "- placement, ${sizeMb} MiB: ${placeBig[*]} s; 1 MiB: ${placeSmall[*]} s"
    echo "- installation: ${inSeconds[*]} s; peak memory ${inRss[*]} KiB"
    for r in $(seq "$runs"); do
        echo "- installation $r, longest busy time: ${inBusyWhere[$((r - 1))]}"
    done
    echo
    echo "The last installation's own report:"
    echo
    echo '```'
    cat "$lastInstall"
    echo '```'
} >bench/RESULTS.md

echo
echo "$table"
echo
echo "written to bench/RESULTS.md"
