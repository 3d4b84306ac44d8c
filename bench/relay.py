#!/usr/bin/python3
"""A TCP relay that adds a round-trip time: bench/run puts it between the
clients and the store for --rtt MS (netem, the kernel's own delay, is not
in every kernel).

    bench/relay.py LISTEN_PORT TARGET_PORT RTT_MS [WINDOW_MIB]

Listens on 127.0.0.1:LISTEN_PORT, and for every connection it accepts opens
one to 127.0.0.1:TARGET_PORT and passes the bytes both ways, each chunk
RTT/2 after it arrived. A new connection's first bytes reach the target no
sooner than 1.5 RTT after the accept, as over a real link, where the TCP
handshake takes one round trip before the client can send. TLS passes
through untouched (the relay sees only bytes).

What it does not model: TCP's own slow start and loss recovery over the
long path (both hops are loopback), so a connection is at full speed from
its first round trip. Each direction of a connection holds at most
WINDOW_MIB (default 6, Linux's largest autotuned receive window) in flight
inside the relay; past that it stops reading until the far side has taken
some, so one connection moves at most WINDOW / RTT per second, as a TCP
connection with that window would.

Prints "ready" on stdout once it listens; ends on SIGTERM. Single-threaded
(one asyncio loop): nothing is shared between threads.
"""
import asyncio
import collections
import signal
import socket
import sys


EOF, CLOSE = "eof", "close"  # queue markers: half-close, close


class Direction:
    """The bytes of one direction of one connection, waiting for their
    time, and the flow control that bounds them."""

    def __init__(self, loop, delay, window, first_at=0.0):
        self.loop, self.delay, self.window = loop, delay, window
        self.first_at = first_at  # no delivery before this (the handshake)
        self.queue = collections.deque()  # (deliver at, bytes, EOF or CLOSE)
        self.queued = 0
        self.timer = None
        self.src = self.dst = None  # transports, once both are there
        self.paused = False        # src reading paused by us
        self.dst_full = False      # dst asked us to stop writing

    def push(self, data):
        at = max(self.loop.time(), self.first_at) + self.delay
        self.queue.append((at, data))
        if isinstance(data, bytes):
            self.queued += len(data)
        self._limit()
        self._arm()

    def _arm(self):
        if self.timer is None and self.queue and self.dst is not None and not self.dst_full:
            self.timer = self.loop.call_at(self.queue[0][0], self._release)

    def _release(self):
        """Writes what is due, while the far side takes it."""
        self.timer = None
        now = self.loop.time()
        while self.queue and self.queue[0][0] <= now and not self.dst_full:
            _, data = self.queue.popleft()
            if self.dst.is_closing():
                continue
            if data is EOF:
                if self.dst.can_write_eof():
                    self.dst.write_eof()
            elif data is CLOSE:
                self.dst.close()  # after what is buffered
            else:
                self.queued -= len(data)
                self.dst.write(data)  # may call set_dst_full(True)
        self._limit()
        self._arm()

    def _limit(self):
        # What waits here (for its time, or for the far side to take it) is
        # bounded by the window: past it the near side is not read.
        if self.src is None or self.src.is_closing():
            return
        if not self.paused and self.queued > self.window:
            self.paused = True
            self.src.pause_reading()
        elif self.paused and self.queued <= self.window // 2:
            self.paused = False
            self.src.resume_reading()

    def set_dst_full(self, full):
        self.dst_full = full
        if not full:
            self._arm()


class Side(asyncio.Protocol):
    """One socket of a relayed connection: what it reads goes to `out`,
    and `into` is the direction whose bytes it is written."""

    def __init__(self, out, into, on_lost):
        self.out, self.into, self.on_lost = out, into, on_lost
        self.transport = None

    def connection_made(self, transport):
        self.transport = transport
        # Bytes wait in the Direction's queue, not in asyncio's buffer:
        # a large one costs a copy of itself per send (Python 3.11 moves
        # the rest of the buffer down after each).
        transport.set_write_buffer_limits(high=256 << 10, low=64 << 10)
        self.out.src = transport
        self.into.dst = transport
        self.into._arm()

    def data_received(self, data):
        self.out.push(data)

    def eof_received(self):
        self.out.push(EOF)
        return True  # keep the other half open until its bytes are through

    def pause_writing(self):
        self.into.set_dst_full(True)

    def resume_writing(self):
        self.into.set_dst_full(False)

    def connection_lost(self, exc):
        self.on_lost(self)


async def serve(listen_port, target_port, rtt, window):
    loop = asyncio.get_running_loop()

    def accepted():
        now = loop.time()
        up = Direction(loop, rtt / 2, window, first_at=now + rtt)  # client -> store
        down = Direction(loop, rtt / 2, window)                     # store -> client
        sides = []

        def lost(side):
            # One side gone: the other closes once the bytes on their way
            # to it are delivered.
            for other in sides:
                if other is not side and other.transport and not other.transport.is_closing():
                    other.into.push(CLOSE)

        client = Side(up, down, lost)
        sides.append(client)

        async def connect():
            try:
                _, server = await loop.create_connection(
                    lambda: Side(down, up, lost), "127.0.0.1", target_port)
                sides.append(server)
                if client.transport is None or client.transport.is_closing():
                    up.push(CLOSE)
            except OSError:
                if client.transport:
                    client.transport.close()
        loop.create_task(connect())
        return client

    server = await loop.create_server(accepted, "127.0.0.1", listen_port, backlog=4096,
                                      reuse_address=True)
    print("ready", flush=True)
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    await stop
    server.close()


def main():
    if len(sys.argv) not in (4, 5):
        raise SystemExit(__doc__.split("\n\n")[1])
    listen_port, target_port, rtt_ms = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    window = int(float(sys.argv[4]) * (1 << 20)) if len(sys.argv) == 5 else 6 << 20
    asyncio.run(serve(listen_port, target_port, rtt_ms / 1000.0, window))


if __name__ == "__main__":
    main()
