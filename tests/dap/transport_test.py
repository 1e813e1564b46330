#!/usr/bin/env python3
"""vantor_run's debugger transports from outside: the Unix socket (mode
0600, a probe does not end the run, a client is served without a secret, the
socket goes at the end) and the refusals that end the run at once with exit
code 1 (a taken port, a socket folder others can change, a file in the way).

    transport_test.py PATH_TO_VANTOR_RUN"""

import os
import shutil
import socket
import stat
import subprocess
import sys
import tempfile

from raw_dap import fail, frame, wait_for









def refused(vantor_run, arguments, expected):
    result = subprocess.run([vantor_run] + arguments, stdin=subprocess.DEVNULL, capture_output=True,
                            timeout=60)
    err = result.stderr.decode()
    if result.returncode != 1 or expected not in err:
        fail("%s: exit %d, stderr %r; expected 1 and %r" % (arguments, result.returncode, err, expected))


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    vantor_run = os.path.abspath(sys.argv[1])
    work = tempfile.mkdtemp(prefix="corvel_transport_")
    try:
        path = os.path.join(work, "run", "dap.sock")
        server = subprocess.Popen([vantor_run, "--dap-socket", path], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            wait_for(lambda: os.path.exists(path), "the socket")
            mode = os.stat(path).st_mode
            if not stat.S_ISSOCK(mode) or stat.S_IMODE(mode) != 0o600:
                fail("the socket's mode is %o" % mode)
            if stat.S_IMODE(os.stat(os.path.dirname(path)).st_mode) != 0o700:
                fail("the folder made for the socket is not private")
            probe = socket.socket(socket.AF_UNIX)
            probe.connect(path)
            probe.close()
            client = socket.socket(socket.AF_UNIX)
            client.connect(path)
            client.sendall(frame(1, "initialize", {}) + frame(2, "launch", {"stopOnEntry": True}) +
                           frame(3, "disconnect", {}))
            client.settimeout(0.2)
            received = b""

            def ended():
                nonlocal received
                try:
                    received += client.recv(65536)
                except socket.timeout:
                    pass
                return server.poll() is not None
            wait_for(ended, "vantor_run to end after the disconnect")
            if server.returncode != 0:
                fail("vantor_run ended with %d: %s" % (server.returncode, server.stderr.read().decode()))
            for command in (b'"command":"initialize"', b'"command":"launch"', b'"command":"disconnect"'):
                if command not in received or b'"success":false' in received:
                    fail("not served through the socket: %r" % received[:600])
            if os.path.lexists(path):
                fail("the socket was left behind")
        finally:
            if server.poll() is None:
                server.kill()
            server.wait()

        # Refusals.
        holder = socket.socket()
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        refused(vantor_run, ["--dap-port", str(holder.getsockname()[1])], "another program")
        holder.close()
        shared = os.path.join(work, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        refused(vantor_run, ["--dap-socket", os.path.join(shared, "dap.sock")], "can be changed by other users")
        notes = os.path.join(work, "notes.txt")
        with open(notes, "w") as out:
            out.write("mine")
        refused(vantor_run, ["--dap-socket", notes], "not a socket")
        if open(notes).read() != "mine":
            fail("the file in the socket's way was changed")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
