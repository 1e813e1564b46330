#!/usr/bin/env python3
"""Another local user against `vantor_run --dap-port`: run as root, the
emulator could read any file for a client; a client running as uid 65534
without the run's secret must get nothing but one refusal. The user who
started the run, with the secret from its file, is served.

    second_user_test.py PATH_TO_VANTOR_RUN

Exits 77 (skipped) when not run as root or without setpriv."""

import base64
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

from raw_dap import fail, frame, messages, wait_for

MARKER = b"only root may read this"

# The other user's client: reports what it could read and what the server said.
CLIENT = r"""
import json, socket, sys, time
port, secret_file, program = int(sys.argv[1]), sys.argv[2], sys.argv[3]
report = {}
try:
    open(secret_file).read()
    report["secret_file"] = "read"
except OSError as error:
    report["secret_file"] = type(error).__name__
def frame(seq, command, arguments):
    body = json.dumps({"seq": seq, "type": "request", "command": command, "arguments": arguments}).encode()
    return b"Content-Length: %d\r\n\r\n" % len(body) + body
for attempt, arguments in (("none", {"program": program, "stopOnEntry": True}),
                           ("wrong", {"program": program, "stopOnEntry": True, "secret": "0" * 64})):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(frame(1, "initialize", {"adapterID": "x"}) + frame(2, "launch", arguments) +
              frame(3, "readMemory", {"memoryReference": "0x0000", "count": 64}))
    s.settimeout(0.2)
    data, closed, end = b"", False, time.monotonic() + 30
    while time.monotonic() < end:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            continue
        if not chunk:
            closed = True
            break
        data += chunk
    s.close()
    report[attempt] = {"data": data.decode("utf-8", "replace"), "closed": closed}
print(json.dumps(report))
"""


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    if os.geteuid() != 0:
        print("skipped: needs root, to run the client as another user (uid 65534)")
        return 77
    if shutil.which("setpriv") is None:
        print("skipped: no setpriv to run the client as another user")
        return 77
    vantor_run = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="corvel_second_user_")
    try:
        private = os.path.join(work, "private")
        os.mkdir(private, 0o700)
        program = os.path.join(private, "secret.bin")
        with open(program, "wb") as out:
            out.write(MARKER)
        os.chmod(program, 0o600)
        runtime = os.path.join(work, "runtime")
        os.mkdir(runtime, 0o700)
        os.chmod(work, 0o755)  # the other user may name paths inside, not read them
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        stderr_path = os.path.join(work, "stderr.txt")
        with open(stderr_path, "wb") as stderr:
            server = subprocess.Popen([vantor_run, "--dap-port", "0"], stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL, stderr=stderr, env=env)
        try:
            def announced():
                text = open(stderr_path).read()
                port = re.search(r"127\.0\.0\.1:(\d+)", text)
                secret_file = re.search(r"also in (\S+), which only you", text)
                return port and secret_file and (int(port.group(1)), secret_file.group(1))
            port, secret_file = wait_for(announced, "the port and the secret file on standard error")
            stranger = subprocess.run(
                ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", sys.executable, "-c", CLIENT,
                 str(port), secret_file, program],
                capture_output=True, text=True, cwd="/", timeout=120)
            if stranger.returncode != 0:
                fail("the other user's client failed: " + stranger.stderr)
            report = json.loads(stranger.stdout)
            if report["secret_file"] != "PermissionError":
                fail("the other user could open the secret file: " + report["secret_file"])
            encoded = base64.b64encode(MARKER[:12]).decode()
            for attempt in ("none", "wrong"):
                answers = messages(report[attempt]["data"])
                launches = [m for m in answers if m.get("command") == "launch"]
                reads = [m for m in answers if m.get("command") == "readMemory"]
                if len(launches) != 1 or launches[0]["success"] or "secret" not in launches[0]["message"]:
                    fail(attempt + ": the launch was not refused: " + report[attempt]["data"])
                if reads or encoded in report[attempt]["data"]:
                    fail(attempt + ": memory was read: " + report[attempt]["data"])
                if not report[attempt]["closed"]:
                    fail(attempt + ": the connection stayed open after the refusal")
            if server.poll() is not None:
                fail("the refused clients ended the run (exit %d)" % server.returncode)

            # The user who started the run, with the secret, is served.
            secret = json.load(open(secret_file))["secret"]
            owner = socket.create_connection(("127.0.0.1", port))
            owner.sendall(frame(1, "initialize", {}) +
                          frame(2, "launch", {"program": program, "stopOnEntry": True, "secret": secret}) +
                          frame(3, "readMemory", {"memoryReference": "0x0000", "count": len(MARKER)}))
            received = b""
            owner.settimeout(0.2)
            def read_memory_answered():
                nonlocal received
                try:
                    received += owner.recv(65536)
                except socket.timeout:
                    pass
                return [m for m in messages(received.decode()) if m.get("command") == "readMemory"]
            reads = wait_for(read_memory_answered, "the owner's readMemory")
            if not reads[0]["success"] or base64.b64decode(reads[0]["body"]["data"]) != MARKER:
                fail("the owner with the secret was not served: " + received.decode())
            owner.sendall(frame(4, "disconnect", {}))
            wait_for(lambda: server.poll() is not None, "vantor_run to end after the disconnect")
            if server.returncode != 0:
                fail("vantor_run ended with %d" % server.returncode)
            if os.path.exists(secret_file):
                fail("the secret file was left behind")
        finally:
            if server.poll() is None:
                server.kill()
                server.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok: the other user was refused twice; the owner was served")
    return 0


if __name__ == "__main__":
    sys.exit(main())
