"""The check of a download against its source: every file where it belongs,
byte for byte. A bench that let a wrong download pass would measure a
tool doing less than the others."""
import os
import shutil
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

from corvane_bench.workloads import Workload, check_down  # noqa: E402


def one_byte_changed(dest):
    with open(os.path.join(dest, "d03", "f00013"), "r+b") as f:
        f.seek(99)
        last = f.read(1)
        f.seek(99)
        f.write(b"\0" if last != b"\0" else b"\1")


def moved(dest):
    os.rename(os.path.join(dest, "d03", "f00013"), os.path.join(dest, "d04", "f00013"))


def swapped(dest):
    a, b = os.path.join(dest, "d03", "f00013"), os.path.join(dest, "d03", "f00023")
    os.rename(a, a + ".x")
    os.rename(b, a)
    os.rename(a + ".x", b)


def cut(dest):
    os.truncate(os.path.join(dest, "d03", "f00013"), 50)


def missing(dest):
    os.unlink(os.path.join(dest, "d03", "f00013"))


@pytest.mark.parametrize("spoil, says", [
    (one_byte_changed, "is not the source's d03/f00013"),
    (moved, "is not the source's d03/f00013"),
    (swapped, "is not the source's d03/f000"),
    (cut, "downloaded 300 files of 29950 bytes"),
    (missing, "downloaded 299 files of 29900 bytes"),
])
def test_a_wrong_download_fails(tmp_path, spoil, says):
    wl = Workload("D", "tree", 300, 100, 10)
    wl.prepare(str(tmp_path), quiet=True)
    dest = str(tmp_path / "dest")
    shutil.copytree(wl.src, dest)
    check_down(wl, dest)  # the source's own copy passes
    spoil(dest)
    with pytest.raises(RuntimeError, match=says):
        check_down(wl, dest)
