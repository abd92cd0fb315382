#!/usr/bin/env python3
# A line that breaks: an HTTP proxy on loopback that forwards to one upstream server and closes each client
# connection once it has passed a set number of response-body bytes; it counts every byte it passes.
#
# Usage: breaking-proxy.py UPSTREAM_PORT BREAK_AFTER_BYTES TALLY_FILE
#   Listens on a free 127.0.0.1 port and prints that port on its first line of output.
#   Every client connection gets a connection of its own to 127.0.0.1:UPSTREAM_PORT. Requests go up as they
#   come; answers come down as they come, parsed only as far as needed to tell header bytes from body bytes
#   (status line and headers up to the blank line, then Content-Length bytes of body; answers without a
#   length, like a 304, have no body). When the body bytes of one connection reach BREAK_AFTER_BYTES, the
#   proxy passes exactly that many, then closes both sides: the client sees its answer end early, as on a
#   line that drops. TALLY_FILE gets "opened" for every connection accepted and "closed BODY_BYTES HEADER_BYTES"
#   when it ends: once there are as many of the one as of the other, every byte passed is counted.
import socket
import sys
import threading


class AnswerCounter:
    """Splits the byte stream of answers on one connection into header and body bytes."""

    def __init__(self):
        self.header = b""
        self.bodyLeft = 0
        self.bodyBytes = 0
        self.headerBytes = 0

    def passable(self, data, bodyLimit):
        """How many leading bytes of data may go to the client before the connection's body bytes reach the limit."""
        passed = 0
        while passed < len(data):
            if self.bodyLeft > 0:
                n = min(self.bodyLeft, len(data) - passed, bodyLimit - self.bodyBytes)
                self.bodyLeft -= n
                self.bodyBytes += n
                passed += n
                if self.bodyBytes >= bodyLimit:
                    return passed
                continue
            # inside a header block: take bytes up to its blank line
            self.header += data[passed : passed + 1]
            passed += 1
            self.headerBytes += 1
            if self.header.endswith(b"\r\n\r\n"):
                self.bodyLeft = contentLength(self.header)
                self.header = b""
        return passed


def contentLength(header):
    for line in header.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            return int(value.strip())
    return 0


def pumpRequests(client, upstream):
    try:
        while True:
            data = client.recv(65536)
            if not data:
                break
            upstream.sendall(data)
    except OSError:
        pass
    finally:
        try:
            upstream.shutdown(socket.SHUT_WR)
        except OSError:
            pass


def serve(client, upstreamPort, limit, tally, tallyLock):
    counter = AnswerCounter()
    try:
        upstream = socket.create_connection(("127.0.0.1", upstreamPort))
    except OSError:
        client.close()
        return
    threading.Thread(target=pumpRequests, args=(client, upstream), daemon=True).start()
    try:
        while True:
            data = upstream.recv(262144)
            if not data:
                break
            n = counter.passable(data, limit)
            client.sendall(data[:n])
            if n < len(data) or counter.bodyBytes >= limit:
                break
    except OSError:
        pass
    finally:
        with tallyLock:
            tally.write("closed %d %d\n" % (counter.bodyBytes, counter.headerBytes))
            tally.flush()
        for s in (client, upstream):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: breaking-proxy.py UPSTREAM_PORT BREAK_AFTER_BYTES TALLY_FILE\n")
        return 2
    upstreamPort, limit, tallyPath = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    listener = socket.create_server(("127.0.0.1", 0))
    print(listener.getsockname()[1], flush=True)
    tally, tallyLock = open(tallyPath, "a"), threading.Lock()
    while True:
        client, _ = listener.accept()
        with tallyLock:
            tally.write("opened\n")
            tally.flush()
        threading.Thread(target=serve, args=(client, upstreamPort, limit, tally, tallyLock), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
