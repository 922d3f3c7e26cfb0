#!/usr/bin/python3
# A peer that poll_bench sets beside the program: the same ticker request
# once a second on one requests.Session (Debian's python3-requests), the
# answer searched for "last". Runs until it is ended.
#
#   poll_peer.py URL
import sys
import time

import requests

session = requests.Session()  # its User-Agent, python-requests/..., tells it apart
url = sys.argv[1]
found = 0
due = time.monotonic()
while True:
    try:
        if "last" in session.get(url, timeout=30).text:
            found += 1
    except requests.RequestException as error:
        print(error, file=sys.stderr)
    due += 1
    time.sleep(max(0.0, due - time.monotonic()))
