"""The sink store (--store sink): Debian's nginx with its njs module,
configured here at each start, which answers at once and keeps nothing, to
measure the clients' own ceiling."""
import os
import re
import resource
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
import xml.sax.saxutils

from .common import BENCH, BUCKET, PART, children, free_port, proc_cpu, wait_for_ports

SINK_JS = os.path.join(BENCH, "sink.js")
NGINX_JS = "/usr/lib/nginx/modules/ngx_http_js_module.so"
S3_NS = "http://s3.amazonaws.com/doc/2006-03-01/"
LIST_PAGE = 1000  # keys (and common prefixes) per listing page, as S3
SINK_LOG = "\t".join((  # one line per request; read back by Sink._read_log
    "$msec", "$connection_time", "$connection", "$ssl_protocol", "$ssl_session_reused",
    "$request_method", "$status", "$uri", "$args", "$content_length", "$sink_etag", "$http_content_md5"))

SINK_CONF = """\
%(load)s
%(user)s
worker_processes %(workers)d;
worker_rlimit_nofile %(nofile)d;
daemon off;
pid %(dir)s/nginx.pid;
error_log %(dir)s/error.log error;
events { worker_connections 8192; accept_mutex off; }
http {
  js_import sink from %(js)s;
  js_var $sink_etag;
  js_set $list_page sink.listPage;
  log_format sink '%(log)s';
  access_log off;
  server_tokens off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  output_buffers 2 256k;
  etag off;
  keepalive_requests 1000000;
  keepalive_timeout 300s;
  reset_timedout_connection on;
  client_max_body_size 0;
  # A body larger than this waits for its reply in a file on tmpfs:
  # cheaper for nginx than a buffer of the whole part in its memory.
  client_body_buffer_size 256k;
  client_body_temp_path %(body)s 1;
  types { }
  default_type application/octet-stream;
  ssl_session_cache shared:SSL:16m;
  ssl_protocols TLSv1.2 TLSv1.3;
  map_hash_max_size %(map_size)d;
  map_hash_bucket_size 128;
  # The workload of an object: bench/run names prefixes tool-LABEL-run
  # (T: the file of the HTTPS check).
  map $s3_prefix $s3_label {
    default "";
    "~-(?<l>A|B|C|Ds|D|M|T)-[0-9]+$" $l;
  }
  map "$s3_label/$s3_rel" $obj_etag {
    default "";
    include %(dir)s/etags.map;
  }
  # The MD5 a write's body should have, for a client that declares none
  # (s3cmd): whole files, and the parts of s3cmd's multipart uploads.
  map "$s3_label/$s3_rel:$arg_partNumber:$content_length" $want_md5 {
    default "";
    include %(dir)s/md5s.map;
  }
  # Only reads get it: the writes' ETags are sink.js's.
  map $request_method $read_etag {
    default "";
    GET $obj_etag;
    HEAD $obj_etag;
  }
  server {
    listen 127.0.0.1:%(port)d %(ssl)s reuseport backlog=4096;
    %(tls)s
    access_log %(dir)s/access.log sink;
    root %(dir)s;
    log_not_found off;
    error_page 404 /errors/NoSuchKey.xml;
    location /errors/ { internal; default_type application/xml; }
    location /lists/ { internal; default_type application/xml; }
    # The bucket: HeadBucket, CreateBucket, GetBucketLocation, listings.
    location ~ ^/(?<s3_bucket>%(bucket)s)/?$ {
      default_type application/xml;
      if ($request_method ~ ^(HEAD|PUT)$) { return 200; }
      if ($args ~ "(^|&)location(=|&|$)") {
        return 200 '<?xml version="1.0" encoding="UTF-8"?>\\n<LocationConstraint xmlns="%(ns)s"/>';
      }
      try_files $list_page /lists/none.xml;
    }
    # Objects: GET and HEAD (ranges too) from the workload's own files;
    # writes answered by sink.js once the body is in.
    location ~ ^/(?<s3_bucket>%(bucket)s)/(?<s3_key>(?<s3_prefix>[^/]+)/(?<s3_rel>.+))$ {
      if ($request_method ~ ^(PUT|POST|DELETE)$) { js_content sink.write; }
      alias %(data)s/$s3_label/$s3_rel;
      etag on;
      add_header ETag $read_etag;
    }
  }
  server {
    listen 127.0.0.1:%(status_port)d;
    access_log off;
    location / { stub_status; }
  }
}
"""


class Sink:
    """A store that is never the bottleneck (--store sink): Debian's nginx
    with several workers on 127.0.0.1, HTTP or HTTPS, configured here.

    GET and HEAD of an object, ranges too, are served with sendfile from the
    workload's own data (the bytes any tool's upload would have made), with
    the ETag a real store would give (MD5, or for objects above one part the
    MD5 of the 50 MiB parts' MD5s and "-N"; a GET or HEAD of such an object
    gets nginx's own ETag instead, the one its If-Match check compares, so
    that a download pinned to one version is answered). Listings are pages made here
    (publish()) once a prefix has been uploaded, 1,000 entries a page, the
    continuation token or V1 marker mapped to the next page's file; before
    that a listing is empty. Writes are answered by sink.js after the body
    has arrived, and the body is thrown away. Signatures are not checked.

    What arrived is read from the access log: per request its method, key,
    status and body length. An upload is checked by keys (every object once),
    bytes (each object's PUT or parts, in full) and, where the client sent a
    Content-MD5, that MD5 against the source file's (a 50 MiB part's against
    the source's part). Connections: accepted ones from nginx's own counter
    (stub_status); TLS handshakes, resumed sessions and the most open at
    once from the log, over the connections that carried a request (each
    open from its accept to the end of its last request).

    The HTTPS check asks from several threads at once: what is read from
    the log is kept under self.lock."""

    name = "sink"
    relay = None  # the delaying relay in front (--rtt)
    client_port = property(lambda self: self.relay.port if self.relay else self.port)
    endpoint = property(lambda self: "%s://127.0.0.1:%d" % (self.proto, self.client_port))

    def __init__(self, d, wls, data, tls=None, workers=4):
        self.dir, self.data = d, data
        self.port, self.status_port = free_port(), free_port()
        self.proto = "https" if tls else "http"
        self.ca = tls["ca"] if tls else None
        os.makedirs(os.path.join(d, "lists"))
        os.makedirs(os.path.join(d, "errors"))
        # Bodies above 256 KiB wait in files here until the reply: tmpfs,
        # so that the sink does not wait for a disk.
        shm = "/dev/shm" if os.path.isdir("/dev/shm") else None
        self.body = tempfile.mkdtemp(prefix="corvane-sink-", dir=shm)
        with open(os.path.join(d, "lists", "none.xml"), "w") as f:
            f.write(list_xml("", None, [], 1, False, None))
        with open(os.path.join(d, "errors", "NoSuchKey.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>NoSuchKey</Code>'
                    '<Message>The specified key does not exist.</Message></Error>')
        n = 0
        with open(os.path.join(d, "etags.map"), "w") as f, open(os.path.join(d, "md5s.map"), "w") as g:
            for label, wl in wls.items():
                for rel, (size, etag, md5, parts, _) in wl.digests().items():
                    if "-" in etag:
                        # nginx answers If-Match (a client pinning the
                        # version of a ranged download) against its own
                        # ETag, checked before any header of ours is set:
                        # objects above one part get that ETag (both are
                        # multipart ETags to every tool, which then checks
                        # no MD5 against them).
                        st = os.stat(os.path.join(data, label, rel))
                        etag = "%x-%x" % (int(st.st_mtime), st.st_size)
                    f.write('"%s/%s" \'"%s"\';\n' % (label, rel, etag))
                    g.write('"%s/%s::%d" %s;\n' % (label, rel, size, md5))
                    for i, (length, part_md5) in enumerate(parts, 1):
                        g.write('"%s/%s:%d:%d" %s;\n' % (label, rel, i, length, part_md5))
                    n += 1 + len(parts)
        tls_conf = ""
        if tls:
            tls_conf = "ssl_certificate %s;\n    ssl_certificate_key %s;" % (tls["cert"], tls["key"])
        conf = SINK_CONF % {
            "load": "load_module %s;" % NGINX_JS, "user": "user root;" if os.geteuid() == 0 else "",
            "workers": workers, "dir": d, "js": SINK_JS, "log": SINK_LOG, "body": self.body,
            "map_size": max(1024, 2 * n), "port": self.port, "ssl": "ssl" if tls else "",
            "tls": tls_conf, "bucket": BUCKET, "ns": S3_NS, "data": data,
            "status_port": self.status_port,
            "nofile": resource.getrlimit(resource.RLIMIT_NOFILE)[1]}
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(conf)
        self.log = os.path.join(d, "access.log")
        self.lock = threading.RLock()
        self.log_pos = self.lines = self.status_calls = 0
        self.objects = {}   # prefix -> {relative key: (bytes, ETag given) or the upload id}
        self.parts = {}     # (key, upload id) -> {part number: bytes}
        self.conn_seen = {}  # per run: connection -> [first start, last end, TLS?, resumed?]
        self.proc = subprocess.Popen(["nginx", "-c", os.path.join(d, "nginx.conf"), "-p", d,
                                      "-e", os.path.join(d, "error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # nginx builds the maps' hashes before it listens, longer as they
        # grow: more than 10 s for the two million entries of a million
        # objects here.
        wait_for_ports([self.port, self.status_port], self.proc, "nginx", 10 + n / 5000)

    def status(self):
        """nginx's counters: active connections, accepted ones, requests
        (this one among them)."""
        with self.lock:
            self.status_calls += 1
        with socket.create_connection(("127.0.0.1", self.status_port), 5) as s:
            s.sendall(b"GET / HTTP/1.0\r\n\r\n")
            text = b""
            while True:
                got = s.recv(4096)
                if not got:
                    break
                text += got
        text = text.decode()
        active = int(re.search(r"Active connections: (\d+)", text).group(1))
        accepted, requests = re.search(r"\n\s*(\d+) \d+ (\d+)", text).groups()
        return active, int(accepted), int(requests)

    def begin(self):
        # Waits (5 s at most) until the previous client's connections have
        # closed; the status request itself is the one active connection.
        for _ in range(100):
            active, accepted, _ = self.status()
            if active <= 1:
                break
            time.sleep(0.05)
        self._read_log()
        self.conn_seen = {}
        return accepted

    def end(self, accepted):
        # A worker writes a request's log line after its reply: wait (5 s
        # at most) until every request nginx counted is in the log.
        for _ in range(500):
            _, now, requests = self.status()
            self._read_log()
            if self.lines >= requests - self.status_calls:
                break
            time.sleep(0.01)
        # The most connections open at once: each one's span from its
        # accept to the end of its last request.
        edges = sorted([(c[0], 1) for c in self.conn_seen.values()] +
                       [(c[1], -1) for c in self.conn_seen.values()], key=lambda e: (e[0], e[1]))
        peak = cur = 0
        for _, step in edges:
            cur += step
            peak = max(peak, cur)
        tls = [c for c in self.conn_seen.values() if c[2]]
        return {"conns": now - accepted - 1, "handshakes": len(tls),
                "resumed": sum(1 for c in tls if c[3]), "in_flight": peak}

    def _read_log(self):
        with self.lock:
            self._read_log_locked()

    def _read_log_locked(self):
        try:
            with open(self.log) as f:
                f.seek(self.log_pos)
                text = f.read()
        except FileNotFoundError:  # no request yet
            return
        end = text.rfind("\n") + 1  # a line being written waits for the next read
        self.log_pos += len(text[:end].encode())
        for line in text[:end].splitlines():
            self.lines += 1
            msec, age, conn, proto, reused, method, status, uri, args, length, etag, declared = line.split("\t")
            end_t = float(msec)
            c = self.conn_seen.setdefault(conn, [end_t - float(age), end_t, proto != "-", reused == "r"])
            c[1] = max(c[1], end_t)
            if status != "200" or method not in ("PUT", "POST") or not uri.startswith("/%s/" % BUCKET):
                continue
            key = uri[len(BUCKET) + 2:]
            prefix, _, rel = key.partition("/")
            q = urllib.parse.parse_qs(args if args != "-" else "", keep_blank_values=True)
            size = int(length) if length != "-" else 0
            if method == "PUT" and "partNumber" in q:
                self.parts.setdefault((key, q["uploadId"][0]), {})[int(q["partNumber"][0])] = (
                    size, etag if declared != "-" else None)
            elif method == "PUT":
                # The ETag given back is the client's own MD5 only where it
                # sent one; otherwise there is nothing of its to compare.
                self.objects.setdefault(prefix, {})[rel] = (size, etag if declared != "-" else None)
            elif "uploadId" in q:
                # Its parts are added up when asked: another worker may log
                # the last part after this.
                self.objects.setdefault(prefix, {})[rel] = q["uploadId"][0]

    def cpu(self):
        """CPU seconds of nginx's master and workers."""
        total = 0
        for pid in [self.proc.pid] + children(self.proc.pid):
            try:
                total += proc_cpu(pid)
            except OSError:
                pass
        return total

    def _uploaded(self, prefix):
        """Relative key -> (bytes, MD5 the client declared or None, the
        parts' (bytes, declared MD5) in order or None) of the objects whose
        upload under the prefix completed."""
        self._read_log()
        out = {}
        with self.lock:
            objects = dict(self.objects.get(prefix, {}))
            parts_of = {k: dict(v) for k, v in self.parts.items() if k[0].startswith(prefix + "/")}
        for rel, got in objects.items():
            if isinstance(got, str):  # a multipart upload's id
                parts = parts_of.get(("%s/%s" % (prefix, rel), got), {})
                parts = [parts[n] for n in sorted(parts)]
                out[rel] = (sum(size for size, _ in parts), None, parts)
            else:
                out[rel] = got + (None,)
        return out

    def stored(self, prefix):
        """Objects whose upload under the prefix completed, and their bytes."""
        got = self._uploaded(prefix)
        return len(got), sum(size for size, _, _ in got.values())

    def check(self, prefix, wl):
        got = self._uploaded(prefix)
        want = wl.digests()
        if set(got) != set(want):
            missing, extra = sorted(set(want) - set(got)), sorted(set(got) - set(want))
            return "the sink received %d objects under %s, expected %d (missing %s; not asked for %s)" % (
                len(got), prefix, len(want), missing[:3], extra[:3])
        for rel, (size, etag, parts) in sorted(got.items()):
            if size != wl.size:
                return "the sink received %d bytes for %s/%s, expected %d" % (size, prefix, rel, wl.size)
            if etag and etag != want[rel][2]:
                return "the client declared MD5 %s for %s/%s, the file's is %s" % (
                    etag, prefix, rel, want[rel][2])
            # Parts of 50 MiB (corvane-cli's, and the peers' at this bench's
            # settings) can be compared with the source's parts.
            if parts and all(n == PART for n, _ in parts[:-1]):
                for i, ((_, md5), source) in enumerate(zip(parts, want[rel][4])):
                    if md5 and md5 != source:
                        return "the client declared MD5 %s for part %d of %s/%s, the file's is %s" % (
                            md5, i + 1, prefix, rel, source)
        return None

    def publish(self, prefix, wl):
        """Makes the listing pages of prefix, as a store that holds wl there
        would give them: without a delimiter from the prefix (with and
        without its "/"), and with "/" from it and from each directory."""
        keys = [("%s/%s" % (prefix, rel), (d[0], d[1])) for rel, d in sorted(wl.digests().items())]
        # Each directory's own entries: its keys and its subdirectories.
        children = {prefix: {prefix + "/": None}}
        for k, obj in keys:
            parent = k[:k.rindex("/") + 1]
            children.setdefault(parent, {})[k] = obj
            while len(parent) > len(prefix) + 1:
                up = parent[:parent.rindex("/", 0, -1) + 1]
                children.setdefault(up, {})[parent] = None
                parent = up
        asked = [(prefix + "/", None, keys), (prefix, None, keys)] + [
            (q, "/", sorted(entries.items())) for q, entries in children.items()]
        for q, delim, entries in asked:
            d = os.path.join(self.dir, "lists", q.replace("/", "!"), "d" if delim else "r")
            os.makedirs(os.path.join(d, "after"), exist_ok=True)
            pages = [entries[i:i + LIST_PAGE] for i in range(0, len(entries), LIST_PAGE)] or [[]]
            for i, page in enumerate(pages, 1):
                path = os.path.join(d, "%d.xml" % i)
                with open(path, "w") as f:
                    f.write(list_xml(q, delim, page, i, i < len(pages),
                                     pages[i - 2][-1][0] if i > 1 else None))
                if i > 1:  # ListObjects (V1) asks for the page after its last key
                    os.link(path, os.path.join(d, "after", pages[i - 2][-1][0].replace("/", "!") + ".xml"))

    def drop(self, prefix):
        with self.lock:
            self._read_log_locked()
            self.objects.pop(prefix, None)
            for key in [k for k in self.parts if k[0].startswith(prefix + "/")]:
                del self.parts[key]
        for name in os.listdir(os.path.join(self.dir, "lists")):
            if name == prefix or name.startswith(prefix + "!"):
                shutil.rmtree(os.path.join(self.dir, "lists", name), ignore_errors=True)

    def stop(self):
        self.proc.terminate()
        self.proc.wait()
        shutil.rmtree(self.body, ignore_errors=True)


def list_xml(prefix, delim, entries, page, truncated, after):
    """One listing page: ListObjectsV2's elements and ListObjects's (V1)
    together, so that one file answers both (each reads only its own)."""
    esc = xml.sax.saxutils.escape
    out = ['<?xml version="1.0" encoding="UTF-8"?>\n<ListBucketResult xmlns="%s"><Name>%s</Name>'
           '<Prefix>%s</Prefix>' % (S3_NS, BUCKET, esc(prefix))]
    if delim:
        out.append("<Delimiter>%s</Delimiter>" % esc(delim))
    out.append("<MaxKeys>%d</MaxKeys><IsTruncated>%s</IsTruncated><KeyCount>%d</KeyCount>" % (
        LIST_PAGE, "true" if truncated else "false", len(entries)))
    if page > 1:
        out.append("<ContinuationToken>%d</ContinuationToken><Marker>%s</Marker>" % (page, esc(after)))
    if truncated:
        out.append("<NextContinuationToken>%d</NextContinuationToken><NextMarker>%s</NextMarker>" % (
            page + 1, esc(entries[-1][0])))
    for name, obj in entries:
        if obj is None:
            out.append("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % esc(name))
        else:
            out.append("<Contents><Key>%s</Key><LastModified>2026-01-01T00:00:00.000Z</LastModified>"
                       "<ETag>&quot;%s&quot;</ETag><Size>%d</Size><StorageClass>STANDARD</StorageClass>"
                       "</Contents>" % (esc(name), obj[1], obj[0]))
    out.append("</ListBucketResult>")
    return "".join(out)


