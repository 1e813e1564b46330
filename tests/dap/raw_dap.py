"""Small helpers for the DAP tests that speak the protocol over raw sockets:
framing, reading messages back, and waiting with a deadline."""

import json
import re
import sys
import time

DEADLINE = 30.0


def fail(text):
    print("FAILED: " + text)
    sys.exit(1)


def wait_for(condition, what):
    """Polls condition until it gives a true value, which is returned."""
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.05)
    fail("timed out waiting for " + what)


def frame(seq, command, arguments):
    body = json.dumps({"seq": seq, "type": "request", "command": command, "arguments": arguments}).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body


def messages(data):
    """The JSON messages in a received text."""
    return [json.loads(body) for body in re.findall(r"\r\n\r\n(\{.*?\})(?=Content-Length|$)", data, re.S)]
