"""The default store: one s3rver (from the npm registry) on 127.0.0.1, one
JavaScript thread. It sets the pace of the fastest clients; the sink
(sink.py) measures their own ceiling instead."""
import json
import os
import shutil
import signal
import subprocess
import time

from .common import BENCH, BUCKET, CACHE, free_port, proc_cpu, wait_for_ports

COUNTER = os.path.join(BENCH, "conncount.js")


class Store:
    """One s3rver on 127.0.0.1, over HTTPS with `tls` (make_tls's files).
    With `count`, conncount.js counts its connections inside the server:
    exact, and with no hop between the clients and the store."""

    name = "s3rver"
    relay = None  # the delaying relay in front (--rtt)
    client_port = property(lambda self: self.relay.port if self.relay else self.port)

    def __init__(self, data, tls=None, count=True):
        self.port = free_port()
        self.proto = "https" if tls else "http"
        self.ca = tls["ca"] if tls else None
        self.data = data
        self.count_file = data + "-count.json" if count else None
        node_options = "--openssl-legacy-provider"
        if count:
            node_options += ' --require "%s"' % COUNTER
        env = dict(os.environ, NODE_OPTIONS=node_options, BENCH_COUNT_FILE=self.count_file or "")
        self.proc = subprocess.Popen(
            [os.path.join(CACHE, "node_modules", ".bin", "s3rver"), "-d", data, "-a", "127.0.0.1",
             "-p", str(self.port), "-s", "--configure-bucket", BUCKET]
            + (["--key", tls["key"], "--cert", tls["cert"]] if tls else []),
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_ports([self.port], self.proc, "s3rver")

    @property
    def endpoint(self):
        """Where the clients are sent: the store, or the delaying relay in
        front of it (--rtt)."""
        return "%s://127.0.0.1:%d" % (self.proto, self.client_port)

    def begin(self):
        """Before a client's run: its state to compare with end()'s."""
        return self.quiet() if self.count_file else None

    def end(self, before):
        """After a client's run: connections accepted, TLS handshakes
        completed (resumed ones among them), the most open at once."""
        if not before:
            return {}
        after = self.counts()
        return {"conns": after["accepted"] - before["accepted"],
                "handshakes": after["handshakes"] - before["handshakes"],
                "resumed": after["resumed"] - before["resumed"], "in_flight": after["peak"]}

    def check(self, prefix, wl):
        """What is wrong with the upload of wl to prefix; None if nothing."""
        n, size = self.stored(prefix)
        if (n, size) != (wl.count, wl.total):
            return ("the store holds %d objects of %d bytes under %s, expected %d of %d"
                    % (n, size, prefix, wl.count, wl.total))
        return None

    def publish(self, prefix, wl):
        """Makes what was uploaded to prefix downloadable: s3rver has it."""

    def counts(self):
        """The counter's figures: connections accepted, TLS handshakes
        (resumed ones among them), open now, and the most open at once since
        the previous call."""
        if os.path.exists(self.count_file):
            os.unlink(self.count_file)
        os.kill(self.proc.pid, signal.SIGUSR2)
        deadline = time.monotonic() + 30
        while not os.path.exists(self.count_file):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise SystemExit("the store did not report its connection counts")
            time.sleep(0.005)
        with open(self.count_file) as f:
            return json.load(f)

    def quiet(self):
        """Waits (5 s at most) until the previous client's connections have
        closed, so that a run's peak counts its own; gives the counts."""
        for _ in range(100):
            c = self.counts()
            if c["open"] == 0:
                break
            time.sleep(0.05)
        return c

    def cpu(self):
        return proc_cpu(self.proc.pid)

    def stored(self, prefix):
        """Objects under the prefix and their bytes, read from the store's
        directory (s3rver keeps each object in a file of its own)."""
        n = size = 0
        for d, _, fs in os.walk(os.path.join(self.data, BUCKET, prefix)):
            for f in fs:
                if f.endswith("._S3rver_object"):
                    n += 1
                    size += os.path.getsize(os.path.join(d, f))
        return n, size

    def drop(self, prefix):
        """Removes the prefix's objects; the store reads its directory on
        every request, so this is the same as deleting them through it."""
        shutil.rmtree(os.path.join(self.data, BUCKET, prefix), ignore_errors=True)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
