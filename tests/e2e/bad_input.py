#!/usr/bin/env python3
"""Bad input, end to end: one table of awkward files, paths and load addresses
run through the real vantor_run (--run) and the real vantor_gui (--gui, under
a private Xvfb and PulseAudio), or both.

For every case the exit code (never a signal), standard output and standard
error are checked exactly. What a load stored is shown by the program that
runs afterwards: load_check.asm scans the memory that must have stayed zero
and sets the border green only when it did and when the last byte of memory
holds the image's marker; vantor_run reports the border and registers with
--regs, the window shows the border. Loads that fail must end before a window
opens.

    bad_input.py [--run PATH] [--gui PATH] [--pasmo PATH] [--programs DIR] --work DIR
"""

import argparse
import os
import random
import subprocess
import sys
import threading
import time
import traceback

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e  # noqa: E402  (the Xvfb session and window helpers)

GREEN_BORDER, RED_BORDER = 2, 1
RUN_TIMEOUT = 120.0

# LD A,2 / OUT (0x42),A / HALT: sets the border green and halts, wherever it is loaded.
GREEN_HALT = bytes([0x3E, 0x02, 0xD3, 0x42, 0x76])
# LD A,1 / OUT (0x42),A / HALT: red border; placed where no byte may land.
RED_HALT = bytes([0x3E, 0x01, 0xD3, 0x42, 0x76])
MARKER = 0xA5


def fs(path):
    return os.fsencode(path)


def hex_record(record_type, address, data=b""):
    body = bytes([len(data), address >> 8, address & 0xFF, record_type]) + data
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper() + "\n"


END_RECORD = hex_record(0x01, 0)


class Case:
    """One row of the table.

    args: the file and address arguments, as both programs take them;
    stdin / fifo: bytes fed through a pipe as standard input, or by a writer
    into the FIFO named by args[0] (made afresh for every run);
    code, out, err: exit code and exact loader output;
    frames: the vantor_run frame limit for a load that succeeds;
    regs: fields of vantor_run's --regs line after those frames;
    halted: whether the processor ends halted (the window then shows a fixed
    status line, otherwise a changing one); border: the expected border colour.
    """

    def __init__(self, name, args, code, out=b"", err=b"", stdin=None, fifo=None, frames=1,
                 regs=None, halted=False, border=0, usage=None):
        self.name, self.args, self.code, self.out, self.err = name, args, code, out, err
        self.usage = usage  # a usage error's one-line text, after "program: "
        self.stdin, self.fifo, self.frames = stdin, fifo, frames
        self.regs, self.halted, self.border = regs or {}, halted, border


def usage_error(text):
    return dict(code=2, usage=text.encode())


def bad_address(text):
    return usage_error("bad load address '%s': hex digits up to FFFF, as 8000, $8000, 0x8000 or 8000h" % text)


def hex_warnings(path, data):
    """The loader's warnings for an Intel HEX file, read as independently as
    possible: pieces of at most 599 bytes ending after a line feed, a record's
    form checked only where a piece starts a line, at most 20 warnings shown.
    Returns the warnings' text and the error that refuses the file, if any."""
    warnings, line, at, starts_line, ended, valid_seen = [], 1, 0, True, False, False
    isdigit = lambda c: chr(c) in "0123456789abcdefABCDEF"
    value = lambda piece, i: int(bytes(c if isdigit(c) else 48 for c in piece[i:i + 2]).ljust(2, b"0"), 16)
    while at < len(data):
        end = data.find(b"\n", at, at + 599)
        piece = data[at:end + 1] if end >= 0 else data[at:at + 599]
        at += len(piece)
        piece_line, piece_starts = line, starts_line
        starts_line = piece.endswith(b"\n")
        line += starts_line
        if not piece.startswith(b":"):
            continue
        count, kind = value(piece, 1), value(piece, 7)
        address = value(piece, 3) << 8 | value(piece, 5)
        say = lambda text: warnings.append("line %d: %s" % (piece_line, text))
        if piece_starts:
            body = piece.rstrip(b"\r\n")
            record_end = 11 + 2 * count
            if len(body) < record_end:
                say("record shorter than its byte count")
            checked = body[1:min(len(body), record_end)]
            if not all(isdigit(c) for c in checked):
                error = b"Error: '%s' line %d: a non-hex digit in a record: not loaded\n" % (fs(path), piece_line)
                return shown_warnings(path, warnings), error
            if len(body) >= record_end and sum(value(body, i) for i in range(1, record_end, 2)) & 0xFF:
                say("checksum mismatch")
            else:
                valid_seen = valid_seen or len(body) >= record_end
        if kind == 1:
            ended = True
            break
        if kind in (2, 4):
            say("extended address record ignored (64 KiB machine)")
        elif kind in (3, 5):
            say("start address record ignored (the program starts at the load address)")
        elif kind != 0:
            say("unknown record type ignored")
        elif address + count > 0x10000:
            say("data wraps past FFFF to 0000")
    if not valid_seen:
        return shown_warnings(path, warnings), b"Error: '%s' is not Intel HEX: no valid record in it\n" % fs(path)
    if not ended:
        warnings.append("line %d: no end record (type 01)" % line)
    return shown_warnings(path, warnings), None


def shown_warnings(path, warnings):
    text = b"".join(b"Warning: '%s' %s\n" % (fs(path), w.encode()) for w in warnings[:20])
    if len(warnings) > 20:
        text += b"Warning: '%s': more problems, not shown\n" % fs(path)
    return text


def with_warnings(path, outcome):
    """The outcome of a file that loads, or the refusal the loader's reading gives."""
    data = b""
    if os.path.isfile(path):
        with open(path, "rb") as f:
            data = f.read()
    warnings, error = hex_warnings(path, data)
    if error:
        return dict(code=1, out=b"", err=warnings + error)
    return dict(outcome, err=outcome.get("err", b"") + warnings)


def not_intel_hex(path):
    return with_warnings(path, dict(code=0))


def folder(path):
    return dict(code=1, out=b"", err=b"Error: '%s' is a folder, not a program file\n" % fs(path))


def zeros_at_start(path, start, first):
    return b"Warning: '%s': the start address $%04X holds zeros; the first loaded non-zero byte is at $%04X\n" % (
        fs(path), start, first)


def cant_open(path):
    return dict(code=1, out=b"", err=b"Error: can't open '%s'\n" % fs(path))


def hex_without_data(path):
    return dict(code=1, out=b"Loaded 0 bytes from '%s' ($FFFF-$0000)\n" % fs(path))


def raw_loaded(path, count, address):
    return dict(code=0, out=b"Loaded %d bytes from '%s' at $%04X\n" % (count, fs(path), address))


def hex_loaded(path, count, lowest, highest):
    return dict(code=0, out=b"Loaded %d bytes from '%s' ($%04X-$%04X)\n" % (count, fs(path), lowest, highest))


def nonzero_tail(count):
    """Bytes that must never reach memory: RED_HALT again and again, no zero among them."""
    return (RED_HALT * (count // len(RED_HALT) + 1))[:count]


def checked_image(checker, size, room):
    """checker, zeros, MARKER as byte room - 1 (the last byte that fits), then
    non-zero bytes up to size: a loader storing more than room bytes wraps them
    into the range the checker finds zero."""
    image = checker + bytes(room - 1 - len(checker)) + bytes([MARKER])
    return image + nonzero_tail(size - room)


def write(path, data):
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode("latin-1"))
    return path


def assemble_check(args, directory, clean_start, clean_length):
    source = os.path.join(args.programs, "load_check.asm")
    out = os.path.join(directory, "load_check_%04x_%04x.bin" % (clean_start, clean_length))
    result = subprocess.run([args.pasmo, "--bin", "--equ", "CLEAN_START=%d" % clean_start,
                             "--equ", "CLEAN_LENGTH=%d" % clean_length, "--equ", "MARKER=%d" % MARKER,
                             source, out], capture_output=True, text=True, timeout=60)
    e2e.check(result.returncode == 0 and os.path.exists(out),
              "pasmo failed on %s: %s%s" % (source, result.stdout, result.stderr))
    with open(out, "rb") as f:
        return f.read()


def build_cases(args, d):
    cases = []
    add = lambda name, argv, **kw: cases.append(Case(name, argv, **kw))
    running = dict(frames=1, halted=False, border=0)
    green = dict(frames=5, halted=True, border=GREEN_BORDER)

    def checked(clean_start, clean_length):
        # The scan takes 8 instructions a byte: 32768 bytes need 11 frames.
        return dict(frames=100, halted=True, border=GREEN_BORDER,
                    regs={"HALT": "1", "border": "2", "HL": "%04X" % (clean_start + clean_length)})

    # Missing files and directories.
    missing_bin, missing_hex = os.path.join(d, "missing.bin"), os.path.join(d, "missing.hex")
    add("missing raw image", [missing_bin], **cant_open(missing_bin))
    add("missing Intel HEX file", [missing_hex, "4000"], **cant_open(missing_hex))
    folder_bin, folder_hex = os.path.join(d, "folder.bin"), os.path.join(d, "folder.hex")
    os.mkdir(folder_bin)
    os.mkdir(folder_hex)
    add("directory as raw image", [folder_bin], **folder(folder_bin))
    add("directory as Intel HEX", [folder_hex], **folder(folder_hex))

    # Empty inputs. A raw image of 0 bytes loads; the processor runs through zero memory
    # (NOPs): one frame of 25000 instructions ends at 0x61A8, nothing halted, no border.
    empty_bin = write(os.path.join(d, "empty.bin"), b"")
    add("empty raw image", [empty_bin], **raw_loaded(empty_bin, 0, 0x0000), **running,
        regs={"PC": "61A8", "HALT": "0", "border": "0"})
    empty_hex = write(os.path.join(d, "empty.hex"), b"")
    add("empty Intel HEX file", [empty_hex], **not_intel_hex(empty_hex))
    add("/dev/null", ["/dev/null", "8000"], **raw_loaded("/dev/null", 0, 0x8000), **running,
        regs={"PC": "E1A8", "HALT": "0", "border": "0"})
    null_hex = os.path.join(d, "null.hex")
    os.symlink("/dev/null", null_hex)
    add("/dev/null as Intel HEX", [null_hex], **not_intel_hex(null_hex))

    # Streams without a size: read up to the room left below the top of memory.
    checker_low16k = assemble_check(args, d, 0x0000, 0x4000)
    add("FIFO with a writer, 70000 bytes at 4000", [os.path.join(d, "stream.bin"), "4000"],
        fifo=checked_image(checker_low16k, 70000, 0xC000),
        **raw_loaded(os.path.join(d, "stream.bin"), 0xC000, 0x4000), **checked(0x0000, 0x4000))
    add("FIFO with a writer, Intel HEX", [os.path.join(d, "stream.hex")],
        fifo=(hex_record(0x00, 0x0000, GREEN_HALT) + END_RECORD).encode(),
        **hex_loaded(os.path.join(d, "stream.hex"), 5, 0x0000, 0x0004), **green,
        regs={"PC": "0005", "HALT": "1", "border": "2"})
    checker_low32k = assemble_check(args, d, 0x0000, 0x8000)
    add("/dev/stdin from a pipe, 70000 bytes at 8000", ["/dev/stdin", "8000"],
        stdin=checked_image(checker_low32k, 70000, 0x8000),
        **raw_loaded("/dev/stdin", 0x8000, 0x8000), **checked(0x0000, 0x8000))
    add("/dev/stdin from a pipe, short", ["/dev/stdin"], stdin=GREEN_HALT,
        **raw_loaded("/dev/stdin", 5, 0x0000), **green,
        regs={"PC": "0005", "HALT": "1", "border": "2"})

    # Images longer than the room above their load address.
    big = write(os.path.join(d, "big.bin"), checked_image(checker_low32k, 70000, 0x8000))
    add("70000-byte image at 8000", [big, "8000"], **raw_loaded(big, 0x8000, 0x8000),
        **checked(0x0000, 0x8000))
    # One byte fits at FFFF: a NOP, after which the processor wraps to 0x0000 and runs
    # through zeros. Any stored byte of the tail would make it halt with a red border.
    top = write(os.path.join(d, "top.bin"), b"\x00" + nonzero_tail(69999))
    top_running = dict(running, regs={"PC": "61A7", "HALT": "0", "border": "0"})
    add("image at load address FFFF", [top, "FFFF"], **raw_loaded(top, 1, 0xFFFF), **top_running)

    # Intel HEX files that are not what their name says, or odd ones.
    rng = random.Random(7)
    junk = bytes(b if b != ord(":") else 0 for b in (rng.randrange(256) for _ in range(8192)))
    junk_hex = write(os.path.join(d, "junk.hex"), junk)
    add("binary junk named .hex", [junk_hex], **not_intel_hex(junk_hex))
    no_digits = [b for b in range(256) if chr(b) not in "0123456789abcdefABCDEF\n"]
    colon_junk = b"".join(b":" + bytes(rng.choice(no_digits) for _ in range(rng.randrange(1, 700))) + b"\n"
                          for _ in range(40))
    colon_junk_hex = write(os.path.join(d, "colon_junk.HEX"), colon_junk)
    # Every line starts like a record whose fields have no digits: the first is refused.
    add("binary junk after ':' named .HEX", [colon_junk_hex], **not_intel_hex(colon_junk_hex))

    # 10000-character lines are read in pieces of 599 characters, each taken as a line.
    long_lines = (
        # 2 bytes at 0x0000; the later pieces start with 'F' and are skipped.
        (":02000000" + GREEN_HALT[:2].hex().upper()).ljust(10000, "F") + "\n"
        # The first piece holds no record; the second starts with one: 3 bytes at 0x0002.
        + ("Z" * 599 + ":03000200" + GREEN_HALT[2:].hex().upper()).ljust(10000, "0") + "\n"
        # A full record of 255 HALTs at 0x0100; pieces of ':' alone are empty data records.
        + (":FF010000" + "76" * 255).ljust(10000, ":") + "\n"
        + END_RECORD)
    long_hex = write(os.path.join(d, "long_lines.hex"), long_lines)
    add("Intel HEX with 10000-character lines", [long_hex],
        **with_warnings(long_hex, hex_loaded(long_hex, 260, 0x0000, 0x01FE)), **green,
        regs={"PC": "0005", "HALT": "1", "border": "2"})

    only_end = write(os.path.join(d, "only_end.hex"), END_RECORD)
    add("only an end record", [only_end], **with_warnings(only_end, hex_without_data(only_end)))
    end_first = write(os.path.join(d, "end_first.hex"), END_RECORD + hex_record(0x00, 0x0000, GREEN_HALT))
    add("end record before data", [end_first], **with_warnings(end_first, hex_without_data(end_first)))

    every_type = write(os.path.join(d, "every_type.hex"), "".join([
        hex_record(0x04, 0x0000, b"\x00\x01"),          # extended linear address 0x10000
        hex_record(0x02, 0x0000, b"\x00\x10"),          # extended segment address 0x100
        hex_record(0x03, 0x0000, b"\x00\x00\x12\x34"),  # start segment address
        hex_record(0x05, 0x0000, b"\x00\x00\x01\x00"),  # start linear address 0x0100
        hex_record(0x06, 0x0000, RED_HALT),             # unknown types
        hex_record(0xFF, 0x0000, RED_HALT),
        hex_record(0x00, 0x0000, GREEN_HALT),           # the only data
        END_RECORD,
        hex_record(0x00, 0x0000, RED_HALT),             # after the end: not read
    ]))
    add("records of every type", [every_type], **with_warnings(every_type, hex_loaded(every_type, 5, 0x0000, 0x0004)),
        **green,
        regs={"PC": "0005", "HALT": "1", "border": "2"})

    # Paths with spaces and characters outside ASCII, one of them no valid UTF-8.
    odd_dir = os.path.join(d, "dir with spaces \u00fc")
    os.mkdir(odd_dir)
    odd_bin = write(os.path.join(odd_dir, "pr\u00f6gram \u2713 " + os.fsdecode(b"\xff") + ".bin"), GREEN_HALT)
    add("raw image, path with spaces and non-ASCII", [odd_bin], **raw_loaded(odd_bin, 5, 0x0000), **green,
        regs={"PC": "0005", "HALT": "1", "border": "2"})
    odd_hex = write(os.path.join(odd_dir, "R\u00d6M \u2713.HeX"), hex_record(0x00, 0x1234, GREEN_HALT) + END_RECORD)
    add("Intel HEX, path with spaces and non-ASCII", [odd_hex, "1234"],
        **hex_loaded(odd_hex, 5, 0x1234, 0x1238), **green, regs={"PC": "1239", "HALT": "1", "border": "2"})
    odd_missing = os.path.join(odd_dir, "nicht da \u2717.bin")
    add("missing file, path with spaces and non-ASCII", [odd_missing], **cant_open(odd_missing))

    # Load addresses: four spellings of 8000, and anything else a usage error.
    green_bin = write(os.path.join(d, "green.bin"), GREEN_HALT)
    for spelling in ("8000", "$8000", "0x8000", "8000h"):
        add("load address '%s'" % spelling, [green_bin, spelling], **raw_loaded(green_bin, 5, 0x8000), **green,
            regs={"PC": "8005", "HALT": "1", "border": "2"})
    for text in ("zz", "", "10000", "32768", "-0x", "   +7fff", "-1", "ffffffffffff", "$", "0x8000h"):
        add("load address %r" % text, [green_bin, text], **bad_address(text))
    add("a third argument", [green_bin, "8000", green_bin],
        **usage_error("unexpected argument '%s' after the load address" % green_bin))
    add("a second file name", [green_bin, big], **bad_address(big))
    for options in (["--turbo"], ["--turbo", green_bin], [green_bin, "--turbo"], ["-x", green_bin, "8000"]):
        add("an unknown option among %r" % options, options, **usage_error("unknown option '%s'" % options[0 if options[0].startswith("-") else 1]))

    # Intel HEX under sdcc's names, and files with problems that load as before.
    for name in ("green.ihx", "GREEN.IHEX"):
        path = write(os.path.join(d, name), hex_record(0x00, 0x0000, GREEN_HALT) + END_RECORD)
        add("Intel HEX named %s" % name, [path], **hex_loaded(path, 5, 0x0000, 0x0004), **green,
            regs={"PC": "0005", "HALT": "1", "border": "2"})
    record = hex_record(0x00, 0x0000, GREEN_HALT)
    flawed = write(os.path.join(d, "flawed.hex"), "".join([
        record[:-3] + "00\n",                            # checksum mismatch
        hex_record(0x00, 0x0100, RED_HALT)[:12] + "\n",  # short record
        hex_record(0x00, 0xFFFF, b"\x00\x3E"),           # wraps past FFFF onto the same 3E
        hex_record(0x04, 0x0000, b"\x00\x01"),
        hex_record(0x05, 0x0000, b"\x00\x00\x01\x00"),
    ]))  # and no end record
    add("Intel HEX with every kind of problem", [flawed],
        **with_warnings(flawed, hex_loaded(flawed, 5 + 5 + 2, 0x0000, 0xFFFF)), **green,
        regs={"PC": "0005", "HALT": "1", "border": "2"})
    # A digit that is no digit has no value to store: the file is refused, naming the line.
    non_hex = write(os.path.join(d, "non_hex.hex"), record + ":01020000ZZ00\n" + END_RECORD)
    add("Intel HEX with a non-hex digit", [non_hex], code=1,
        err=b"Error: '%s' line 2: a non-hex digit in a record: not loaded\n" % fs(non_hex))

    # Loads that run, but not as their author meant: a warning names what was seen.
    source = "int main(int count, char **names) {\n    return 0;\n}\n"
    assert "v" not in source  # no HALT (0x76) among the bytes the processor runs through
    text_bin = write(os.path.join(d, "sum.c"), source)
    add("C source given as the program", [text_bin], code=0, **running, out=b"",
        err=raw_loaded(text_bin, len(source), 0x0000)["out"]
        + b"Warning: '%s': looks like text (a source file?), not a program: assemble or compile it first\n"
        % fs(text_bin))
    high_hex = write(os.path.join(d, "high.hex"), hex_record(0x00, 0x8000, GREEN_HALT) + END_RECORD)
    add("Intel HEX at 8000 run from 0000", [high_hex], code=0, **green, regs={"PC": "8005", "HALT": "1", "border": "2"},
        out=b"", err=hex_loaded(high_hex, 5, 0x8000, 0x8004)["out"] + zeros_at_start(high_hex, 0x0000, 0x8000))
    padded = write(os.path.join(d, "padded.bin"), bytes(256) + GREEN_HALT)
    add("raw image starting with 256 zero bytes", [padded, "4000"], code=0, **green,
        regs={"PC": "4105", "HALT": "1", "border": "2"}, out=b"",
        err=raw_loaded(padded, 261, 0x4000)["out"] + zeros_at_start(padded, 0x4000, 0x4100))
    # Assembled with ORG 8000h (pasmo wrote the labels beside it), loaded at 0000.
    org_bin = write(os.path.join(d, "org8000.bin"), GREEN_HALT)
    org_sym = write(os.path.join(d, "org8000.sym"), "PORT\t\tEQU 00042H\nstart\t\tEQU 08000H\n")
    add("labels beside the program at another address", [org_bin], code=0, **green,
        regs={"PC": "0005", "HALT": "1", "border": "2"}, out=b"",
        err=raw_loaded(org_bin, 5, 0x0000)["out"]
        + b"Warning: '%s': none of the labels of '%s' ($0042-$8000) lies in the loaded bytes $0000-$0004: "
          b"was it assembled for another address (ORG)?\n" % (fs(org_bin), fs(org_sym)))
    add("labels beside the program where it is loaded", [org_bin, "8000"], **raw_loaded(org_bin, 5, 0x8000),
        **green, regs={"PC": "8005", "HALT": "1", "border": "2"})
    short_pad = write(os.path.join(d, "short_pad.bin"), bytes(255) + GREEN_HALT)
    add("raw image starting with 255 zero bytes", [short_pad], **raw_loaded(short_pad, 260, 0x0000), **green,
        regs={"PC": "0104", "HALT": "1", "border": "2"})
    zero_hex = os.path.join(d, "zero.hex")
    os.symlink("/dev/zero", zero_hex)
    add("Intel HEX that never ends (/dev/zero)", [zero_hex], code=1,
        err=b"Error: '%s' is larger than any Intel HEX file of 64 KiB can be\n" % fs(zero_hex))
    return cases


# ---------------------------------------------------------------- feeding input


class Feeder:
    """Writes a case's bytes into its FIFO or into the program's standard input
    from a thread; a reader that stops early only ends the writing."""

    def __init__(self, case):
        # The FIFO exists before the program starts, which may open it at once.
        self.case = case
        self.fifo = None
        self.thread = None
        if case.fifo is not None:
            self.fifo = case.args[0]
            if os.path.exists(self.fifo):
                os.unlink(self.fifo)
            os.mkfifo(self.fifo)

    def start(self, stdin_pipe=None):
        if self.fifo:
            self.thread = threading.Thread(target=self._write_fifo, daemon=True)
        elif stdin_pipe is not None:
            self.pipe = stdin_pipe
            self.thread = threading.Thread(target=self._write_pipe, daemon=True)
        if self.thread:
            self.thread.start()

    def _write_fifo(self):
        try:
            with open(self.fifo, "wb") as f:  # waits for the reader
                f.write(self.case.fifo)
        except (BrokenPipeError, OSError):
            pass

    def _write_pipe(self):
        try:
            self.pipe.write(self.case.stdin)
            self.pipe.close()
        except (BrokenPipeError, OSError):
            pass

    def finish(self):
        if self.thread is None:
            return
        self.thread.join(timeout=5)
        if self.thread.is_alive() and self.fifo:
            # The program never opened the FIFO: open it to release the writer.
            fd = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)
            self.thread.join(timeout=5)
            os.close(fd)


# ---------------------------------------------------------------- the two programs


def show(data):
    return data.decode("utf-8", errors="backslashreplace")


USAGE = {"vantor_gui": (b"Usage: vantor_gui [rom.bin|rom.hex [load_addr_hex]]\n"
                        b"Options: --dap-port PORT or --dap-socket PATH  serve a debugger; -h, --help  this help\n"
                        b"  --dap-allow-launch  let a debugger's launch replace the program named here\n"
                        b"Keys: typed text, Enter, Backspace, Tab, Delete (127), the arrows (ESC [ A-D) and\n"
                        b"  Ctrl+A-Z (1-26) go to the program; Ctrl+Shift+V or Shift+Insert pastes the clipboard;\n"
                        b"  F1 reset, F9 turbo, F11 fullscreen, F12 screenshot, Escape quits.\n")}


def expected_for(what, case):
    """The case's standard output and error as this program gives them: a
    usage error names the program; both write the loader's line on standard
    error, after any warnings met while reading."""
    if case.usage is not None:
        return b"", b"%s: %s\n" % (what.encode(), case.usage) + USAGE[what]
    return b"", case.err + case.out


def outcome_problem(what, case, code, out, err, out_prefix_only=False):
    problems = []
    expected_out, expected_err = expected_for(what, case)
    if code != case.code:
        problems.append("exit code %s, expected %d%s" % (code, case.code, " (killed by a signal)" if code < 0 else ""))
    if out_prefix_only:
        if not out.startswith(expected_out) or b"Loaded " in out:
            problems.append("standard output holds a loader message")
    elif out != expected_out:
        problems.append("standard output differs, expected %r" % show(expected_out))
    if err != expected_err:
        problems.append("standard error differs, expected %r" % show(expected_err))
    if problems:
        return "%s: %s\n  stdout: %r\n  stderr:\n%s" % (what, "; ".join(problems), show(out), show(err))
    return None


def parse_regs(line):
    return dict(field.split("=", 1) for field in line.split() if "=" in field)


def run_headless(args, case):
    argv = [args.run, "--regs", "--frames", str(case.frames)] + case.args
    feeder = Feeder(case)
    feeder.start()
    try:
        result = subprocess.run(argv, input=case.stdin, stdin=None if case.stdin is not None else subprocess.DEVNULL,
                                capture_output=True, timeout=RUN_TIMEOUT)
    except subprocess.TimeoutExpired:
        return "vantor_run did not end within %.0f s" % RUN_TIMEOUT
    finally:
        feeder.finish()
    out, err = result.stdout, result.stderr
    if case.code != 0:
        return outcome_problem("vantor_run", case, result.returncode, out, err)
    # Only the register line: the programs print nothing.
    lines = out.split(b"\n")
    regs_line = lines[-2] if len(lines) >= 2 else b""
    problem = outcome_problem("vantor_run", case, result.returncode, out[:len(out) - len(regs_line) - 1], err)
    if problem:
        return problem
    regs = parse_regs(regs_line.decode())
    expected = dict(case.regs)
    expected.setdefault("HALT", "1" if case.halted else "0")
    expected.setdefault("border", str(case.border))
    wrong = {k: (regs.get(k), v) for k, v in expected.items() if regs.get(k) != v}
    if wrong:
        return "vantor_run: registers %s (got, expected) in %r" % (wrong, regs_line.decode())
    return None


def spawn_gui(s, label, case):
    out_path = os.path.join(s.dir, label + ".stdout")
    err_path = os.path.join(s.dir, label + ".stderr")
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen([s.args.gui] + case.args, env=s.x_env(), cwd=s.dir, start_new_session=True,
                                stdin=subprocess.PIPE if case.stdin is not None else subprocess.DEVNULL,
                                stdout=out, stderr=err)
    s.procs.append((proc, None))
    s.gui, s.gui_out, s.gui_err = proc, out_path, err_path
    return proc


def gui_output(s):
    with open(s.gui_out, "rb") as out, open(s.gui_err, "rb") as err:
        return out.read(), err.read()


def run_gui(s, case, label):
    feeder = Feeder(case)
    proc = spawn_gui(s, label, case)
    feeder.start(proc.stdin)
    try:
        if case.code != 0:
            try:
                code = proc.wait(timeout=RUN_TIMEOUT)
            except subprocess.TimeoutExpired:
                return "vantor_gui kept running after a failed load (windows: %s)" % s.top_windows()
            out, err = gui_output(s)
            return outcome_problem("vantor_gui", case, code, out, err)

        s.window = s.find_window()
        want = e2e.PALETTE[case.border]
        img = s.wait_screen("border colour %d" % case.border,
                            lambda img: None if img.pixel(0, 0) == want else "border %s" % (img.pixel(0, 0),),
                            timeout=30)
        # A running processor changes the status line (PC, cycles) every frame; a halted one never
        # (its speed field, which a busy host may fill at any time, is left out).
        # A slow build may take a while for its next frame, so a change is waited for; sameness
        # is judged over half a second.
        status = e2e.status_line(img)
        deadline = time.monotonic() + (0.5 if case.halted else 20.0)
        while True:
            time.sleep(0.25)
            later = s.screenshot()
            changed = e2e.status_line(later) != status
            if changed or time.monotonic() >= deadline:
                break
        if changed == case.halted:
            return "vantor_gui: status line %s, expected the processor %s (screenshot %s)" % (
                "changes" if changed else "stays the same", "halted" if case.halted else "running",
                s.keep(later, label))
        if later.pixel(0, 0) != want:
            return "vantor_gui: border changed to %s" % (later.pixel(0, 0),)
        s.focus()
        s.press("Escape")
        code = s.wait_exit()
        out, err = gui_output(s)
        # raylib's own log is on standard output, the loader's lines are not.
        return outcome_problem("vantor_gui", case, code, out, err, out_prefix_only=True)
    finally:
        feeder.finish()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--run")
    parser.add_argument("--gui")
    parser.add_argument("--pasmo", default="pasmo")
    parser.add_argument("--programs", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "programs"))
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    if not args.run and not args.gui:
        parser.error("name vantor_run (--run), vantor_gui (--gui) or both")
    args.run = os.path.abspath(args.run) if args.run else None
    args.gui = os.path.abspath(args.gui) if args.gui else None
    args.work = os.path.abspath(args.work)
    name = "bad_input_" + "_".join(p for p in ("run", "gui") if getattr(args, p))
    passed = failed = 0
    try:
        with e2e.Session(args, name) as s:
            cases = build_cases(args, s.dir)
            if args.run:
                USAGE["vantor_run"] = subprocess.run([args.run, "--help"], capture_output=True).stdout
            if args.gui:
                # A private sound server, so that the window program runs as on a desktop
                # (without one the sound library fills standard error with complaints).
                s.start_pulse()
                s.start_xvfb()
            for number, case in enumerate(cases):
                label = "%02d" % number
                problems = [run_headless(args, case)] if args.run else []
                if args.gui:
                    try:
                        problems.append(run_gui(s, case, label))
                    except e2e.TestFailure as failure:
                        out, err = gui_output(s)
                        problems.append("vantor_gui: %s\n  stdout: %r\n  stderr:\n%s"
                                        % (failure, show(out), show(err)))
                    finally:
                        s._stop(s.gui)
                problems = [p for p in problems if p]
                if problems:
                    failed += 1
                    e2e.log("FAIL %s [%s]\n%s" % (case.name, " ".join(case.args), "\n".join(problems)))
                else:
                    passed += 1
                    e2e.log("ok   %s" % case.name)
            if failed:
                raise e2e.TestFailure("%d of %d cases failed" % (failed, len(cases)))
    except e2e.TestFailure as failure:
        e2e.log("FAIL %s: %s" % (name, failure))
    except Exception:
        traceback.print_exc()
        failed += 1
    e2e.log("%s: %d passed, %d failed" % (name, passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
