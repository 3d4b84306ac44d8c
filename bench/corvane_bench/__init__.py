"""bench/run as a package: the stores (s3rver.py, sink.py, network.py for
the link and the certificates), the data (workloads.py), the tools and the
commands that drive them (tools.py, build.py for what has to be built or
installed first), the measuring (measure.py), the targets as data
(targets.py), the tables (report.py) and the command line (cli.py)."""
