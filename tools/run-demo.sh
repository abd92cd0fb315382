#!/usr/bin/env bash
# Builds the installer, writes the demo library, serves it on loopback and starts the installer against it.
# Usage: tools/run-demo.sh [--library-version old|new] [--edition Standard|Premium]
set -euo pipefail
cd "$(dirname "$0")/.."

version=new
edition=Standard
while [ $# -gt 0 ]; do
    case "$1" in
        --library-version) version="$2"; shift 2 ;;
        --edition) edition="$2"; shift 2 ;;
        *) echo "usage: $0 [--library-version old|new] [--edition Standard|Premium]" >&2; exit 2 ;;
    esac
done

tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target velMarineInstaller demoServer makeDemoLibrary

root="$PWD/build/demo-server"
rm -rf "$root" && mkdir -p "$root"
portFile="$root.port"
rm -f "$portFile"

# The installer's built-in server address is http://127.0.0.1:47180; another free port is taken when that one is busy.
build/demoServer --root "$root" --port 47180 --port-file "$portFile" >/dev/null 2>&1 &
server=$!
sleep 0.5
if ! kill -0 "$server" 2>/dev/null; then
    build/demoServer --root "$root" --port 0 --port-file "$portFile" >/dev/null 2>&1 &
    server=$!
fi
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -s "$portFile" ] && break; sleep 0.1; done
port=$(cat "$portFile")
baseUrl="http://127.0.0.1:$port"

build/makeDemoLibrary --out "$root" --base-url "$baseUrl" --library-version "$version" >/dev/null

app=$(find build/velMarineInstaller_artefacts -type f -name velMarineInstaller -perm -u+x | head -n 1)
cat <<INFO

Demo download server: $baseUrl (library version $([ "$version" = old ] && echo 2.1 || echo 2.2), serving $root)
Starting velMarineInstaller ($edition edition).
  1. Click "Click here to install velMarine".
  2. In the chooser, type the path of an existing folder (this script made $HOME/velMarine-demo for it) into
     the "file:" box and press Return to open it, then click "Open".
  3. The password prompt removes old plug-ins from the system folders; "Cancel" skips that, the installation runs on.
  4. When the window says "velMarine successfully installed!", the library is in <that folder>/velMarine2 $edition.
To try an update later: run this script with --library-version old, install, then run it again (new) and click
"Click here to update an existing velMarine" and choose the velMarine2 folder.
INFO

mkdir -p "$HOME/velMarine-demo"
export VELMARINE_SERVER_URL="$baseUrl" VELMARINE_EDITION="$edition"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display found: the installer runs under Xvfb, invisible (start this script from a desktop session to see it)."
    xvfb-run -a "$app"
else
    "$app"
fi
