"""The tools measured and the commands that drive them: corvane-cli (one or
more builds of it, each a tool of its own), the peers a user would
otherwise pick (rclone, the AWS CLI, s3cmd), the floor client
(bench/curlfloor.c: one thread on libcurl's multi interface, the least work
a safe client does per object) and the store's ceiling driven by curl with
corvane-cli's request sequence and parallelism."""
import concurrent.futures
import json
import os
import re
import subprocess
import xml.etree.ElementTree as ET
from dataclasses import dataclass

from .common import AK, BUCKET, LABELS, PART, REGION, SK

KINDS = ("corvane", "rclone", "aws", "s3cmd", "curl", "floor")
PEERS = ("rclone", "aws", "s3cmd")  # curl is the ceiling and floor the floor, not peers
FLOOR_CONNS = 256  # objects in flight, as corvane-cli's limit


@dataclass(frozen=True)
class Tool:
    """One column of the comparison: `name` in the tables, `kind` how it is
    driven, `binary` the executable of corvane-cli or the floor client."""
    name: str
    kind: str
    binary: str = None

    @property
    def peer(self):
        return self.kind in PEERS

    def runs(self, wl):
        """The floor client moves trees of small objects only."""
        return self.kind != "floor" or wl.tree


def parse_skip(text, tools):
    """--skip's tool:workload pairs, as a set."""
    skip = set()
    for item in filter(None, text.split(",")):
        tool, _, label = item.partition(":")
        if (tool not in KINDS and tool not in tools) or label not in LABELS:
            raise SystemExit("--skip takes tool:workload pairs (workloads %s): %r"
                             % (", ".join(LABELS), item))
        skip.add((tool, label))
    return skip


def peer_env(tmp, store, tuned=True):
    """A clean environment: the machine's CA and proxy settings stay out.
    tuned: the AWS CLI with 256 requests at once and 50 MiB parts, as the
    other tools here; otherwise its defaults."""
    env = {"PATH": "/usr/local/bin:/usr/bin:/bin", "HOME": tmp, "LANG": "C.UTF-8"}
    cfg = os.path.join(tmp, "aws-config-%s-%s" % (store.proto, "tuned" if tuned else "default"))
    with open(cfg, "w") as f:
        f.write("[default]\nregion = %s\ns3 =\n" % REGION)
        if tuned:
            f.write("  max_concurrent_requests = 256\n"
                    "  multipart_chunksize = 50MB\n  multipart_threshold = 50MB\n")
        f.write("  addressing_style = path\n")
    env.update(AWS_CONFIG_FILE=cfg, AWS_ACCESS_KEY_ID=AK, AWS_SECRET_ACCESS_KEY=SK,
               RCLONE_CONFIG_S3_TYPE="s3", RCLONE_CONFIG_S3_PROVIDER="Other",
               RCLONE_CONFIG_S3_ACCESS_KEY_ID=AK, RCLONE_CONFIG_S3_SECRET_ACCESS_KEY=SK,
               RCLONE_CONFIG_S3_ENDPOINT=store.endpoint, RCLONE_CONFIG_S3_FORCE_PATH_STYLE="true",
               RCLONE_CONFIG_S3_REGION=REGION)
    return env


def commands(tool, direction, src, dst_prefix, dest_dir, store, verify=True, tuned=True):
    """The command and its extra environment. Over HTTPS each tool is given
    the store's CA (verify=False leaves it out, to see the tool refuse).
    tuned: the peers' settings for this bench (rclone's below, the AWS
    CLI's in peer_env); otherwise only what they need to reach the store."""
    host = "127.0.0.1:%d" % store.client_port
    ca = store.ca if verify else None
    ca_env = {"AWS_CA_BUNDLE": ca} if ca else {}
    s3cmd = ["s3cmd", "--access_key", AK, "--secret_key", SK, "--host", host, "--host-bucket", host,
             "--region", REGION, "--quiet"]
    if store.proto == "http":
        s3cmd += ["--no-ssl"]
    else:
        s3cmd += ["--ssl", "--check-certificate", "--check-hostname"] + (["--ca-certs=" + ca] if ca else [])
    if tool.kind == "corvane":
        tok = {"remote_base": "s3://%s/%s" % (BUCKET, dst_prefix),
               "aws_creds": {"AccessKeyId": AK, "SecretAccessKey": SK, "Region": REGION}}
        if direction == "up":
            tok["type"] = "Upload"
            return [tool.binary, "upload", src + "/"], dict(ca_env, CORVANE_AUTHCODE=json.dumps(tok),
                                                       S3_ENDPOINT_URL=store.endpoint)
        tok["type"] = "Download"
        return [tool.binary, "download", dest_dir], dict(ca_env, CORVANE_AUTHCODE=json.dumps(tok),
                                                    S3_ENDPOINT_URL=store.endpoint)
    if tool.kind == "rclone":
        # Multipart above one 50 MiB part, as corvane-cli and the AWS CLI
        # here (rclone's own cutoff is 200 MiB: C would go up in single PUTs).
        flags = ["--transfers", "256", "--s3-chunk-size", "50M", "--s3-upload-cutoff", "50M",
                 "--s3-upload-concurrency", "5", "--multi-thread-streams", "5"] if tuned else []
        flags += ["-q"] + (["--ca-cert", ca] if ca else [])
        if direction == "up":
            return ["rclone", "copy", src, "s3:%s/%s" % (BUCKET, dst_prefix)] + flags, {}
        return ["rclone", "copy", "s3:%s/%s" % (BUCKET, dst_prefix), dest_dir] + flags, {}
    if tool.kind == "aws":
        base = ["aws", "--endpoint-url", store.endpoint, "--only-show-errors", "s3", "cp", "--recursive"]
        if direction == "up":
            return base + [src, "s3://%s/%s/" % (BUCKET, dst_prefix)], ca_env
        return base + ["s3://%s/%s/" % (BUCKET, dst_prefix), dest_dir], ca_env
    if tool.kind == "s3cmd":
        if direction == "up":
            return s3cmd + ["put", "--recursive", src + "/", "s3://%s/%s/" % (BUCKET, dst_prefix)], {}
        return s3cmd + ["get", "--recursive", "s3://%s/%s/" % (BUCKET, dst_prefix), dest_dir + "/"], {}
    if tool.kind == "floor":
        # It signs with the store's account (its default) and, like
        # corvane-cli, keeps 256 objects in flight.
        cmd = [tool.binary, "-c", str(FLOOR_CONNS)]
        if store.proto == "https":
            cmd += ["--tls"] + (["--cacert", ca] if ca else [])
        return cmd + [direction, "127.0.0.1", str(store.client_port), BUCKET, dst_prefix,
                      src if direction == "up" else dest_dir], {}
    raise ValueError(tool)




# ---- The ceiling: curl with the same requests and parallelism ---------------

def curl(store, method, key, extra=(), query="", verify=True, wrap=()):
    url = "%s/%s/%s%s" % (store.endpoint, BUCKET, key, query)
    cmd = list(wrap) + ["curl", "-sS", "-f", "--aws-sigv4", "aws:amz:%s:s3" % REGION, "--user", "%s:%s" % (AK, SK),
           "-H", "x-amz-content-sha256: UNSIGNED-PAYLOAD", "-X", method, url] + list(extra)
    if store.ca and verify:
        cmd += ["--cacert", store.ca]
    return subprocess.run(cmd, check=True, capture_output=True).stdout


def ceiling(store, direction, wl, prefix, dest_dir, work, wrap=()):
    """Same requests as the engine: PUT per small file with 256 in flight;
    per big file a 5-wide multipart upload of 50 MiB parts (a single PUT when
    it fits one part) or 5-wide ranged GETs, all big files at once. Returns
    the curl command to time for trees; runs big files itself, each curl
    under `wrap` (taskset, with --pin), and returns None."""
    src = wl.src
    if wl.kind == "tree":
        # One curl process with 256 transfers in flight over reused
        # connections: a process per request would measure fork and exec.
        files = [os.path.relpath(os.path.join(d, f), src) for d, _, fs in os.walk(src) for f in fs]
        cfg = os.path.join(work, "curl-%s-%s.cfg" % (prefix, direction))
        with open(cfg, "w") as f:
            f.write('parallel\nparallel-max = 256\nsilent\nshow-error\nfail\ncreate-dirs\n'
                    'aws-sigv4 = "aws:amz:%s:s3"\nuser = "%s:%s"\n'
                    'header = "x-amz-content-sha256: UNSIGNED-PAYLOAD"\n' % (REGION, AK, SK))
            if store.ca:
                f.write('cacert = "%s"\n' % store.ca)
            for rel in files:
                f.write('url = "%s/%s/%s/%s"\n' % (store.endpoint, BUCKET, prefix, rel))
                if direction == "up":
                    f.write('upload-file = "%s"\n' % os.path.join(src, rel))
                else:
                    f.write('output = "%s"\n' % os.path.join(dest_dir, rel))
        return ["curl", "-K", cfg]

    def upload(name):
        key = "%s/%s" % (prefix, name)
        parts = wl.parts[name]
        if len(parts) == 1:
            curl(store, "PUT", key, ["--upload-file", parts[0]], wrap=wrap)
            return
        xml = curl(store, "POST", key, query="?uploads=", wrap=wrap)
        upload_id = ET.fromstring(xml).find("{*}UploadId").text
        def put(i):
            body = curl(store, "PUT", key, ["-D", "-", "--upload-file", parts[i]],
                        query="?partNumber=%d&uploadId=%s" % (i + 1, upload_id), wrap=wrap)
            return re.search(rb'(?i)etag: *"?([^"\r\n]+)', body).group(1).decode()
        with concurrent.futures.ThreadPoolExecutor(5) as ex:
            etags = list(ex.map(put, range(len(parts))))
        doc = "<CompleteMultipartUpload>%s</CompleteMultipartUpload>" % "".join(
            "<Part><PartNumber>%d</PartNumber><ETag>\"%s\"</ETag></Part>" % (i + 1, e)
            for i, e in enumerate(etags))
        curl(store, "POST", key, ["--data-binary", doc], query="?uploadId=%s" % upload_id, wrap=wrap)

    def download(name):
        # Each range lands in a file of its own: curl cannot write at an
        # offset, and passing 50 MiB through a pipe would time the pipe.
        key = "%s/%s" % (prefix, name)
        def get(i):
            start = i * PART
            curl(store, "GET", key, ["-r", "%d-%d" % (start, min(wl.size, start + PART) - 1),
                                     "-o", os.path.join(dest_dir, "%s.%05d" % (name, i))], wrap=wrap)
        with concurrent.futures.ThreadPoolExecutor(5) as ex:
            list(ex.map(get, range(len(wl.parts[name]))))

    names = wl.names()
    with concurrent.futures.ThreadPoolExecutor(min(256, len(names))) as ex:
        list(ex.map(upload if direction == "up" else download, names))


