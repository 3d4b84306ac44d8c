"""Between the clients and the store: HTTPS's throw-away certificates, the
link's capped rate (tc tbf) and its round-trip time (bench/relay.py)."""
import os
import re
import subprocess
import sys

from .common import BENCH, free_port, proc_cpu, sh

RELAY = os.path.join(BENCH, "relay.py")


def make_tls(d):
    """A throw-away CA and a server certificate it signs for localhost and
    127.0.0.1, in d. RSA 2048 keys, as public S3 endpoints use."""
    os.makedirs(d)
    def p(name):
        return os.path.join(d, name)
    with open(p("server.ext"), "w") as f:
        f.write("basicConstraints = critical, CA:FALSE\n"
                "keyUsage = critical, digitalSignature, keyEncipherment\n"
                "extendedKeyUsage = serverAuth\n"
                "subjectAltName = DNS:localhost, IP:127.0.0.1\n"
                "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n")
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sh(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "7",
        "-keyout", p("ca.key"), "-out", p("ca.pem"), "-subj", "/CN=corvane-cli bench CA",
        "-addext", "basicConstraints = critical, CA:TRUE",
        "-addext", "keyUsage = critical, keyCertSign, cRLSign"], **quiet)
    sh(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("server.key"),
        "-out", p("server.csr"), "-subj", "/CN=localhost"], **quiet)
    sh(["openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-days", "7", "-out", p("server.pem"), "-extfile", p("server.ext")], **quiet)
    return {"ca": p("ca.pem"), "key": p("server.key"), "cert": p("server.pem")}



class Relay:
    """bench/relay.py in front of a store: clients connect to .port, and
    every byte reaches the other side RTT/2 later."""

    def __init__(self, target_port, rtt_ms):
        self.port = free_port()
        self.proc = subprocess.Popen(["/usr/bin/python3", RELAY, str(self.port), str(target_port),
                                      str(rtt_ms)], stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise SystemExit("the relay did not start")

    def cpu(self):
        return proc_cpu(self.proc.pid)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def enter_namespace():
    """Runs this script again in a network namespace of its own (unshare),
    with its loopback up: the link's shaping (--link) then touches no one
    else's traffic on this machine, and ends with the run."""
    if os.environ.get("BENCH_NETNS"):
        sh(["ip", "link", "set", "lo", "up"])
        return
    sys.stdout.flush()
    os.environ["BENCH_NETNS"] = "1"
    os.execv("/usr/bin/unshare", ["unshare", "--net", "--", sys.executable,
                                  os.path.join(BENCH, "run")] + sys.argv[1:])


def shape(ports, mbit):
    """Caps the traffic to and from each of the store ports at mbit Mbit/s
    in each direction, as a full-duplex link would, with tbf: on the
    loopback's way out (which all its traffic takes), an htb root sorts the
    store's packets by port into two classes, each with a tbf of the rate;
    everything else (clients to the relay, nginx's status port) passes
    unshaped. The bucket holds 4 ms at the rate, and at least two of the
    loopback's 64 KiB packets; packets wait up to 100 ms in it (a router's
    queue) before any is dropped."""
    rate = mbit * 1e6 / 8
    burst = max(int(rate * 0.004), 2 * 65536 + 4096)
    tc = ["tc"]
    sh(tc + ["qdisc", "add", "dev", "lo", "root", "handle", "1:", "htb"])
    for cls, handle in (("1:1", "10:"), ("1:2", "20:")):
        sh(tc + ["class", "add", "dev", "lo", "parent", "1:", "classid", cls, "htb", "rate", "100gbit",
                 "quantum", "200000"])
        sh(tc + ["qdisc", "add", "dev", "lo", "parent", cls, "handle", handle, "tbf", "rate",
                 "%dkbit" % (mbit * 1000), "burst", str(burst), "latency", "100ms"])
    for port in ports:
        for way, cls in (("dport", "1:1"), ("sport", "1:2")):
            sh(tc + ["filter", "add", "dev", "lo", "parent", "1:", "protocol", "ip", "prio", "1", "u32",
                     "match", "ip", way, str(port), "0xffff", "flowid", cls])


def link_drops():
    """Packets the link's tbf dropped so far (both directions)."""
    out = subprocess.run(["tc", "-s", "qdisc", "show", "dev", "lo"], capture_output=True, text=True).stdout
    return sum(int(x) for x in re.findall(r"qdisc tbf .*\n\s*Sent \d+ bytes \d+ pkt \(dropped (\d+)", out))


