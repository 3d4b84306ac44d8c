"""scripts/check-include-circles on small source trees of the test's own: the
circles it must find (a header and its source as one unit, includes resolved
as the compiler does), the ones it must not, and its allow-list.

It checks no part of the program, so the Windows run leaves it to the Linux
one.
"""
import os
import subprocess

import pytest

from conftest import SOURCE_DIR, WINDOWS

pytestmark = pytest.mark.skipif(WINDOWS, reason="checks the sources, not the program")

CHECK = os.path.join(SOURCE_DIR, "scripts", "check-include-circles")


def tree(root, files):
    """Writes `files` ({path under src/: text}) and returns the src/ path."""
    src = root / "src"
    for rel, text in files.items():
        path = src / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text)
    return src


def check(src, allowed=None):
    allow = src.parent / "allowed"
    allow.write_text(allowed or "")
    return subprocess.run(["/usr/bin/python3", CHECK, "--src", str(src), "--allow", str(allow)],
                          capture_output=True, text=True, timeout=60)


# The shapes the check is about, each with the circle it must print (or none).
CASES = [
    pytest.param({"a/x.h": '#include "a/y.h"\n', "a/y.h": "", "a/y.cpp": '#include "a/x.h"\n'},
                 ["include circle: a/x -> a/y -> a/x"], id="header-and-source-are-one-unit"),
    pytest.param({"a/x.h": "", "a/x.cpp": '#include "a/y.h"\n',
                  "a/y.h": '#include "b/z.h"\n', "b/z.h": "", "b/z.cpp": '  #  include "a/x.h"\n'},
                 ["include circle: a/x -> a/y -> b/z -> a/x"], id="three-units-across-folders"),
    pytest.param({"a/x.h": '#include "y.h"\n', "a/y.h": '#include "x.h"\n'},
                 ["include circle: a/x -> a/y -> a/x"], id="resolved-beside-the-file"),
    pytest.param({"a/x.h": '#ifdef _WIN32\n#include "a/y.h"\n#endif\n', "a/y.h": '#include "a/x.h"\n'},
                 ["include circle: a/x -> a/y -> a/x"], id="under-a-condition"),
    pytest.param({"a/x.h": '#include "a/y.h"\n', "a/y.h": "", "a/y_posix.cpp": '#include "a/x.h"\n'},
                 [], id="a-host-implementation-sits-above-its-interface"),
    pytest.param({"a/x.h": '// #include "a/y.h"\n#include <a/y.h>\n#include "gtest.h"\n',
                  "a/y.h": '#include "a/x.h"\n'},
                 [], id="comments-angle-brackets-and-outside-files-are-no-edges"),
    pytest.param({"a/x.h": "", "a/x.cpp": '#include "a/x.h"\n#include "a/y.h"\n', "a/y.h": ""},
                 [], id="one-way"),
]


@pytest.mark.parametrize("files,circles", CASES)
def test_circles_between_units(tmp_path, files, circles):
    result = check(tree(tmp_path, files))
    printed = [line for line in result.stdout.splitlines() if "circle:" in line]
    assert printed == circles, result.stdout
    assert result.returncode == (1 if circles else 0), result.stdout + result.stderr


def test_every_line_of_a_circle_names_its_include(tmp_path):
    src = tree(tmp_path, {"a/x.h": "", "a/x.cpp": '\n#include "a/y.h"\n', "a/y.h": '#include "a/x.h"\n'})
    assert check(src).stdout.splitlines() == [
        "include circle: a/x -> a/y -> a/x",
        '  src/a/x.cpp:2 includes "a/y.h"',
        '  src/a/y.h:1 includes "a/x.h"',
    ]


def test_the_allow_list_passes_its_circles_alone(tmp_path):
    files = {"s/m.h": "", "s/m.cpp": '#include "s/l.h"\n', "s/l.h": "", "s/l.cpp": '#include "s/m.h"\n'}
    allowed = "# being taken apart\ns/l s/m  # in any order\n"
    src = tree(tmp_path, files)
    passed = check(src, allowed)
    assert passed.returncode == 0, passed.stdout + passed.stderr
    assert "allowed include circle: s/l -> s/m -> s/l" in passed.stdout

    # Any other circle still fails, and so does the allowed one once it grows.
    other = dict(files, **{"t/a.h": '#include "t/b.h"\n', "t/b.h": '#include "t/a.h"\n'})
    assert check(tree(tmp_path / "other", other), allowed).returncode == 1
    grown = dict(files, **{"s/l.h": '#include "s/k.h"\n', "s/k.h": '#include "s/m.h"\n'})
    result = check(tree(tmp_path / "grown", grown), allowed)
    assert result.returncode == 1
    assert "include circle: s/k -> s/m -> s/l -> s/k" in result.stdout

    # An entry whose circle is gone is named, so that the list can be emptied.
    gone = check(tree(tmp_path / "gone", {"s/m.h": "", "s/l.h": ""}), allowed)
    assert gone.returncode == 0
    assert "no longer a circle" in gone.stdout and "s/l s/m" in gone.stdout
