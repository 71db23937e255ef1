"""Runs a Windows program under Wine in a pseudo-terminal of 80 by 25, as a user at a terminal would.

Wine gives a program started on a terminal a console of the terminal's size; keys written to the pty
arrive as console input events. What the program draws comes back as the escape sequences Wine writes
for the terminal; `text()` is that output with the sequences taken out, good enough to wait for a word.
"""
import fcntl
import os
import pty
import re
import select
import signal
import struct
import termios
import time

_SEQUENCE = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b[()][0-9A-Za-z]|\x1b[=>78]|\x1b\][^\x07]*\x07")


def windows_path(path):
    """The Wine drive Z: form of an absolute Linux path."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class WinePty:
    def __init__(self, program, args=(), cwd=None, cols=80, rows=25):
        self.output = b""
        self.status = None
        pid, fd = pty.fork()
        if pid == 0:
            try:
                fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
                # No line editing, echo or CR-to-LF from the start: Wine sets its own terminal mode only once
                # the program first waits for input, and a CR typed before that would arrive as LF
                # (Ctrl-Enter). Signals stay on: Wine turns the terminal's SIGINT into Ctrl-C.
                mode = termios.tcgetattr(0)
                mode[0] &= ~(termios.ICRNL | termios.INLCR | termios.IGNCR | termios.IXON)
                mode[3] &= ~(termios.ICANON | termios.ECHO)
                termios.tcsetattr(0, termios.TCSANOW, mode)
                if cwd:
                    os.chdir(cwd)
                os.environ["TERM"] = "xterm"
                os.execvp("wine", ["wine", program] + list(args))
            finally:
                os._exit(127)
        self.pid, self.fd = pid, fd

    def pump(self, seconds):
        """Reads what the program writes for the given time; False once the pty has closed."""
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return True
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.05))
            if ready:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:
                    return False
                if not data:
                    return False
                self.output += data

    def text(self):
        return _SEQUENCE.sub(b"", self.output).decode("utf-8", "replace")

    def wait_for(self, predicate, seconds):
        """Pumps until predicate() holds; gives whether it did within the time."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if predicate():
                return True
            if not self.pump(0.1) and not predicate():
                return predicate()
        return predicate()

    def wait_for_text(self, words, seconds, count=1):
        return self.wait_for(lambda: self.text().count(words) >= count, seconds)

    def send(self, data):
        os.write(self.fd, data if isinstance(data, bytes) else data.encode("latin-1"))

    def wait_exit(self, seconds):
        """The exit status (os.waitstatus_to_exitcode form), or None if still running after the time."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.pump(0.1)
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done:
                self.status = os.waitstatus_to_exitcode(status)
                return self.status
        return None

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                os.waitpid(self.pid, 0)
            except OSError:
                pass
        try:
            os.close(self.fd)
        except OSError:
            pass
