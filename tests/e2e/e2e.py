#!/usr/bin/env python3
"""End-to-end tests of the real vantor_gui under Xvfb.

Each test starts its own X server (and, for sound, its own PulseAudio daemon),
runs the program, drives it with xdotool, reads the window with ImageMagick's
`import` and checks exact window pixels. Everything started is stopped again,
also on failure.

    e2e.py --gui PATH --pasmo PATH --programs DIR --work DIR TEST
"""

import argparse
import array
import contextlib
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

TITLE = "corvel \u2014 Homebrew Z80"
WINDOW_SIZE = (1312, 932)
USAGE = ("Usage: vantor_gui [rom.bin|rom.hex [load_addr_hex]]\n"
         "Options: --dap-port PORT or --dap-socket PATH  serve a debugger; -h, --help  this help\n"
         "  --dap-allow-launch  let a debugger's launch replace the program named here\n"
         "Keys: typed text, Enter, Backspace, Tab, Delete (127), the arrows (ESC [ A-D) and\n"
         "  Ctrl+A-Z (1-26) go to the program; Ctrl+Shift+V or Shift+Insert pastes the clipboard;\n"
         "  F1 reset, F9 turbo, F11 fullscreen, F12 screenshot, Escape quits.\n")

# Generous bounds: the machine may have two loaded cores.
START_TIMEOUT = 60.0
SCREEN_TIMEOUT = 60.0

PALETTE = [
    (0x00, 0x00, 0x00), (0xAA, 0x00, 0x00), (0x00, 0xAA, 0x00), (0xAA, 0x55, 0x00),
    (0x00, 0x00, 0xAA), (0xAA, 0x00, 0xAA), (0x00, 0xAA, 0xAA), (0xAA, 0xAA, 0xAA),
    (0x55, 0x55, 0x55), (0xFF, 0x55, 0x55), (0x55, 0xFF, 0x55), (0xFF, 0xFF, 0x55),
    (0x55, 0x55, 0xFF), (0xFF, 0x55, 0xFF), (0x55, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, BLUE, GREEN, LIGHT_GREY, WHITE = PALETTE[0], PALETTE[4], PALETTE[2], PALETTE[7], PALETTE[15]

# Window layout.
FRAME = (398, 14, 516, 388)
BITMAP = (400, 16, 512, 384)
TERMINAL = (14, 414, 1284, 504)
CELL_W, CELL_H = 16, 20
STATUS_Y = 918
# The status line's speed field (x, y, w, h): the speed shows there whenever the host
# cannot keep up, which a loaded test machine may make happen at any moment. Comparisons
# of the status line leave it out; test_window_speed checks it.
SPEED_FIELD = (1216, 918, 80, 10)


class TestFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise TestFailure(message)


def wait_for(what, condition, timeout=START_TIMEOUT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise TestFailure("timed out waiting for %s" % what)
        time.sleep(0.05)


def log(message):
    print(message, flush=True)


# ---------------------------------------------------------------- images


class Image:
    """An RGB screenshot parsed from a binary PPM."""

    def __init__(self, ppm):
        fields = []
        pos = 0
        while len(fields) < 4:
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos) + 1
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            fields.append(ppm[pos:end])
            pos = end
        pos += 1
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise TestFailure("unexpected screenshot format %r" % fields)
        self.width, self.height = int(fields[1]), int(fields[2])
        self.data = ppm[pos:pos + 3 * self.width * self.height]
        if len(self.data) != 3 * self.width * self.height:
            raise TestFailure("truncated screenshot")
        self.ppm = ppm

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.data[i:i + 3])

    def row(self, x, y, w):
        i = 3 * (y * self.width + x)
        return self.data[i:i + 3 * w]

    def region(self, x, y, w, h):
        return b"".join(self.row(x, y + dy, w) for dy in range(h))

    def colours(self, x, y, w, h):
        found = set()
        for dy in range(h):
            r = self.row(x, y + dy, w)
            for i in range(0, len(r), 3):
                found.add((r[i], r[i + 1], r[i + 2]))
        return found

    def save(self, path):
        with open(path, "wb") as f:
            f.write(self.ppm)


def solid(colour, count):
    return bytes(colour) * count


def cell_box(row, col):
    return (CELL_W * (col + 1), 416 + CELL_H * row, CELL_W, CELL_H)


def cell(img, row, col):
    return img.region(*cell_box(row, col))


def cell_colours(img, row, col):
    return img.colours(*cell_box(row, col))


def is_cursor(img, row, col):
    return cell(img, row, col) == solid(LIGHT_GREY, CELL_W * CELL_H)


def has_ink(img, row, col, background=BLACK):
    return cell(img, row, col) != solid(background, CELL_W * CELL_H)


def describe_cell(img, row, col):
    return "cell (row %d, col %d) colours %s" % (row, col, sorted(cell_colours(img, row, col)))


# ---------------------------------------------------------------- processes


def require_tool(name):
    path = shutil.which(name)
    if not path:
        raise TestFailure("required tool %r not found on PATH" % name)
    return path


class Session:
    """Owns the temporary directory and every process a test starts."""

    def __init__(self, args, name):
        self.args = args
        self.name = name
        os.makedirs(args.work, exist_ok=True)
        self.dir = tempfile.mkdtemp(prefix=name + "-", dir=args.work)
        self.procs = []
        self.display = None
        self.gui = None
        self.pulse_env = {}
        self.shots = 0

    # -- lifetime

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc, tb):
        for proc, _ in reversed(self.procs):
            self._stop(proc)
        for _, handle in self.procs:
            if handle:
                handle.close()
        if exc_type is None:
            shutil.rmtree(self.dir, ignore_errors=True)
        else:
            log("artefacts kept in %s" % self.dir)
        return False

    @staticmethod
    def _stop(proc):
        if proc.poll() is not None:
            return
        try:
            os.killpg(proc.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()

    def spawn(self, argv, log_name, env=None, stdout_name=None, **kwargs):
        """Starts a process in its own process group; stderr (and stdout unless
        stdout_name names another file) go to log_name in the test directory."""
        handle = open(os.path.join(self.dir, log_name), "wb")
        out = open(os.path.join(self.dir, stdout_name), "wb") if stdout_name else handle
        try:
            proc = subprocess.Popen(argv, env=env, start_new_session=True, stdin=subprocess.DEVNULL,
                                    stdout=out, stderr=handle, **kwargs)
        finally:
            if out is not handle:
                out.close()
        self.procs.append((proc, handle))
        return proc

    def base_env(self):
        env = dict(os.environ)
        for var in ("DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER", "XAUTHORITY"):
            env.pop(var, None)
        runtime = os.path.join(self.dir, "run")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env["XDG_RUNTIME_DIR"] = runtime
        return env

    def x_env(self):
        env = self.base_env()
        env["DISPLAY"] = ":%d" % self.display
        env.update(self.pulse_env)
        return env

    # -- X server

    def start_xvfb(self, screen="1400x1000"):
        xvfb = require_tool("Xvfb")
        read_fd, write_fd = os.pipe()
        self.spawn([xvfb, "-displayfd", str(write_fd), "-screen", "0", screen + "x24",
                    "-nolisten", "tcp", "-noreset"], "xvfb.log",
                   env=self.base_env(), pass_fds=(write_fd,))
        os.close(write_fd)
        text = b""
        deadline = time.monotonic() + START_TIMEOUT
        with os.fdopen(read_fd, "rb", buffering=0) as pipe:
            while not text.endswith(b"\n"):
                if time.monotonic() > deadline:
                    raise TestFailure("Xvfb did not report its display")
                chunk = pipe.read(16)
                if not chunk:
                    break
                text += chunk
        if not text.strip().isdigit():
            raise TestFailure("Xvfb failed to start: %r" % text)
        self.display = int(text)
        log("Xvfb on :%d" % self.display)

    def xdotool(self, *argv, check_rc=True, timeout=30):
        result = subprocess.run([require_tool("xdotool")] + list(argv), env=self.x_env(),
                                capture_output=True, text=True, timeout=timeout)
        if check_rc and result.returncode != 0:
            raise TestFailure("xdotool %s failed: %s" % (" ".join(argv), result.stderr.strip()))
        return result

    # -- PulseAudio

    def start_pulse(self):
        """A private PulseAudio daemon whose default sink is a null sink at 22050 Hz mono."""
        pulseaudio = require_tool("pulseaudio")
        require_tool("parec")
        pactl = require_tool("pactl")
        home = os.path.join(self.dir, "home")
        os.makedirs(home, exist_ok=True)
        sock = os.path.join(self.dir, "pulse.sock")
        config = os.path.join(self.dir, "capture.pa")
        with open(config, "w") as f:
            f.write("load-module module-native-protocol-unix auth-anonymous=1 socket=%s\n" % sock)
            f.write("load-module module-null-sink sink_name=capture rate=22050 channels=1 format=s16le\n")
            f.write("set-default-sink capture\n")
        env = self.base_env()
        env["HOME"] = home
        # Extra client buffering against underruns on a loaded machine.
        self.pulse_env = {"PULSE_SERVER": "unix:" + sock, "HOME": home, "PULSE_LATENCY_MSEC": "200"}
        self.spawn([pulseaudio, "-n", "-F", config, "--daemonize=no", "--exit-idle-time=-1",
                    "--use-pid-file=no", "--log-target=stderr"], "pulseaudio.log", env=env)
        env.update(self.pulse_env)
        deadline = time.monotonic() + START_TIMEOUT
        while True:
            if os.path.exists(sock):
                info = subprocess.run([pactl, "list", "short", "sinks"], env=env,
                                      capture_output=True, text=True, timeout=30)
                if info.returncode == 0 and "capture" in info.stdout:
                    break
            if time.monotonic() > deadline:
                raise TestFailure("private PulseAudio daemon did not come up")
            time.sleep(0.2)
        return env

    # -- the program

    def start_gui(self, *argv, size=WINDOW_SIZE):
        env = self.x_env()
        self.gui_out = os.path.join(self.dir, "gui.stdout")
        self.gui_err = os.path.join(self.dir, "gui.stderr")
        self.gui = self.spawn([self.args.gui] + list(argv), "gui.stderr", env=env,
                              stdout_name="gui.stdout", cwd=self.dir)
        self.window = self.find_window(size)
        return self.window

    def gui_output(self):
        with open(self.gui_out, "rb") as out, open(self.gui_err, "rb") as err:
            return out.read().decode(errors="replace"), err.read().decode(errors="replace")

    def top_windows(self):
        """(id, title) of every top-level window, titles as xwininfo decodes them."""
        result = subprocess.run([require_tool("xwininfo"), "-root", "-children"], env=self.x_env(),
                                capture_output=True, timeout=30)
        found = []
        for line in result.stdout.decode("utf-8", errors="replace").splitlines():
            match = re.match(r'\s*(0x[0-9a-f]+) "(.*)": \(', line)
            if match:
                found.append((match.group(1), match.group(2)))
        return found

    def find_window(self, size=WINDOW_SIZE):
        # xdotool's search cannot match the em dash of the title, so xwininfo lists the windows.
        deadline = time.monotonic() + START_TIMEOUT
        while time.monotonic() < deadline:
            if self.gui.poll() is not None:
                out, err = self.gui_output()
                raise TestFailure("vantor_gui exited with %s before its window appeared\n%s%s"
                                  % (self.gui.returncode, out, err))
            for wid, name in self.top_windows():
                if name == TITLE and self.window_size(wid) == size:
                    return wid
            time.sleep(0.25)
        raise TestFailure("no window titled %r of size %dx%d appeared; windows: %s"
                          % ((TITLE,) + size + (self.top_windows(),)))

    def window_size(self, wid):
        return self.window_geometry(wid)[2:]

    def window_geometry(self, wid):
        """(x, y, width, height), the position on the screen."""
        result = subprocess.run([require_tool("xwininfo"), "-id", wid], env=self.x_env(),
                                capture_output=True, text=True, timeout=30)
        fields = {}
        for line in result.stdout.splitlines():
            name, _, value = line.strip().partition(":")
            if name in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
                fields[name] = int(value)
        return tuple(fields.get(name) for name in ("Absolute upper-left X", "Absolute upper-left Y",
                                                   "Width", "Height"))

    def wait_exit(self, timeout=START_TIMEOUT):
        try:
            return self.gui.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise TestFailure("vantor_gui did not exit within %.0f s" % timeout)

    # -- screen

    def screenshot(self, size=WINDOW_SIZE):
        result = subprocess.run([require_tool("import"), "-silent", "-window", self.window, "-depth", "8", "ppm:-"],
                                env=self.x_env(), capture_output=True, timeout=60)
        if result.returncode != 0:
            raise TestFailure("import failed: %s" % result.stderr.decode(errors="replace"))
        img = Image(result.stdout)
        check((img.width, img.height) == size,
              "screenshot is %dx%d, expected %dx%d" % ((img.width, img.height) + size))
        return img

    def keep(self, img, label):
        self.shots += 1
        path = os.path.join(self.dir, "%02d-%s.ppm" % (self.shots, label))
        img.save(path)
        return path

    def wait_screen(self, what, problem, timeout=SCREEN_TIMEOUT, size=WINDOW_SIZE, interval=0.15):
        """Screenshots until problem(img) returns None, one every interval seconds; returns
        that screenshot."""
        deadline = time.monotonic() + timeout
        last = None
        while True:
            if self.gui is not None and self.gui.poll() is not None:
                raise TestFailure("vantor_gui exited with %s while waiting for %s"
                                  % (self.gui.returncode, what))
            img = self.screenshot(size)
            last = problem(img)
            if last is None:
                return img
            if time.monotonic() > deadline:
                path = self.keep(img, "timeout")
                raise TestFailure("waiting for %s: %s (screenshot %s)" % (what, last, path))
            time.sleep(interval)

    def focus(self):
        self.xdotool("mousemove", "--window", self.window, "600", "300")
        self.xdotool("windowfocus", self.window, check_rc=False)

    def press(self, key):
        # Held for 300 ms: a press and release inside one input poll would go unseen,
        # and a loaded machine may poll only every few tens of milliseconds.
        self.xdotool("keydown", key, "sleep", "0.3", "keyup", key)
        time.sleep(0.1)

    def type_text(self, text):
        self.xdotool("type", "--delay", "100", text)
        time.sleep(0.1)


def assemble(args, session, name, hex_output=False):
    source = os.path.join(args.programs, name + ".asm")
    out = os.path.join(session.dir, name + (".hex" if hex_output else ".bin"))
    result = subprocess.run([args.pasmo, "--hex" if hex_output else "--bin", source, out],
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0 and os.path.exists(out),
          "pasmo failed on %s: %s%s" % (source, result.stdout, result.stderr))
    return out


class XConnection:
    """A minimal X11 protocol client: just what a window manager does to a window."""

    def __init__(self, display):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(30)
        self.sock.connect("/tmp/.X11-unix/X%d" % display)
        self.sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        head = self.recv(8)
        check(head[0] == 1, "X connection refused")
        setup = self.recv(struct.unpack("<H", head[6:8])[0] * 4)
        # The first resource id of this connection's own: no window has it until it makes one.
        self.unused_id = struct.unpack("<I", setup[4:8])[0] | 1
        vendor_length, formats = struct.unpack("<H", setup[16:18])[0], setup[21]
        screens = 32 + (vendor_length + 3) // 4 * 4 + 8 * formats
        self.root = struct.unpack("<I", setup[screens:screens + 4])[0]

    def close(self):
        self.sock.close()

    def recv(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise TestFailure("X server closed the connection")
            data += chunk
        return data

    def reply(self, what):
        head = self.recv(32)
        check(head[0] == 1, "%s: X error %d" % (what, head[1]))
        return head + self.recv(struct.unpack("<I", head[4:8])[0] * 4)

    def intern(self, name):
        raw = name.encode()
        pad = (4 - len(raw) % 4) % 4
        self.sock.sendall(struct.pack("<BBHHxx", 16, 0, 2 + (len(raw) + pad) // 4, len(raw))
                          + raw + b"\0" * pad)
        return struct.unpack("<I", self.reply("InternAtom " + name)[8:12])[0]

    def get_property(self, window, name):
        """(type atom, bytes) of an 8-bit property; type 0 when it is absent."""
        self.sock.sendall(struct.pack("<BBHIIIII", 20, 0, 6, window, self.intern(name), 0, 0, 4096))
        r = self.reply("GetProperty " + name)
        prop_type, length = struct.unpack("<I", r[8:12])[0], struct.unpack("<I", r[16:20])[0]
        return prop_type, r[32:32 + length]

    def set_property(self, window, name, type_name, values):
        """A property of 32-bit items (windows, atoms), as a window manager sets them."""
        prop, kind = self.intern(name), self.intern(type_name)
        self.sock.sendall(struct.pack("<BBHIIIBxxxI", 18, 0, 6 + len(values), window, prop, kind, 32, len(values))
                          + struct.pack("<%dI" % len(values), *values))
        # GetInputFocus as a round trip: an error would arrive before its answer.
        self.sock.sendall(struct.pack("<BxH", 43, 1))
        self.reply("ChangeProperty " + name)

    def send_close_request(self, window):
        """WM_DELETE_WINDOW, as a window manager's close button sends it."""
        protocols, delete = self.intern("WM_PROTOCOLS"), self.intern("WM_DELETE_WINDOW")
        event = struct.pack("<BBHII5I", 33, 32, 0, window, protocols, delete, 0, 0, 0, 0)
        self.sock.sendall(struct.pack("<BBHII", 25, 0, 11, window, 0) + event)
        # GetInputFocus as a round trip: the event has been delivered once it answers.
        self.sock.sendall(struct.pack("<BxH", 43, 1))
        self.reply("SendEvent WM_DELETE_WINDOW")


# ---------------------------------------------------------------- shared checks

GREETING = ["corvel online", "Press keys or load a ROM."]


def ink_problem(img, row, text, fg=LIGHT_GREY, bg=BLACK, cursor=None):
    """None when the row's cells hold glyphs exactly where text has non-spaces."""
    for col in range(80):
        if cursor == (row, col) and is_cursor(img, row, col):
            continue
        expect_ink = col < len(text) and text[col] != " "
        colours = cell_colours(img, row, col)
        if expect_ink:
            if colours != {fg, bg}:
                return "%s, expected a glyph in %s on %s" % (describe_cell(img, row, col), fg, bg)
        elif colours != {bg}:
            return "%s, expected an empty cell" % describe_cell(img, row, col)
    return None


def blank_rows_problem(img, rows, cursor=None):
    for row in rows:
        for col in range(80):
            if cursor == (row, col) and is_cursor(img, row, col):
                continue
            if has_ink(img, row, col):
                return "%s, expected blank" % describe_cell(img, row, col)
    return None


def cursor_problem(img, row, col):
    """None when no cell but (row, col) shows the cursor block."""
    for r in range(25):
        for c in range(80):
            if (r, c) != (row, col) and is_cursor(img, r, c):
                return "cursor block at (%d, %d), expected at (%d, %d)" % (r, c, row, col)
    return None


def blank(data, width, box):
    """Zeroes the box (x, y, w, h) in data, an image's bytes of the given width."""
    x, y, w, h = box
    for dy in range(h):
        i = 3 * ((y + dy) * width + x)
        data[i:i + 3 * w] = bytes(3 * w)


def mask_cell(img, row, col, running=False):
    """The screenshot's bytes with one cell and the speed field blanked, to compare frames
    around the cursor. A running program's status line changes every frame, so it is
    blanked too."""
    data = bytearray(img.data)
    blank(data, img.width, cell_box(row, col))
    blank(data, img.width, SPEED_FIELD)
    if running:
        start = 3 * STATUS_Y * img.width
        data[start:] = bytes(len(data) - start)
    return bytes(data)


def status_line(img):
    """The status line's pixels without the speed field."""
    data = bytearray(img.region(0, STATUS_Y, img.width, 10))
    blank(data, img.width, (SPEED_FIELD[0], 0) + SPEED_FIELD[2:])
    return bytes(data)


def speed_ink(img):
    """The x of every column of the speed field with text in it."""
    x, y, w, h = SPEED_FIELD
    return sorted({x + dx for dy in range(h) for dx in range(w) if img.pixel(x + dx, y + dy) == LIGHT_GREY})


def observe_cursor(session, row, col, running=False, timeout=15.0):
    """The cursor must blink at (row, col): seen shown and hidden, the rest unchanged.

    Returns a screenshot with the cursor hidden."""
    deadline = time.monotonic() + timeout
    reference = None
    shown = hidden = None
    while shown is None or hidden is None:
        check(time.monotonic() < deadline,
              "cursor at (%d, %d): shown %s, hidden %s within %.0f s"
              % (row, col, shown is not None, hidden is not None, timeout))
        img = session.screenshot()
        problem = cursor_problem(img, row, col)
        check(problem is None, problem)
        masked = mask_cell(img, row, col, running)
        if reference is None:
            reference = masked
        elif masked != reference:
            raise TestFailure("the screen changed outside the cursor cell (%s)"
                              % session.keep(img, "changed"))
        if is_cursor(img, row, col):
            shown = img
        else:
            hidden = img
        time.sleep(0.13)
    return hidden


# ---------------------------------------------------------------- tests


def test_window_escape(args):
    with Session(args, "window_escape") as s:
        s.start_xvfb()
        wid = s.start_gui()
        check(s.window_size(wid) == WINDOW_SIZE, "window size %s" % (s.window_size(wid),))
        s.wait_screen("the boot program to finish", lambda img: None if img.pixel(2, 2) == BLUE
                      else "border %s" % (img.pixel(2, 2),))
        # Window managers show _NET_WM_NAME (UTF-8); the legacy WM_NAME is Latin-1 text,
        # so the em dash is only shown right through _NET_WM_NAME.
        x = XConnection(s.display)
        try:
            prop_type, value = x.get_property(int(wid, 0), "_NET_WM_NAME")
            utf8 = x.intern("UTF8_STRING")
        finally:
            x.close()
        check(prop_type == utf8 and value == TITLE.encode(),
              "_NET_WM_NAME should be the UTF-8 title %r, got type %d value %r"
              % (TITLE, prop_type, value))
        s.focus()
        s.press("Escape")
        rc = s.wait_exit()
        check(rc == 0, "exit code %s after Escape, expected 0" % rc)
        check(all(name != TITLE for _, name in s.top_windows()), "window still present after exit")
        # No sound server runs here; without a sound card either, one line says so, instead
        # of the sound library's complaints.
        out, err = s.gui_output()
        if os.path.exists("/dev/snd"):
            log("a sound card is present: the no-sound-device line is not checked")
        else:
            check(err == "vantor_gui: no sound device: the machine runs silent\n",
                  "standard error without a sound device: %r" % err)
            check("AUDIO" not in out, "the sound library's failure on standard output: %r" % out)


def test_window_close(args):
    with Session(args, "window_close") as s:
        s.start_xvfb()
        wid = s.start_gui()
        s.wait_screen("a drawn frame", lambda img: None if img.pixel(398, 14) == BLACK
                      else "bitmap frame not drawn yet")
        x = XConnection(s.display)
        try:
            x.send_close_request(int(wid, 0))
        finally:
            x.close()
        rc = s.wait_exit()
        check(rc == 0, "exit code %s after a close request, expected 0" % rc)
        out, err = s.gui_output()
        check("Error" not in err, "unexpected error output: %r" % err)


def run_cli(args, argv, cwd, env=None):
    env = dict(os.environ if env is None else env)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    result = subprocess.run([args.gui] + argv, cwd=cwd, env=env, capture_output=True,
                            timeout=START_TIMEOUT, stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")


def test_failures(args):
    """Start-up failures and the help option; none of them may open a window."""
    with Session(args, "failures") as s:
        d = s.dir
        empty_hex = os.path.join(d, "empty.hex")
        with open(empty_hex, "w") as f:
            f.write(":00000001FF\n:0100000041BE\n")       # end record first: no data
        upper_hex = os.path.join(d, "NODATA.HEX")
        with open(upper_hex, "w") as f:
            f.write("not a record\n:02000004FFFFFC\n")     # only an extended address record
        missing = os.path.join(d, "missing.bin")
        folder = os.path.join(d, "folder.bin")
        os.mkdir(folder)
        cases = [
            # argv, exit code, stdout, stderr
            ([missing], 1, "", "Error: can't open '%s'\n" % missing),
            ([missing, "8000"], 1, "", "Error: can't open '%s'\n" % missing),
            (["-H"], 2, "", "vantor_gui: unknown option '-H'\n" + USAGE),
            (["--helpx"], 2, "", "vantor_gui: unknown option '--helpx'\n" + USAGE),
            (["--turbo", missing], 2, "", "vantor_gui: unknown option '--turbo'\n" + USAGE),
            ([empty_hex], 1, "", "Loaded 0 bytes from '%s' ($FFFF-$0000)\n" % empty_hex),
            ([upper_hex, "4000"], 1, "",
             "Warning: '%s' line 2: extended address record ignored (64 KiB machine)\n"
             "Warning: '%s' line 3: no end record (type 01)\n"
             "Loaded 0 bytes from '%s' ($FFFF-$0000)\n" % (upper_hex, upper_hex, upper_hex)),
            # Usage errors: nothing loaded, no window.
            ([missing, "zz"], 2, "", "vantor_gui: bad load address 'zz': hex digits up to FFFF, as 8000, "
                                     "$8000, 0x8000 or 8000h\n" + USAGE),
            ([missing, "8000", "9000"], 2, "",
             "vantor_gui: unexpected argument '9000' after the load address\n" + USAGE),
            (["-h"], 0, USAGE, ""),
            (["--help"], 0, USAGE, ""),
            ([missing, "-h"], 0, USAGE, ""),
            ([missing, "8000", "--help"], 0, USAGE, ""),
        ]
        for argv, code, out, err in cases:
            rc, got_out, got_err = run_cli(args, argv, d)
            log("%s -> %d" % (argv, rc))
            check((rc, got_out, got_err) == (code, out, err),
                  "vantor_gui %s: got exit %d, stdout %r, stderr %r; expected exit %d, stdout %r, stderr %r"
                  % (argv, rc, got_out, got_err, code, out, err))

        # A directory opens as a file on Linux but holds no image: an error, not an empty load.
        rc, got_out, got_err = run_cli(args, [folder], d)
        log("[directory] -> %d %r %r" % (rc, got_out, got_err))
        check(rc == 1, "directory as raw image: exit %d, expected 1" % rc)
        check("Error: '%s' is a folder, not a program file\n" % folder in got_err,
              "directory as raw image: stderr %r" % got_err)
        check("Initializing raylib" not in got_out, "a window was attempted: %r" % got_out)


def test_no_display(args):
    with Session(args, "no_display") as s:
        env = s.base_env()
        try:
            rc, out, err = run_cli(args, [], s.dir, env)
        except subprocess.TimeoutExpired:
            raise TestFailure("without a display vantor_gui kept running for %.0f s with no window "
                              "instead of exiting with an error" % START_TIMEOUT)
        log("exit %d, stderr %r" % (rc, err))
        check(rc == 1, "without a display: exit %d, expected 1" % rc)
        lines = [line for line in err.splitlines() if line.strip()]
        check(len(lines) == 1, "without a display: expected a one-line error on stderr, got %r" % err)
        check(not re.match(r"Error: can't open '.*'$", lines[0]),
              "without a display: a loader's message instead of the window error: %r" % err)


def bitmap_problem(img, expected_byte):
    """expected_byte(address) gives the display byte at 0xC000 + address."""
    white_pair, black_pair = solid(WHITE, 2), solid(BLACK, 2)
    for line in range(192):
        row = bytearray()
        for col in range(32):
            byte = expected_byte(32 * line + col)
            for bit in range(7, -1, -1):
                row += white_pair if byte >> bit & 1 else black_pair
        for dy in (0, 1):
            y = BITMAP[1] + 2 * line + dy
            got = img.row(BITMAP[0], y, 512)
            if got != bytes(row):
                for x in range(512):
                    if got[3 * x:3 * x + 3] != row[3 * x:3 * x + 3]:
                        return ("bitmap pixel at window (%d, %d) is %s, expected %s"
                                % (BITMAP[0] + x, y, tuple(got[3 * x:3 * x + 3]), tuple(row[3 * x:3 * x + 3])))
    return None


def layout_problem(img, border):
    """Border around the frames, black frames, a light-grey status line on the border."""
    check_frame = [(398, y) for y in range(14, 402)] + [(399, y) for y in range(14, 402)] \
        + [(912, y) for y in range(14, 402)] + [(913, y) for y in range(14, 402)] \
        + [(x, y) for x in range(398, 914) for y in (14, 15, 400, 401)]
    for x, y in check_frame:
        if img.pixel(x, y) != BLACK:
            return "bitmap frame pixel (%d, %d) is %s" % (x, y, img.pixel(x, y))
    for x, y in [(x, y) for x in (14, 15, 1296, 1297) for y in range(414, 918)] \
            + [(x, y) for x in range(14, 1298) for y in (414, 415, 916, 917)]:
        if img.pixel(x, y) != BLACK:
            return "terminal area margin (%d, %d) is %s" % (x, y, img.pixel(x, y))
    status_ink = []
    for y in range(img.height):
        # The stretches of this line outside the two framed areas.
        spans = [(0, img.width)]
        for fx, fy, fw, fh in (FRAME, TERMINAL):
            if fy <= y < fy + fh:
                spans = [piece for a, b in spans
                         for piece in ((a, min(b, fx)), (max(a, fx + fw), b)) if piece[0] < piece[1]]
        for a, b in spans:
            r = img.row(a, y, b - a)
            if r == solid(border, b - a):
                continue
            for x in range(a, b):
                colour = tuple(r[3 * (x - a):3 * (x - a) + 3])
                if colour == border:
                    continue
                if colour == LIGHT_GREY and y >= STATUS_Y:
                    status_ink.append((x, y))
                    continue
                return "background pixel (%d, %d) is %s, expected border %s" % (x, y, colour, border)
    if not status_ink:
        return "no status line text"
    xs = [p[0] for p in status_ink]
    ys = [p[1] for p in status_ink]
    if min(xs) < 16 or min(xs) > 20 or min(ys) < STATUS_Y or max(ys) >= STATUS_Y + 10:
        return "status line text spans x %d-%d, y %d-%d" % (min(xs), max(xs), min(ys), max(ys))
    return None


def test_boot_screen(args):
    with Session(args, "boot_screen") as s:
        s.start_xvfb()
        s.start_gui()
        s.wait_screen("the border colour 4", lambda img: None if img.pixel(0, 0) == BLUE
                      else "border %s" % (img.pixel(0, 0),))
        img = observe_cursor(s, 2, 0)
        s.keep(img, "boot")
        for problem in (
            layout_problem(img, BLUE),
            bitmap_problem(img, lambda a: 0xC0 + a // 256),
            ink_problem(img, 0, GREETING[0]),
            ink_problem(img, 1, GREETING[1]),
            blank_rows_problem(img, range(2, 25)),
        ):
            check(problem is None, problem)
        # The same letter gives the same glyph, different letters differ.
        same = [((0, 1), (0, 7)), ((0, 4), (0, 12)), ((0, 4), (1, 2)), ((0, 1), (1, 11)),
                ((0, 2), (1, 1)), ((1, 16), (1, 19))]
        for a, b in same:
            check(cell(img, *a) == cell(img, *b), "glyphs at %s and %s differ" % (a, b))
        check(cell(img, 0, 0) != cell(img, 0, 1), "'c' and 'o' look the same")
        check(cell(img, 1, 22) != cell(img, 1, 23), "'R' and 'O' look the same")
        # The halted machine's status line stays the same frame after frame.
        status = status_line(img)
        time.sleep(0.5)
        check(status_line(s.screenshot()) == status, "status line changes while halted")
        s.focus()
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


def test_colours(args):
    with Session(args, "colours") as s:
        program = assemble(args, s, "colours")
        s.start_xvfb()
        s.start_gui(program, "8000")
        out, _ = s.gui_output()
        img0 = s.wait_screen("the green border", lambda img: None if img.pixel(0, 0) == GREEN
                             else "border %s" % (img.pixel(0, 0),))
        out, err = s.gui_output()
        check("Loaded 94 bytes from '%s' at $8000\n" % program in err and "Loaded" not in out,
              "raw image message not on standard error alone: stdout %r, stderr %r" % (out, err))
        img = observe_cursor(s, 9, 19)
        s.keep(img, "colours")
        red, cyan, bright_cyan, blue, yellow = PALETTE[1], PALETTE[6], PALETTE[14], PALETTE[4], PALETTE[11]
        for col in range(3):
            check(cell_colours(img, 0, col) == {red, cyan}, describe_cell(img, 0, col) + ", expected red on cyan")
        check(cell_colours(img, 2, 4) == {bright_cyan, red}, describe_cell(img, 2, 4) + ", expected bright cyan on red")
        for col in (5, 6):
            check(cell_colours(img, 2, col) == {blue}, describe_cell(img, 2, col) + ", expected a plain blue block")
        check(cell_colours(img, 24, 77) == {yellow, BLACK}, describe_cell(img, 24, 77) + ", expected yellow on black")
        # Everything else in the grid is empty black.
        coloured = {(0, 0), (0, 1), (0, 2), (2, 4), (2, 5), (2, 6), (24, 77)}
        for r in range(25):
            for c in range(80):
                if (r, c) not in coloured:
                    check(cell_colours(img, r, c) == {BLACK}, describe_cell(img, r, c) + ", expected empty")
        # Corner pixels of the display, every other display pixel black.
        corners = {0x0000: 0x80, 0x17FF: 0x01}
        problem = bitmap_problem(img, lambda a: corners.get(a, 0))
        check(problem is None, problem)
        check(img.pixel(400, 16) == WHITE and img.pixel(401, 17) == WHITE and img.pixel(402, 16) == BLACK,
              "top-left display pixel block")
        check(img.pixel(910, 398) == WHITE and img.pixel(911, 399) == WHITE and img.pixel(909, 399) == BLACK,
              "bottom-right display pixel block")
        problem = layout_problem(img, GREEN)
        check(problem is None, problem)
        s.focus()
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


def echo_cells_problem(img, expected, cursor):
    """expected maps (row, col) of row 1 to the reference cell whose glyph must appear
    there; the other cells of row 1 must be empty."""
    for row in (1,):
        for col in range(80):
            if (row, col) == cursor and is_cursor(img, row, col):
                continue
            ref = expected.get((row, col))
            if ref is None:
                if has_ink(img, row, col):
                    return "%s, expected empty" % describe_cell(img, row, col)
            elif cell(img, row, col) != cell(img, *ref):
                return "%s differs from the glyph at %s" % (describe_cell(img, row, col), ref)
    return cursor_problem(img, *cursor)


def keyboard_session(args, name, program_name, hex_output, reference):
    with Session(args, name) as s:
        program = assemble(args, s, program_name, hex_output)
        s.start_xvfb()
        s.start_gui(program)
        s.wait_screen("the reference line", lambda img: ink_problem(img, 0, reference))
        observe_cursor(s, 1, 0, running=True)
        s.focus()

        typed = reference[:5]
        s.type_text(typed)
        expected = {(1, c): (0, c) for c in range(5)}
        s.wait_screen("the echo of %r" % typed, lambda img: echo_cells_problem(img, expected, (1, 5)))
        observe_cursor(s, 1, 5, running=True)

        if name.endswith("im1"):
            # Tab to column 8, a letter, Enter back to column 0, a letter, Backspace.
            s.press("Tab")
            observe_cursor(s, 1, 8, running=True)
            s.type_text("x")
            expected[(1, 8)] = (0, 5)
            s.wait_screen("x at column 8", lambda img: echo_cells_problem(img, expected, (1, 9)))
            s.press("Return")
            observe_cursor(s, 1, 0, running=True)
            s.type_text("J")
            expected[(1, 0)] = (0, 6)
            s.wait_screen("J over column 0", lambda img: echo_cells_problem(img, expected, (1, 1)))
            s.press("BackSpace")
            img = observe_cursor(s, 1, 0, running=True)
            problem = echo_cells_problem(img, expected, (1, 0))
            check(problem is None, "after Backspace: %s" % problem)
        problem = ink_problem(s.screenshot(), 0, reference)
        check(problem is None, "reference line changed: %s" % problem)
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


def test_keyboard_im1(args):
    keyboard_session(args, "keyboard_im1", "echo_im1", False, "HelloxJ")


def test_keyboard_im2(args):
    keyboard_session(args, "keyboard_im2", "echo_im2", True, "Mode2")


def test_reset_keeps_keys(args):
    with Session(args, "reset_keeps_keys") as s:
        program = assemble(args, s, "reset_echo")
        s.start_xvfb()
        s.start_gui(program)
        s.wait_screen("the prompt", lambda img: ink_problem(img, 0, "Type, then F1", cursor=(0, 13)))
        before = observe_cursor(s, 0, 13)
        s.focus()
        s.type_text("abc")
        # Halted with interrupts off: nothing may change while the keys wait.
        time.sleep(1.0)
        observe_cursor(s, 0, 13)
        check(mask_cell(s.screenshot(), 0, 13) == mask_cell(before, 0, 13),
              "the screen changed while the program was halted")
        s.press("F1")
        s.wait_screen("the restarted program's echo",
                      lambda img: ink_problem(img, 0, "abc>abc", cursor=(0, 7))
                      or blank_rows_problem(img, range(1, 25)))
        img = observe_cursor(s, 0, 7, running=True)
        for col in range(3):
            check(cell(img, 0, col + 4) == cell(img, 0, col),
                  "echoed key at column %d is not the glyph printed at column %d" % (col + 4, col))
        _, err = s.gui_output()
        check(err.count("Loaded 114 bytes from '%s' at $0000\n" % program) == 2,
              "F1 should load the file again: stderr %r" % err)
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


def test_reset_after_file_removed(args):
    """F1 with the file gone places the image loaded last again, not a blank machine."""
    with Session(args, "reset_after_file_removed") as s:
        program = os.path.join(s.dir, "copy.bin")
        shutil.copyfile(assemble(args, s, "reset_echo"), program)
        s.start_xvfb()
        s.start_gui(program)
        s.wait_screen("the prompt", lambda img: ink_problem(img, 0, "Type, then F1", cursor=(0, 13)))
        os.remove(program)
        s.focus()
        s.type_text("abc")
        time.sleep(0.5)
        s.press("F1")
        # The same program runs again from the image it was loaded from, and
        # with keys waiting it echoes them.
        s.wait_screen("the restarted program's echo",
                      lambda img: ink_problem(img, 0, "abc>abc", cursor=(0, 7))
                      or blank_rows_problem(img, range(1, 25)))
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")
        _, err = s.gui_output()
        check("Error: can't open '%s'\n" % program in err
              and "the program loaded last is placed again" in err, "stderr after F1: %r" % err)


def square_bursts(samples, gap=2205):
    """Runs of non-zero samples separated by at least `gap` zero samples."""
    bursts = []
    start = last = None
    for i, v in enumerate(samples):
        if v:
            if start is None:
                start = i
            elif i - last > gap:
                bursts.append((start, last + 1))
                start = i
            last = i
    if start is not None:
        bursts.append((start, last + 1))
    return bursts


def analyse_burst(samples, start, end):
    """Sign runs of a square-wave burst. A loaded machine can starve the real-time
    audio path, which then inserts silence: zero samples split the burst into
    stretches, and only the runs inside a stretch are whole half periods."""
    chunk = samples[start:end]
    runs = []                      # (sign, length) with sign -1, 0 or +1
    for v in chunk:
        sign = (v > 0) - (v < 0)
        if runs and runs[-1][0] == sign:
            runs[-1] = (sign, runs[-1][1] + 1)
        else:
            runs.append((sign, 1))
    whole = [runs[i][1] for i in range(1, len(runs) - 1)
             if runs[i][0] != 0 and runs[i - 1][0] != 0 and runs[i + 1][0] != 0]
    sounding = [abs(v) for v in chunk if v]
    return {
        "sounding_seconds": len(sounding) / 22050.0,
        "dropped": len(chunk) - len(sounding),
        "half_periods": whole,
        "period": 2.0 * sum(whole) / max(1, len(whole)),
        "amplitudes": (min(sounding), max(sounding)),
    }


def test_sound(args):
    with Session(args, "sound") as s:
        env = s.start_pulse()
        recording = os.path.join(s.dir, "capture.raw")
        parec = s.spawn([require_tool("parec"), "-d", "capture.monitor", "--rate=22050",
                         "--channels=1", "--format=s16le", "--latency-msec=20"],
                        "parec.log", env=env, stdout_name="capture.raw")
        # The first samples take a while to arrive; a tone played before then is lost.
        wait_for("the recording to start", lambda: os.path.exists(recording)
                 and os.path.getsize(recording) > 0)
        s.start_xvfb()
        s.start_gui()
        # No screenshots while the tone sounds: they would slow the frame loop down and
        # so lengthen the tone.
        time.sleep(3.0)
        s.wait_screen("the boot program to finish", lambda img: None if img.pixel(0, 0) == BLUE
                      else "border %s" % (img.pixel(0, 0),))
        s.focus()
        s.press("F1")
        time.sleep(3.0)
        # The restarted boot program ends by setting the border to 4 again.
        s.wait_screen("the restarted boot program to finish",
                      lambda img: None if img.pixel(0, 0) == BLUE else "border %s" % (img.pixel(0, 0),))
        # F1 cleared the terminal before the greeting was written again.
        img = observe_cursor(s, 2, 0)
        for problem in (ink_problem(img, 0, GREETING[0]), ink_problem(img, 1, GREETING[1]),
                        blank_rows_problem(img, range(2, 25))):
            check(problem is None, "after F1: %s" % problem)
        time.sleep(1.0)
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")
        time.sleep(0.5)
        os.kill(parec.pid, signal.SIGINT)
        parec.wait(timeout=30)

        samples = array.array("h")
        with open(recording, "rb") as f:
            samples.frombytes(f.read())
        check(len(samples) > 22050, "only %d samples recorded" % len(samples))
        bursts = square_bursts(samples)
        log("recorded %.2f s; bursts %s" % (len(samples) / 22050.0,
                                            [((a / 22050.0), (b - a) / 22050.0) for a, b in bursts]))
        check(len(bursts) == 2, "expected two beeps (start and F1), found %d" % len(bursts))
        for number, (a, b) in enumerate(bursts, 1):
            info = analyse_burst(samples, a, b)
            log("beep %d: %.3f s sounding, %d samples dropped by the audio path, period %.2f samples "
                "(%.1f Hz), amplitude %d-%d"
                % (number, info["sounding_seconds"], info["dropped"], info["period"],
                   22050.0 / info["period"], info["amplitudes"][0], info["amplitudes"][1]))
            amplitude = info["amplitudes"][1]
            check(info["amplitudes"][0] == amplitude,
                  "beep %d is not a clean square wave: amplitudes %d-%d"
                  % ((number,) + info["amplitudes"]))
            # The beeper renders +-8000; raylib's mixer weighs a centred stream by its
            # pan law, 0.5 * 0.5 * (3 - 0.25) = 0.6875, before the stereo device.
            check(abs(amplitude - 8000 * 0.6875) <= 2,
                  "beep %d amplitude %d, expected 8000 * 0.6875" % (number, amplitude))
            check(len(info["half_periods"]) >= 10, "beep %d has too few whole half periods" % number)
            check(abs(info["period"] - 22050.0 / 440) < 0.3,
                  "beep %d period %.2f samples, expected %.2f" % (number, info["period"], 22050.0 / 440))
            check(set(info["half_periods"]) <= {25, 26},
                  "beep %d half periods %s" % (number, sorted(set(info["half_periods"]))))
            # 262140 instructions at 25000 per frame and 60 frames per second: 0.175 s,
            # rendered in whole audio buffers; a loaded machine may run fewer frames.
            check(0.12 <= info["sounding_seconds"] <= 0.6,
                  "beep %d sounded %.3f s" % (number, info["sounding_seconds"]))


def wait_boot_finished(session, size=WINDOW_SIZE):
    """The boot program ends by setting the border to blue (4) and halting."""
    return session.wait_screen("the boot program to finish", lambda img: None if img.pixel(0, 0) == BLUE
                               else "border %s" % (img.pixel(0, 0),), size=size)


# ---------------------------------------------------------------- keys, paste


def logged_keys(img):
    """The bytes key_log.asm stored in the display, byte n at 0xC000 + n (trailing zeros cut:
    no key gives 0)."""
    out = bytearray()
    white = bytes(WHITE)
    for n in range(32 * 192):
        line, col = divmod(n, 32)
        row = img.row(BITMAP[0] + 16 * col, BITMAP[1] + 2 * line, 16)
        value = 0
        for bit in range(8):
            value = value << 1 | (row[6 * bit:6 * bit + 3] == white)
        out.append(value)
    return bytes(out).rstrip(b"\0")


def wait_keys(session, expected, what):
    """Waits until the key log holds exactly expected."""
    return session.wait_screen(what, lambda img: None if logged_keys(img) == expected
                               else "key log %s, expected %s" % (logged_keys(img).hex(" "), expected.hex(" ")))


def hold_keys(session, keys, unit, start, count):
    """Holds keys down (in order) until the key log shows unit count times from byte start,
    lets go and taps "z" as a mark: the program logs keys in order, so every repeat is in
    before the mark. Returns the log from start up to the mark, and the seconds from the
    keys going down until the first repeat showed and until the mark showed."""
    down = time.monotonic()
    session.xdotool(*[word for key in keys for word in ("keydown", key)])
    first_repeat = None
    deadline = down + SCREEN_TIMEOUT
    while True:
        held = len(logged_keys(session.screenshot())) - start
        if first_repeat is None and held > len(unit):
            first_repeat = time.monotonic() - down
        if held >= count * len(unit):
            break
        if time.monotonic() > deadline:
            raise TestFailure("holding %r logged %d bytes in %.0f s" % (unit, held, SCREEN_TIMEOUT))
        time.sleep(0.05)
    session.xdotool(*[word for key in reversed(keys) for word in ("keyup", key)])
    session.xdotool("key", "z")
    marked = session.wait_screen("the mark after holding %r" % unit, lambda img: None
                                 if logged_keys(img).endswith(b"z") and len(logged_keys(img)) > start
                                 else "no mark yet")
    return logged_keys(marked)[start:-1], first_repeat, time.monotonic() - down


def key_log_session(s, args):
    program = assemble(args, s, "key_log")
    s.start_xvfb()
    s.start_gui(program)
    s.wait_screen("a drawn frame", lambda img: None if img.pixel(398, 14) == BLACK else "no frame yet")
    s.focus()


def test_keys(args):
    with Session(args, "keys") as s:
        key_log_session(s, args)
        # Quick taps: xdotool presses and releases each key within milliseconds, so
        # keys go down and up between two frames (30 ms apart: raylib queues at most
        # 16 key-downs, modifiers included, between two frames).
        s.xdotool("key", "--delay", "30", *["ctrl+" + c for c in "abcdefghijklmnopqrstuvwxyz"])
        expected = bytes(range(1, 27))
        s.xdotool("key", "--delay", "30", "Return", "BackSpace", "Tab", "Delete", "Up", "Down", "Right",
                  "Left", "KP_Enter", "F9", "F9", "Insert", "F2")
        expected += b"\r\x08\t\x7f\x1b[A\x1b[B\x1b[C\x1b[D\r"
        # Typed text and keys with bytes of their own keep their order inside one frame.
        s.xdotool("key", "--delay", "1", "a", "Return", "b", "ctrl+d", "c", "shift+x", "BackSpace", "y")
        expected += b"a\rb\x04cX\x08y"
        wait_keys(s, expected, "the quick taps")

        # Held keys repeat: half a second, then about 30 a second, counted by time held. The
        # keys are held until ten repeats show; a loaded machine may take longer, but no
        # repeat may come sooner than the delay, nor more than the time held allows.
        held = [
            (["BackSpace"], b"\x08"),
            (["Return"], b"\r"),
            (["Down"], b"\x1b[B"),
            (["Delete"], b"\x7f"),
            (["Tab"], b"\t"),
            (["ctrl", "d"], b"\x04"),
            # A letter repeats through the X server's own key repeat, as text.
            (["x"], b"x"),
        ]
        for keys, unit in held:
            start = len(expected)
            got, first_repeat, seconds = hold_keys(s, keys, unit, start, 10)
            count = len(got) // len(unit)
            log("held %r: first repeat shown after %.2f s, %d times in %.1f s" % (unit, first_repeat, count, seconds))
            check(got == unit * count, "holding %r gave %s" % (unit, got.hex(" ")))
            check(first_repeat >= 0.5, "holding %r repeated after %.2f s" % (unit, first_repeat))
            check(count <= 2 + 30 * (seconds - 0.5), "holding %r for at most %.1f s gave it %d times"
                  % (unit, seconds, count))
            expected += got + b"z"
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


def test_paste(args):
    with Session(args, "paste") as s:
        key_log_session(s, args)
        text = "h\u00e9llo\r\nw\u00f6rld \u263a\nend\r\n\U0001F600!"
        pasted = b"h\xe9llo\rw\xf6rld \rend\r!"
        clip = os.path.join(s.dir, "clipboard.txt")
        with open(clip, "w", encoding="utf-8", newline="") as f:
            f.write(text)
        s.spawn([require_tool("xclip"), "-quiet", "-selection", "clipboard", "-i", clip], "xclip.log",
                env=s.x_env())
        wait_for("xclip to own the clipboard", lambda: subprocess.run(
            [require_tool("xclip"), "-o", "-selection", "clipboard"], env=s.x_env(), capture_output=True,
            timeout=30).stdout == text.encode())
        # One key at a time, each logged before the next goes: raylib reports no key releases,
        # so Ctrl and Shift of keys typed faster than the frames come are only tracked
        # approximately, and a slow (sanitizer) build may draw few frames a second.
        logged = b""
        for key, result in (("a", b"a"), ("ctrl+shift+v", pasted), ("b", b"b"), ("shift+Insert", pasted),
                            ("ctrl+v", b"\x16"), ("Return", b"\r")):
            s.xdotool("key", key)
            logged += result
            wait_keys(s, logged, "two pastes between the typed keys, after " + key)
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


# ---------------------------------------------------------------- the window's size


def window_rect(box, scale, target):
    """A box (x, y, w, h) of the picture as the window shows it at scale in target."""
    x, y, w, h = box
    return (target[0] + int(x * scale), target[1] + int(y * scale),
            int(w * scale) + 2, int(h * scale) + 2)


def changing_rects(scale, target):
    """What may change between a picture of the halted boot screen and a later window of
    it: the blinking cursor (row 2, column 0) and the speed field."""
    return [window_rect(cell_box(2, 0), scale, target), window_rect(SPEED_FIELD, scale, target)]


def inside(rect, x, y, margin=0):
    return (rect[0] - margin <= x < rect[0] + rect[2] + margin
            and rect[1] - margin <= y < rect[1] + rect[3] + margin)


def inside_any(rects, x, y, margin=0):
    for rect in rects:
        if inside(rect, x, y, margin):
            return True
    return False


def fitted_problem(img, picture, target, border, masked=()):
    """The window shows picture (an Image at 1312 x 932) scaled into target (x, y, w, h),
    the border colour around it. A whole-number scale repeats every pixel exactly; below
    scale 1 the picture is filtered (see the checks below). masked lists window rectangles
    left out (see changing_rects)."""
    tx, ty, tw, th = target
    for y in range(img.height):
        row = img.row(0, y, img.width)
        for a, b in ((0, tx), (tx + tw, img.width)) if ty <= y < ty + th else ((0, img.width),):
            if row[3 * a:3 * b] != solid(border, b - a):
                return "window line %d outside the picture is not the border colour %s" % (y, border)
    scale_x, scale_y = tw / WINDOW_SIZE[0], th / WINDOW_SIZE[1]
    whole = tw % WINDOW_SIZE[0] == 0 and tw // WINDOW_SIZE[0] == th // WINDOW_SIZE[1]
    if whole:
        n = tw // WINDOW_SIZE[0]
        for py in range(WINDOW_SIZE[1]):
            src = picture.row(0, py, WINDOW_SIZE[0])
            expected = b"".join(src[i:i + 3] * n for i in range(0, len(src), 3))
            for dy in range(n):
                y = ty + n * py + dy
                got = img.row(tx, y, tw)
                if got != expected:
                    for x in range(tw):
                        if got[3 * x:3 * x + 3] != expected[3 * x:3 * x + 3] and not (
                                inside_any(masked, tx + x, y)):
                            return ("window pixel (%d, %d) is %s, picture pixel (%d, %d) is %s"
                                    % (tx + x, y, tuple(got[3 * x:3 * x + 3]), x // n, py,
                                       tuple(expected[3 * x:3 * x + 3])))
        return None
    if 2 * tw == WINDOW_SIZE[0] and 2 * th == WINDOW_SIZE[1]:
        return half_scale_problem(img, picture, target, masked)
    # Below scale 1 the picture is filtered: a window pixel mixes the picture pixels
    # around its sample position, so each channel lies within their range. Mipmaps
    # sampled trilinearly reach 3 pixels at scales down to 1/2, 7 below.
    reach = 3 if scale_x >= 0.5 else 7
    lows, highs = neighbourhood_bounds(picture, reach)
    columns = [min(int((x + 0.5) / scale_x), WINDOW_SIZE[0] - 1) for x in range(tw)]
    for y in range(ty, ty + th):
        py = min(int((y - ty + 0.5) / scale_y), WINDOW_SIZE[1] - 1)
        low, high = lows[py], highs[py]
        got = img.row(tx, y, tw)
        for x, px in enumerate(columns):
            if inside_any(masked, tx + x, y, reach):
                continue
            for c in range(3):
                if not low[3 * px + c] - 2 <= got[3 * x + c] <= high[3 * px + c] + 2:
                    return ("window pixel (%d, %d) is %s, outside the range of the picture's pixels "
                            "near (%d, %d)" % (tx + x, y, tuple(got[3 * x:3 * x + 3]), px, py))
    return None


def half_scale_problem(img, picture, target, masked):
    """At scale 1/2 every window pixel is the mean of the 2 x 2 picture pixels it covers:
    every picture pixel counts, none is skipped."""
    tx, ty, tw, th = target
    for y in range(th):
        upper, lower = picture.row(0, 2 * y, WINDOW_SIZE[0]), picture.row(0, 2 * y + 1, WINDOW_SIZE[0])
        got = img.row(tx, ty + y, tw)
        for x in range(tw):
            if inside_any(masked, tx + x, ty + y, 1):
                continue
            for c in range(3):
                i = 6 * x + c
                mean = (upper[i] + upper[i + 3] + lower[i] + lower[i + 3]) / 4.0
                if abs(got[3 * x + c] - mean) > 2:
                    return ("window pixel (%d, %d) is %s, not the mean of picture pixels (%d, %d) "
                            "to (%d, %d)" % (tx + x, ty + y, tuple(got[3 * x:3 * x + 3]), 2 * x, 2 * y,
                                             2 * x + 1, 2 * y + 1))
    return None


_bounds_cache = {}


def neighbourhood_bounds(picture, reach):
    """Per channel, the least and the greatest value among the picture's pixels within
    reach pixels in both directions: two lists of rows laid out as the picture's."""
    key = (id(picture), reach)
    if key not in _bounds_cache:
        w, h = WINDOW_SIZE
        across_low, across_high = [], []
        for y in range(h):
            row = picture.row(0, y, w)
            padded = row[:3] * reach + row + row[-3:] * reach
            shifted = [padded[3 * k:3 * k + 3 * w] for k in range(2 * reach + 1)]
            across_low.append(bytes(map(min, *shifted)))
            across_high.append(bytes(map(max, *shifted)))

        def down(rows, pick):
            return [bytes(map(pick, *(rows[min(max(q, 0), h - 1)] for q in range(y - reach, y + reach + 1))))
                    for y in range(h)]

        _bounds_cache[key] = (down(across_low, min), down(across_high, max))
    return _bounds_cache[key]


def png_image(path):
    """A PNG file read through ImageMagick as an Image."""
    result = subprocess.run([require_tool("convert"), path, "-depth", "8", "ppm:-"], capture_output=True,
                            timeout=60)
    check(result.returncode == 0, "convert %s failed: %s" % (path, result.stderr.decode(errors="replace")))
    return Image(result.stdout)


def resize(session, size):
    # The whole window on the screen: import reads only what is visible.
    session.xdotool("windowmove", session.window, "0", "0")
    session.xdotool("windowsize", session.window, str(size[0]), str(size[1]))
    wait_for("the window to be %dx%d" % size, lambda: session.window_size(session.window) == size, 30)


def check_fit(session, size, target, picture, border, what):
    scale = target[2] / WINDOW_SIZE[0]
    masked = changing_rects(scale, target)
    img = session.wait_screen(what, lambda img: fitted_problem(img, picture, target, border, masked),
                              size=size)
    log("%s: %dx%d shows the picture at %s" % (what, size[0], size[1], target))
    return img


def test_window_fit(args):
    with Session(args, "window_fit") as s:
        s.start_xvfb("2800x2000")
        s.start_gui()
        wait_boot_finished(s)
        picture = observe_cursor(s, 2, 0)
        cases = [
            ((600, 400), (18, 0, 563, 400), "scaled down to fit the height"),
            ((1000, 900), (0, 95, 1000, 710), "scaled down to fit the width"),
            ((656, 466), (0, 0, 656, 466), "scale 1/2, every picture pixel counted"),
            ((1400, 1000), (44, 34, 1312, 932), "scale 1 centred"),
            ((2700, 1900), (38, 18, 2624, 1864), "scale 2 centred"),
            ((1312, 932), (0, 0, 1312, 932), "back at the starting size"),
        ]
        for size, target, what in cases:
            resize(s, size)
            check_fit(s, size, target, picture, BLUE, what)
        check(layout_problem(s.screenshot(), BLUE) is None, "the layout at the starting size")

        # Fullscreen needs a window manager; Openbox, started now, takes over the window.
        home = os.path.join(s.dir, "home")
        os.makedirs(home, exist_ok=True)
        env = s.x_env()
        env["HOME"] = home
        s.spawn([require_tool("openbox"), "--sm-disable"], "openbox.log", env=env)
        # A window manager marks each window it manages with WM_STATE.
        wait_for("Openbox to manage the window", lambda: "window state" in subprocess.run(
            [require_tool("xprop"), "-id", s.window, "WM_STATE"], env=env, capture_output=True, text=True,
            timeout=30).stdout, 30)
        s.xdotool("windowactivate", s.window, check_rc=False)
        s.focus()
        s.press("F11")
        wait_for("fullscreen", lambda: s.window_size(s.window) == (2800, 2000), 30)
        # Granted by the window manager, not merely a window of the screen's size.
        wait_for("Openbox to mark the window fullscreen", lambda: "_NET_WM_STATE_FULLSCREEN" in subprocess.run(
            [require_tool("xprop"), "-id", s.window, "_NET_WM_STATE"], env=env, capture_output=True, text=True,
            timeout=30).stdout, 30)
        check_fit(s, (2800, 2000), (88, 68, 2624, 1864), picture, BLUE, "fullscreen")
        s.press("F11")
        wait_for("the window back from fullscreen", lambda: s.window_size(s.window) == WINDOW_SIZE, 30)
        check_fit(s, WINDOW_SIZE, (0, 0, 1312, 932), picture, BLUE, "fullscreen left")
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


def test_window_fullscreen_plain_x(args):
    """F11 on an X server without a window manager, where nobody answers a request for
    fullscreen: the window covers the screen itself, and a second F11 puts it back."""
    with Session(args, "window_fullscreen_plain_x") as s:
        s.start_xvfb("2800x2000")
        s.start_gui()
        wait_boot_finished(s)
        picture = observe_cursor(s, 2, 0)
        # Away from (0, 0), so that the way back has a position to keep.
        windowed = (100, 60) + WINDOW_SIZE
        s.xdotool("windowmove", s.window, "100", "60")
        wait_geometry(s, windowed, "moved")
        s.focus()
        fullscreen_and_back(s, picture, windowed, "without a window manager")

        # A window manager killed without cleaning up leaves its marks on the root window,
        # naming a check window that no longer exists: still nobody to grant fullscreen.
        x = XConnection(s.display)
        try:
            x.set_property(x.root, "_NET_SUPPORTING_WM_CHECK", "WINDOW", [x.unused_id])
            x.set_property(x.root, "_NET_SUPPORTED", "ATOM", [x.intern("_NET_WM_STATE_FULLSCREEN")])
            fullscreen_and_back(s, picture, windowed, "after a window manager was killed")
        finally:
            x.close()
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


def fullscreen_and_back(session, picture, windowed, what):
    session.press("F11")
    wait_geometry(session, (0, 0, 2800, 2000), "covering the screen " + what)
    check_fit(session, (2800, 2000), (88, 68, 2624, 1864), picture, BLUE, "fullscreen " + what)
    session.press("F11")
    wait_geometry(session, windowed, "back " + what)
    check_fit(session, WINDOW_SIZE, (0, 0, 1312, 932), picture, BLUE, "fullscreen left " + what)


def wait_geometry(session, geometry, what):
    """Until the window is at geometry (x, y, width, height); ends early when the program does."""
    def there():
        check(session.gui.poll() is None, "vantor_gui exited with %s before the window was %s"
              % (session.gui.returncode, what))
        return session.window_geometry(session.window) == geometry
    wait_for("the window %s at %s" % (what, geometry), there, 30)


def test_small_screen(args):
    """On a 1024 x 768 screen the window starts at the largest size with the picture's
    aspect that fits; F12 still saves the picture at its own size."""
    with Session(args, "small_screen") as s:
        s.start_xvfb("1024x768")
        size = (1024, 727)
        s.start_gui(size=size)
        wait_boot_finished(s, size)
        s.focus()
        s.press("F12")
        wait_for("the screenshot's message", lambda: "Screenshot: " in s.gui_output()[1], 30)
        path = re.search(r"Screenshot: (.*)\n", s.gui_output()[1]).group(1)
        picture = png_image(path)
        check((picture.width, picture.height) == WINDOW_SIZE, "screenshot %dx%d" % (picture.width, picture.height))
        check(layout_problem(picture, BLUE) is None, "the screenshot's layout: %s" % layout_problem(picture, BLUE))
        check_fit(s, size, (0, 0, 1024, 727), picture, BLUE, "the starting size on a small screen")
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


# ---------------------------------------------------------------- screenshots, output, turbo


def test_screenshot(args):
    with Session(args, "screenshot") as s:
        s.start_xvfb()
        s.start_gui()
        wait_boot_finished(s)
        picture = observe_cursor(s, 2, 0)
        # Files of the coming seconds' names are there already: none may be replaced.
        now = time.time()
        taken = {}
        for second in range(0, 120):
            name = time.strftime("corvel-%Y%m%d-%H%M%S.png", time.localtime(now + second))
            with open(os.path.join(s.dir, name), "w") as f:
                f.write("an earlier file\n")
            taken[name] = "an earlier file\n"
        program_folder = os.path.dirname(args.gui)
        before_program_folder = set(os.listdir(program_folder))
        s.focus()
        s.press("F12")
        wait_for("the first screenshot", lambda: s.gui_output()[1].count("Screenshot: ") == 1, 30)
        s.press("F12")
        wait_for("the second screenshot", lambda: s.gui_output()[1].count("Screenshot: ") == 2, 30)
        time.sleep(1.0)
        out, err = s.gui_output()
        paths = re.findall(r"^Screenshot: (.*)$", err, re.M)
        log("screenshots: %s" % paths)
        check(len(set(paths)) == 2, "two different files expected: %s" % paths)
        for path in paths:
            check(os.path.dirname(path) == s.dir, "screenshot %s not in the current folder" % path)
            check(re.fullmatch(r"corvel-\d{8}-\d{6}-\d+\.png", os.path.basename(path)),
                  "screenshot name %s" % path)
            shot = png_image(path)
            check((shot.width, shot.height) == WINDOW_SIZE, "screenshot %dx%d" % (shot.width, shot.height))
            problem = fitted_problem(shot, picture, (0, 0) + WINDOW_SIZE, BLUE, changing_rects(1, (0, 0)))
            check(problem is None, "the screenshot differs from the window: %s" % problem)
        for name, content in taken.items():
            with open(os.path.join(s.dir, name)) as f:
                check(f.read() == content, "%s was replaced" % name)
        new_files = sorted(set(os.listdir(s.dir)) - set(taken) - {os.path.basename(p) for p in paths})
        check(not any(f.endswith(".png") for f in new_files), "other pictures appeared: %s" % new_files)
        check(set(os.listdir(program_folder)) == before_program_folder,
              "files appeared next to the program: %s" % (set(os.listdir(program_folder)) - before_program_folder))
        # Quiet output: raylib's information lines stay away.
        check(out == "", "unexpected standard output: %r" % out)
        check("INFO" not in err and "WARNING" not in err, "raylib messages on standard error: %r" % err)
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


def counter_value(img):
    """The 32-bit little-endian counter that turbo_count.asm keeps at 0xC000."""
    data = logged_keys(img) + b"\0\0\0\0"
    return struct.unpack("<I", data[:4])[0]


def status_ink_right_edge(img):
    """Where the status line's text ends, the speed field left out."""
    xs = [x for y in range(STATUS_Y, STATUS_Y + 10) for x in range(SPEED_FIELD[0])
          if img.pixel(x, y) == LIGHT_GREY]
    return max(xs) if xs else -1


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def test_turbo(args):
    with Session(args, "turbo") as s:
        program = assemble(args, s, "turbo_count")
        s.start_xvfb()
        s.start_gui(program)
        s.wait_screen("the counter to run", lambda img: None if counter_value(img) > 0 else "counter 0")
        s.focus()

        def counter_now():
            """The counter, and the times just before and after the screenshot showing it."""
            before = time.monotonic()
            value = counter_value(s.screenshot())
            return value, before, time.monotonic()

        # The most the counter can have run per second without turbo: the fewest steps
        # over the longest time the screenshots allow.
        normal_img = s.screenshot()
        first, _, first_taken = counter_now()
        time.sleep(2.0)
        last, last_asked, _ = counter_now()
        normal = (last - first) / (last_asked - first_taken)
        s.press("F9")
        turbo_img = s.wait_screen("TURBO on the status line", lambda img: None
                                  if status_ink_right_edge(img) > status_ink_right_edge(normal_img) + 20
                                  else "status line unchanged")
        # Turbo's least rate since it showed, until it is well above that: a loaded machine
        # gives the window less time and takes longer to show it.
        first, first_asked, _ = counter_now()
        deadline = time.monotonic() + SCREEN_TIMEOUT
        while True:
            time.sleep(0.5)
            value, _, taken = counter_now()
            turbo = (value - first) / (taken - first_asked)
            if turbo > 1.5 * normal:
                break
            check(time.monotonic() < deadline, "turbo runs %.0f steps a second, normal at most %.0f"
                  % (turbo, normal))
        log("counter steps a second: normal at most %.0f, turbo at least %.0f (%.1fx)"
            % (normal, turbo, turbo / normal))
        s.press("F9")
        s.wait_screen("TURBO gone", lambda img: None
                      if status_ink_right_edge(img) < status_ink_right_edge(turbo_img) - 20
                      else "status line still longer")
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")

    # A halted program costs no more host time in turbo than without it.
    with Session(args, "turbo_halted") as s:
        s.start_xvfb()
        s.start_gui()
        wait_boot_finished(s)
        s.focus()
        halted_img = s.screenshot()

        # Host CPU seconds per second of wall time, without turbo over three seconds, then
        # in turbo over three seconds or more until its share is no more than that. A loop
        # that spun while halted would use much more however long it is watched; a loaded
        # machine only makes a quiet window take longer to come.
        before, start = cpu_seconds(s.gui.pid), time.monotonic()
        time.sleep(3.0)
        normal = (cpu_seconds(s.gui.pid) - before) / (time.monotonic() - start)
        s.press("F9")
        s.wait_screen("TURBO on the status line", lambda img: None
                      if status_ink_right_edge(img) > status_ink_right_edge(halted_img) + 20
                      else "status line unchanged")
        deadline = time.monotonic() + SCREEN_TIMEOUT
        while True:
            before, start = cpu_seconds(s.gui.pid), time.monotonic()
            time.sleep(3.0)
            turbo = (cpu_seconds(s.gui.pid) - before) / (time.monotonic() - start)
            if turbo < 1.5 * normal + 0.1:
                break
            check(time.monotonic() < deadline, "halted in turbo used %.2f s of CPU a second, without turbo %.2f s"
                  % (turbo, normal))
        log("host CPU while halted: normal %.2f s, turbo %.2f s a second" % (normal, turbo))
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


@contextlib.contextmanager
def throttled(pid, stopped, running):
    """Stops and continues the process pid over and over (stopped, then running seconds)
    while the with block runs, as a host too busy for it would; it runs freely after."""
    done = threading.Event()

    def throttle():
        try:
            while not done.is_set():
                os.kill(pid, signal.SIGSTOP)
                done.wait(stopped)
                os.kill(pid, signal.SIGCONT)
                done.wait(running)
        except ProcessLookupError:
            pass  # it ended; the test says so

    thread = threading.Thread(target=throttle, daemon=True)
    thread.start()
    try:
        yield
    finally:
        done.set()
        thread.join()
        try:
            os.kill(pid, signal.SIGCONT)
        except ProcessLookupError:
            pass


def speed_shown(img):
    return None if speed_ink(img) else "no speed shown"


def test_window_speed(args):
    """Below real time the speed shows at the status line's right end, leaving the rest of
    the status line as it was. Whether it goes again at real time is the meter's unit test:
    a loaded host may not give the window real time at all (drawing it takes much of a
    core under Xvfb), before or after the throttle."""
    with Session(args, "window_speed") as s:
        s.start_xvfb()
        s.start_gui()
        before = wait_boot_finished(s)
        # Running 40 ms of every 100 ms, the window can run the machine at 40% at most.
        # Screenshots cost the window time too: this wait takes few.
        with throttled(s.gui.pid, 0.06, 0.04):
            slow = s.wait_screen("the speed on the status line", speed_shown, interval=0.5)
        ink = speed_ink(slow)
        log("speed shown in columns %d-%d" % (ink[0], ink[-1]))
        check(ink[-1] >= SPEED_FIELD[0] + SPEED_FIELD[2] - 3, "the speed ends at column %d, not at the "
              "field's right end" % ink[-1])
        check(status_line(slow) == status_line(before), "the status line changed outside the speed field")
        check(layout_problem(slow, BLUE) is None, "layout while slow: %s" % layout_problem(slow, BLUE))
        s.focus()
        s.press("Escape")
        check(s.wait_exit() == 0, "exit code after Escape")


TESTS = {
    "reset_after_file_removed": test_reset_after_file_removed,
    "window_escape": test_window_escape,
    "window_close": test_window_close,
    "failures": test_failures,
    "no_display": test_no_display,
    "boot_screen": test_boot_screen,
    "colours": test_colours,
    "keyboard_im1": test_keyboard_im1,
    "keyboard_im2": test_keyboard_im2,
    "reset_keeps_keys": test_reset_keeps_keys,
    "sound": test_sound,
    "keys": test_keys,
    "paste": test_paste,
    "window_fit": test_window_fit,
    "window_fullscreen_plain_x": test_window_fullscreen_plain_x,
    "small_screen": test_small_screen,
    "screenshot": test_screenshot,
    "turbo": test_turbo,
    "window_speed": test_window_speed,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--gui", required=True)
    parser.add_argument("--pasmo", default="pasmo")
    parser.add_argument("--programs", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs"))
    parser.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "corvel-e2e"))
    parser.add_argument("test", choices=sorted(TESTS))
    args = parser.parse_args()
    args.gui = os.path.abspath(args.gui)
    args.work = os.path.abspath(args.work)
    started = time.monotonic()
    try:
        TESTS[args.test](args)
    except TestFailure as failure:
        log("FAIL %s: %s" % (args.test, failure))
        return 1
    except Exception:
        traceback.print_exc()
        log("FAIL %s" % args.test)
        return 1
    log("PASS %s (%.1f s)" % (args.test, time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
