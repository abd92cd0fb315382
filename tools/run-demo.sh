#!/usr/bin/env bash
# Builds the installer, writes the demo library, serves it on loopback and starts the installer against it.
# Usage: tools/run-demo.sh [--library-version old|new] [--edition Standard|Premium] [--https]
#   --https  serve it as a download server does, with TLS and HTTP/2 (nginx), under a certificate from an authority
#            made for this run; the installer trusts only the system's store, so the authority is added to it
#            (Debian's update-ca-certificates, as root) for as long as the demo runs, and removed at its end
set -euo pipefail
cd "$(dirname "$0")/.."

version=new
edition=Standard
https=
while [ $# -gt 0 ]; do
    case "$1" in
        --library-version) version="$2"; shift 2 ;;
        --edition) edition="$2"; shift 2 ;;
        --https) https=1; shift ;;
        *) echo "usage: $0 [--library-version old|new] [--edition Standard|Premium] [--https]" >&2; exit 2 ;;
    esac
done
if [ -n "$https" ] && [ "$(id -u)" -ne 0 ]; then
    echo "--https adds the demo's authority to the system's certificate store, which needs root" >&2
    exit 2
fi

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

if [ -n "$https" ]; then
    # nginx serves the same folder with TLS and HTTP/2 on a port of its own; the demo server stays for nothing else
    tls="$PWD/build/demo-tls"
    rm -rf "$tls" && mkdir -p "$tls/temp"
    ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
    openssl req -x509 "${ec[@]}" -keyout "$tls/ca.key" -out "$tls/ca.pem" -days 2 -subj "/CN=velMarine demo authority" 2>/dev/null
    openssl req "${ec[@]}" -keyout "$tls/server.key" -out "$tls/server.csr" -subj "/CN=velMarine demo server" 2>/dev/null
    echo "subjectAltName=IP:127.0.0.1" >"$tls/server.ext"
    openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -out "$tls/server.pem" -days 2 \
        -extfile "$tls/server.ext" 2>/dev/null
    rm -f "$tls/ca.key" # nothing more is signed with it
    trusted=/usr/local/share/ca-certificates/velmarine-demo-authority.crt
    cp "$tls/ca.pem" "$trusted"
    update-ca-certificates >/dev/null 2>&1
    nginxBinary=$(command -v nginx || echo /usr/sbin/nginx)
    for _ in $(seq 20); do
        tlsPort=$((20000 + RANDOM % 40000))
        cat >"$tls/nginx.conf" <<CONF
$([ "$(id -u)" -eq 0 ] && echo "user root;")
worker_processes 1;
pid $tls/nginx.pid;
error_log $tls/error.log warn;
events { worker_connections 256; }
http {
    default_type application/octet-stream;
    access_log $tls/access.log;
    client_body_temp_path $tls/temp;
    proxy_temp_path $tls/temp;
    fastcgi_temp_path $tls/temp;
    uwsgi_temp_path $tls/temp;
    scgi_temp_path $tls/temp;
    server {
        listen 127.0.0.1:$tlsPort ssl http2;
        ssl_certificate $tls/server.pem;
        ssl_certificate_key $tls/server.key;
        keepalive_requests 100000;
        root $root;
    }
}
CONF
        "$nginxBinary" -p "$tls" -c "$tls/nginx.conf" -e "$tls/error.log" 2>/dev/null && break
        tlsPort=
    done
    trap 'kill "$server" 2>/dev/null || true; [ -s "$tls/nginx.pid" ] && kill "$(cat "$tls/nginx.pid")" 2>/dev/null; rm -f "$trusted"; update-ca-certificates --fresh >/dev/null 2>&1 || true' EXIT
    [ -n "$tlsPort" ] || { echo "nginx did not start on any loopback port tried" >&2; exit 1; }
    baseUrl="https://127.0.0.1:$tlsPort"
fi

build/makeDemoLibrary --out "$root" --base-url "$baseUrl" --library-version "$version" >/dev/null

app=$(find build/velMarineInstaller_artefacts -type f -name velMarineInstaller -perm -u+x | head -n 1)
cat <<INFO

Demo download server: $baseUrl$([ -n "$https" ] && echo " (TLS and HTTP/2; its authority is in the system's store until the demo ends)") (library version $([ "$version" = old ] && echo 2.1 || echo 2.2), serving $root)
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
