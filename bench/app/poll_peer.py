#!/usr/bin/python3
# A peer that poll_bench sets beside the program: the same ticker request
# once a second on one requests.Session (Debian's python3-requests), the
# answer searched for "last". Runs until it is ended.
#
#   poll_peer.py URL [--steered]
#
# --steered  each request waits for a line on standard input that gives its
#            time, CLOCK_MONOTONIC in nanoseconds (time.monotonic_ns), and
#            goes at that time; ends when the input does.
import sys
import time

import requests

session = requests.Session()  # its User-Agent, python-requests/..., tells it apart
url = sys.argv[1]
steered = sys.argv[2:] == ["--steered"]
found = 0
due = time.monotonic()
while True:
    if steered:
        line = sys.stdin.readline()
        if not line:
            break
        time.sleep(max(0, int(line) - time.monotonic_ns()) / 1e9)
    try:
        if "last" in session.get(url, timeout=30).text:
            found += 1
    except requests.RequestException as error:
        print(error, file=sys.stderr)
    if steered:
        continue
    due += 1
    time.sleep(max(0.0, due - time.monotonic()))
