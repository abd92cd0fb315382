#!/usr/bin/env python3
# A line with a round trip: a TCP proxy on loopback that forwards to one upstream server, holds every piece
# of data for half the round trip in each direction and caps the rate of the answers it passes.
#
# Usage: rtt-proxy.py UPSTREAM_PORT RTT_FILE RATE_MBIT
#   Listens on a free 127.0.0.1 port and prints that port on its first line of output.
#   RTT_FILE holds the round trip in milliseconds; it is read again for every new connection, so one proxy
#   (and one demo library, whose chunk list names the proxy's address) serves every round trip in turn.
#   Every client connection gets a connection of its own to 127.0.0.1:UPSTREAM_PORT. Each piece read from one
#   side is written to the other RTT/2 after it was read (a connection's pieces keep their order). Pieces going
#   down also queue on one line shared by every connection: a piece of n bytes leaves the line n * 8 / RATE
#   after the line is free, then travels RTT/2. Connecting costs a round trip too: the upstream connection is
#   opened RTT after the client's was accepted (the client's SYN and the answer to it). The proxy buffers what
#   it holds without bound, so TCP's own window and slow start are not modelled: the figures are a floor.
import asyncio
import sys
import time

upstreamPort = int(sys.argv[1])
rttFile = sys.argv[2]
bytesPerSecond = float(sys.argv[3]) * 1e6 / 8
lineFreeAt = 0.0  # when the shared downstream line has sent everything queued on it


def roundTripSeconds():
    try:
        with open(rttFile) as f:
            return float(f.read().strip() or 0) / 1000.0
    except (OSError, ValueError):
        return 0.0


async def pump(reader, writer, halfRtt, capped):
    global lineFreeAt
    queue = asyncio.Queue()

    async def deliver():
        while True:
            item = await queue.get()
            if item is None:
                break
            dueAt, data = item
            delay = dueAt - time.monotonic()
            if delay > 0:
                await asyncio.sleep(delay)
            writer.write(data)
            await writer.drain()
        writer.close()

    delivering = asyncio.ensure_future(deliver())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            now = time.monotonic()
            if capped:
                lineFreeAt = max(now, lineFreeAt) + len(data) / bytesPerSecond
                now = lineFreeAt
            queue.put_nowait((now + halfRtt, data))
    except (ConnectionError, OSError):
        pass
    queue.put_nowait(None)
    try:
        await delivering
    except (ConnectionError, OSError):
        pass


async def serve(clientReader, clientWriter):
    rtt = roundTripSeconds()
    await asyncio.sleep(rtt)
    try:
        upReader, upWriter = await asyncio.open_connection("127.0.0.1", upstreamPort)
    except OSError:
        clientWriter.close()
        return
    await asyncio.gather(pump(clientReader, upWriter, rtt / 2, False), pump(upReader, clientWriter, rtt / 2, True))


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    print(server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
