"""The data of each workload, made once per invocation and reused by every
tool, run and protocol, and the checks of what arrived."""
import concurrent.futures
import hashlib
import os

from .common import MIB, PART, S3CMD_PART, say

CHECKERS = 16  # threads comparing downloaded files with their sources


class Workload:
    """One workload's data: `kind` "objects" (big files, uploaded in parts)
    or "tree" (small files spread round-robin over `dirs` directories)."""

    def __init__(self, label, kind, count, size, dirs=1):
        self.label, self.kind, self.count, self.size, self.dirs = label, kind, count, size, dirs
        self.src = None   # the local directory, once made
        self.parts = {}   # objects: file name -> its PART-sized pieces, for the ceiling
        self._digests = None

    @property
    def total(self):
        return self.count * self.size

    def describe(self):
        if self.kind == "objects":
            what = "one %d MiB file" if self.count == 1 else "%d files of %%d MiB in one directory" % self.count
            return what % (self.size // MIB)
        unit = "%d KiB" % (self.size // 1024) if self.size % 1024 == 0 else "%d bytes" % self.size
        return "%d files of %s in %d director%s" % (self.count, unit, self.dirs,
                                                   "y" if self.dirs == 1 else "ies")

    def names(self):
        if self.label == "A":
            return ["big.bin"]  # as before C existed
        return ["c%02d.bin" % i for i in range(self.count)]

    def digests(self):
        """Relative path -> (bytes, the ETag a store gives it, its MD5, the
        (bytes, MD5) of each part of s3cmd's multipart upload, the MD5s of
        its 50 MiB parts), for the sink store; read once. Objects above one
        part get the ETag of a multipart upload in 50 MiB parts."""
        if self._digests is None:
            self._digests = {}
            block = 5 * MIB  # divides both part sizes
            for d, _, fs in os.walk(self.src):
                for name in fs:
                    path = os.path.join(d, name)
                    whole, parts, chunks = hashlib.md5(), [], []
                    with open(path, "rb") as f:
                        while True:
                            data = f.read(block)
                            if not data:
                                break
                            whole.update(data)
                            for size, out in ((PART, parts), (S3CMD_PART, chunks)):
                                if not out or out[-1][0] == size:
                                    out.append([0, hashlib.md5()])
                                out[-1][0] += len(data)
                                out[-1][1].update(data)
                    size = os.path.getsize(path)
                    etag = whole.hexdigest() if len(parts) <= 1 else "%s-%d" % (
                        hashlib.md5(b"".join(h.digest() for _, h in parts)).hexdigest(), len(parts))
                    self._digests[os.path.relpath(path, self.src)] = (
                        size, etag, whole.hexdigest(),
                        [(n, h.hexdigest()) for n, h in chunks] if size > S3CMD_PART else [],
                        [h.hexdigest() for _, h in parts])
        return self._digests

    def prepare(self, work, quiet=False):
        """Makes the data once; later calls reuse it."""
        if self.src:
            return
        self.src = os.path.join(work, "data", self.label)
        os.makedirs(self.src)
        if not quiet:
            say("preparing %s: %s" % (self.label, self.describe()))
        if self.kind == "objects":
            for name in self.names():
                pdir = os.path.join(work, "data", self.label + "-parts", name)
                os.makedirs(pdir)
                self.parts[name] = []
                with open(os.path.join(self.src, name), "wb") as f:
                    left = self.size
                    while left:
                        chunk = os.urandom(min(left, PART))
                        f.write(chunk)
                        piece = os.path.join(pdir, "%05d" % len(self.parts[name]))
                        with open(piece, "wb") as p:
                            p.write(chunk)
                        self.parts[name].append(piece)
                        left -= len(chunk)
            return
        dw, fw = max(2, len(str(self.dirs - 1))), max(5, len(str(self.count - 1)))
        step = max(1, self.count // 10)
        for i in range(self.count):
            d = os.path.join(self.src, "d%0*d" % (dw, i % self.dirs))
            if i < self.dirs:
                os.makedirs(d)
            with open(os.path.join(d, "f%0*d" % (fw, i)), "wb") as f:
                f.write(os.urandom(self.size))
            if self.count >= 10000 and (i + 1) % step == 0:
                say("  %d of %d files" % (i + 1, self.count))


    @property
    def tree(self):
        return self.kind == "tree"


def workloads(a):
    """The workloads of the invocation's --workloads, by label."""
    wls = {}
    chosen = a.workloads.split(",")
    unknown = set(chosen) - {"A", "B", "C", "D", "M"}
    if unknown:
        raise SystemExit("unknown workloads: %s" % ",".join(sorted(unknown)))
    if "A" in chosen:
        wls["A"] = Workload("A", "objects", 1, a.big_mib * MIB)
    if "B" in chosen:
        wls["B"] = Workload("B", "tree", a.files, 4096, 50)
    if "C" in chosen:
        wls["C"] = Workload("C", "objects", a.c_count, a.c_mib * MIB)
    if "D" in chosen:
        if a.files_small:
            # The same number of files per directory as the large tree.
            dirs = max(1, round(a.d_dirs * a.files_small / a.files_large))
            wls["Ds"] = Workload("Ds", "tree", a.files_small, 100, dirs)
        wls["D"] = Workload("D", "tree", a.files_large, 100, a.d_dirs)
    if "M" in chosen:
        # D's files at ten times the count (in ten times the directories by
        # default): read beside D, whether memory and the time per object
        # stay flat as a tree grows.
        wls["M"] = Workload("M", "tree", a.m_files, 100, a.m_dirs)
    return wls


def tls_probe(work):
    """The file the HTTPS check uploads: a workload of its own (T), so that
    the sink store knows it as it knows the others."""
    wl = Workload("T", "tree", 1, 100)
    wl.prepare(work, quiet=True)
    return wl


def check_up(store, wl, prefix):
    wrong = store.check(prefix, wl)
    if wrong:
        raise RuntimeError(wrong)


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(MIB), fb.read(MIB)
            if x != y:
                return False
            if not x:
                return True


def check_down(wl, dest, pieces=False):
    """Every file where it belongs, byte for byte the source's. pieces: the
    ceiling wrote each range of a big object to a file of its own."""
    n = size = 0
    for d, _, fs in os.walk(dest):
        n += len(fs)
        size += sum(os.path.getsize(os.path.join(d, f)) for f in fs)
    pieces = pieces and wl.kind == "objects"
    if size != wl.total or (n != wl.count and not pieces):
        raise RuntimeError("downloaded %d files of %d bytes, expected %d of %d"
                           % (n, size, wl.count, wl.total))
    if pieces:
        pairs = [(os.path.join(dest, "%s.%05d" % (name, i)), piece)
                 for name, ps in wl.parts.items() for i, piece in enumerate(ps)]
    else:
        pairs = [(os.path.join(dest, os.path.relpath(os.path.join(d, f), wl.src)), os.path.join(d, f))
                 for d, _, fs in os.walk(wl.src) for f in fs]
    # Many at once: a tree of a million files, once out of the page cache,
    # is read at the disk's pace one small file after another.
    with concurrent.futures.ThreadPoolExecutor(CHECKERS) as ex:
        same = ex.map(lambda pair: os.path.isfile(pair[0]) and same_bytes(*pair), pairs, chunksize=256)
        for (got, want), ok in zip(pairs, same):
            if not ok:
                raise RuntimeError("%s is not the source's %s" % (got, os.path.relpath(want, wl.src)))
