#!/usr/bin/python3
"""Signs requests with botocore's S3 SigV4 signer, as an independent check.

Reads a JSON list of {"method", "url", "headers": [[name, value], ...],
"body", "region", "access_key", "secret_key", "token", "time"} from standard
input ("time" as "YYYYmmddTHHMMSSZ") and prints one Authorization header
value per line.
"""
import datetime
import json
import sys
from unittest import mock

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials


def sign(case):
    creds = Credentials(case["access_key"], case["secret_key"], case.get("token") or None)
    req = AWSRequest(method=case["method"], url=case["url"], data=case["body"].encode("utf-8"))
    for name, value in case["headers"]:
        req.headers[name] = value
    when = datetime.datetime.strptime(case["time"], "%Y%m%dT%H%M%SZ")
    with mock.patch("botocore.auth.datetime") as dt:
        dt.datetime.utcnow.return_value = when
        S3SigV4Auth(creds, "s3", case["region"]).add_auth(req)
    return req.headers["Authorization"]


def main():
    for case in json.load(sys.stdin):
        print(sign(case))


if __name__ == "__main__":
    main()
