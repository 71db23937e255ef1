"""The Win32 program under Wine in a pty against a scripted POP3 server on loopback: a View that marks
two of three messages, the deferred deletion at Quit, and in a second run a Delete all. The server knows
no CAPA, so each login asks for it and goes on in plain text (popsecurity auto).

The server speaks the default script of tests/fixtures/scripted_pop3.h (greeting "+OK ready", USER and
PASS "+OK", STAT, LIST n, TOP n k, DELE n marks, QUIT removes the marked) and records each connection's
commands. A second case takes the password from poppasscmd through cmd /c. Usage: python3 win32_pop3_test.py <path of quillbox.exe>   (WINEPREFIX set by the caller)
"""
import os
import random
import shutil
import socket
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from win32_pty import WinePty  # noqa: E402

PROGRAM = None


class ScriptedPop3:
    """POP3 on host:110 with a small mailbox; one thread per connection."""

    def __init__(self, messages):
        self.messages = list(messages)
        self.lock = threading.Lock()
        self.connections = []  # per connection: the command lines received
        self.listener = None
        for _ in range(50):
            host = "127.0.%d.%d" % (random.randint(150, 250), random.randint(2, 250))
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                sock.bind((host, 110))
            except OSError:
                sock.close()
                continue
            sock.listen(8)
            self.host, self.listener = host, sock
            break
        if self.listener is None:
            raise RuntimeError("no free loopback address for port 110")
        threading.Thread(target=self._accept, daemon=True).start()

    def commands(self, n):
        with self.lock:
            return list(self.connections[n]) if n < len(self.connections) else []

    def connection_count(self):
        with self.lock:
            return len(self.connections)

    def close(self):
        self.listener.close()

    def _accept(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                record = []
                self.connections.append(record)
            threading.Thread(target=self._serve, args=(conn, record), daemon=True).start()

    def _serve(self, conn, record):
        marked = set()
        reader = conn.makefile("rb")

        def send(*lines):
            conn.sendall(b"".join(l.encode("latin-1") + b"\r\n" for l in lines))

        def number(word):
            try:
                n = int(word)
            except ValueError:
                return None
            return n if 1 <= n <= len(self.messages) and n not in marked else None

        def stuffed(text):
            return ["." + l if l.startswith(".") else l for l in text.split("\r\n")]

        try:
            send("+OK ready")
            while True:
                raw = reader.readline()
                if not raw:
                    return
                line = raw.decode("latin-1").rstrip("\r\n")
                with self.lock:
                    record.append(line)
                words = line.split()
                verb = words[0].upper() if words else ""
                arg = number(words[1]) if len(words) > 1 else None
                if verb in ("USER", "PASS", "NOOP"):
                    send("+OK")
                elif verb == "STAT":
                    live = [m for i, m in enumerate(self.messages, 1) if i not in marked]
                    send("+OK %d %d" % (len(live), sum(len(m) for m in live)))
                elif verb == "LIST" and arg:
                    send("+OK %d %d" % (arg, len(self.messages[arg - 1])))
                elif verb == "TOP" and arg and len(words) > 2:
                    head, _, body = self.messages[arg - 1].partition("\r\n\r\n")
                    body_lines = body.split("\r\n")[: int(words[2])]
                    send("+OK", *stuffed(head), "", *stuffed("\r\n".join(body_lines)), ".")
                elif verb == "DELE" and arg:
                    marked.add(arg)
                    send("+OK")
                elif verb == "QUIT":
                    with self.lock:
                        self.messages = [m for i, m in enumerate(self.messages, 1) if i not in marked]
                    send("+OK bye")
                    return
                else:
                    send("-ERR unknown")
        except OSError:
            return
        finally:
            conn.close()


def message(n):
    return ("From: sender%d@example.org\r\nSubject: Test number %d\r\nDate: Mon, 5 Jan 1999 09:05:00\r\n"
            "\r\nBody line one of %d\r\nBody line two\r\n" % (n, n, n))


CONFIG = (";        Config file for Kesh's Quillbox v1.0\r\n;\r\n; Define your POP3 server here.\r\n;\r\n"
          "popserver      {host}\r\n;\r\n; Your POP3 logon name.\r\n;\r\npopname        joe\r\n;\r\n"
          "; Your POP3 password.\r\n;\r\npoppass        secret word\r\n;\r\n"
          "; How long until you want Kesh's Quillbox to timeout without a responce\r\n; from the server.\r\n"
          ";\r\ntimeout        20\r\n;\r\nEnd of Config File.\r\n")


class Win32Pop3Test(unittest.TestCase):
    def setUp(self):
        self.server = ScriptedPop3([message(1), message(2), message(3)])
        self.folder = tempfile.mkdtemp(prefix="quillbox-win32-pop3-")
        self.program = os.path.join(self.folder, "quillbox.exe")
        shutil.copy(PROGRAM, self.program)
        with open(os.path.join(self.folder, "quillbox.cfg"), "w", newline="") as f:
            f.write(CONFIG.format(host=self.server.host))
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()
        self.server.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def screen_tail(self):
        """The end of what the program showed, without the spinner's turns, for failure messages."""
        text = self.session.text()
        for c in "\u2502/\u2500\\":
            text = text.replace(c, "")
        return " ".join(text.split())[-1500:]

    def start(self):
        self.session = WinePty(self.program, cwd=self.folder)
        self.assertTrue(self.session.wait_for_text("Win32", 60), self.screen_tail())

    def menu_shown(self, times):
        self.assertTrue(self.session.wait_for_text("(Q)uit", 60, count=times), self.screen_tail())

    def wait_commands(self, n, last):
        ok = self.session.wait_for(lambda: last in self.server.commands(n), 60)
        self.assertTrue(ok, (self.server.commands(n), self.screen_tail()))

    def test_view_marks_two_quit_deletes_them_then_delete_all_removes_the_rest(self):
        self.start()
        self.session.send("\r")  # the start screen's Enter
        self.menu_shown(1)
        self.session.send("v")
        self.wait_commands(0, "QUIT")
        self.assertEqual(self.server.commands(0), ["CAPA", "USER joe", "PASS secret word", "STAT", "UIDL",
                                                   "LIST 1", "TOP 1 7", "LIST 2", "TOP 2 7", "LIST 3",
                                                   "TOP 3 7", "QUIT"])
        # The first message screen comes whole; the next ones bring only the cells that differ from the one
        # before (the number of a subject), which Wine passes on as such. A screen is up once its message's
        # capture file, read for it, is erased: the program erases it just before it waits for the key.
        self.assertTrue(self.session.wait_for_text("Test number 1", 60), self.screen_tail())
        for n, key in ((1, "d"), (2, "n"), (3, "D")):
            capture = os.path.join(self.folder, "%d.tmp" % n)
            self.assertTrue(self.session.wait_for(lambda: not os.path.exists(capture), 60), self.screen_tail())
            self.session.pump(0.3)
            self.session.send(key)
        # Wine redraws only the cells that change, so the menu's words need not come again: wait for the
        # deletion list instead; the menu keeps a key typed before it is drawn.
        todel = os.path.join(self.folder, "todel.dat")
        self.assertTrue(self.session.wait_for(lambda: os.path.exists(todel) and os.path.getsize(todel) == 8, 60),
                        self.screen_tail())
        with open(todel, "rb") as f:
            self.assertEqual(f.read(), bytes([1, 0, 0, 0, 3, 0, 0, 0]))
        self.session.pump(1)
        self.session.send("q")
        self.wait_commands(1, "QUIT")
        # The server knows no UIDL: each marked message is found again by its number, size and header.
        self.assertEqual(self.server.commands(1), ["CAPA", "USER joe", "PASS secret word", "UIDL", "LIST 1",
                                                   "TOP 1 0", "LIST 3", "TOP 3 0", "DELE 1", "DELE 3", "QUIT"])
        self.assertEqual(self.session.wait_exit(60), 0, self.screen_tail())
        self.assertEqual(len(self.server.messages), 1)
        self.assertIn("Test number 2", self.server.messages[0])
        self.assertFalse(os.path.exists(os.path.join(self.folder, "todel.dat")))

        # A second run: Delete all, answered Yes with Enter, removes the message left.
        self.session.close()
        self.start()
        self.session.send("\r")
        self.menu_shown(1)
        self.session.send("d")
        self.assertTrue(self.session.wait_for_text("ure?", 60), self.screen_tail())
        self.session.pump(0.3)
        self.session.send("\r")
        self.wait_commands(2, "QUIT")
        self.assertEqual(self.server.commands(2), ["CAPA", "USER joe", "PASS secret word", "STAT", "DELE 1", "QUIT"])
        self.assertTrue(self.session.wait_for_text("essages", 60), self.screen_tail())  # "Deleted 1 messages"
        self.session.pump(1)
        self.session.send("\r")  # its Enter prompt; keys before the menu is up would be dropped by it
        self.session.pump(2)
        self.session.send("q")
        self.assertEqual(self.session.wait_exit(60), 0, self.screen_tail())
        self.assertEqual(self.server.messages, [])
        self.assertEqual(self.server.connection_count(), 3)


class Win32PassCommandTest(unittest.TestCase):
    """poppasscmd through cmd /c: the password from its output, or the failure named."""

    def run_view(self, command, deep=False):
        self.server = ScriptedPop3([])
        self.folder = tempfile.mkdtemp(prefix="quillbox-win32-passcmd-")
        # The log goes to the program's folder, the settings are read in the current one. deep: a program
        # folder longer than MAX_PATH (260), whose name a fixed buffer would cut (Wine itself takes no
        # current folder that long, so the settings stay above it).
        self.program_folder = self.folder
        if deep:
            self.program_folder = os.path.join(self.folder, *(["a-folder-of-forty-characters-in-its-name"] * 8))
            os.makedirs(self.program_folder)
        program = os.path.join(self.program_folder, "quillbox.exe")
        shutil.copy(PROGRAM, program)
        config = CONFIG.format(host=self.server.host).replace("poppass        secret word", "poppass")
        with open(os.path.join(self.folder, "quillbox.cfg"), "w", newline="") as f:
            f.write(config + "poppasscmd     " + command + "\r\n")
        self.session = WinePty(program, cwd=self.folder)
        self.assertTrue(self.session.wait_for_text("Win32", 60), self.session.text()[-1500:])
        self.session.send("\r")
        self.assertTrue(self.session.wait_for_text("(Q)uit", 60), self.session.text()[-1500:])
        self.session.send("v")

    def log_with(self, words):
        path = os.path.join(self.program_folder, "quillbox.log")

        def holds():
            if not os.path.exists(path):
                return False
            with open(path, "rb") as f:
                return words.encode() in f.read()
        self.assertTrue(self.session.wait_for(holds, 60), self.session.text()[-1500:])
        with open(path, "rb") as f:
            return f.read().decode("latin-1")

    def tearDown(self):
        self.session.close()
        self.server.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def finish(self):
        self.session.pump(1)
        self.session.send("\r")  # the Enter prompt
        self.session.pump(2)
        self.session.send("q")
        self.assertEqual(self.session.wait_exit(60), 0, self.session.text()[-1500:])

    def test_the_password_comes_from_the_command(self):
        self.run_view("echo s3cret")
        self.assertTrue(self.session.wait_for(lambda: "STAT" in self.server.commands(0), 60),
                        (self.server.commands(0), self.session.text()[-1500:]))
        self.assertEqual(self.server.commands(0), ["CAPA", "USER joe", "PASS s3cret", "STAT"])
        log = self.log_with("No mail on POP3 server.")
        self.assertNotIn("s3cret", log)
        self.finish()

    def test_a_failing_command_is_named_and_nothing_connects(self):
        self.run_view("exit 3")
        log = self.log_with("poppasscmd failed")
        self.assertIn("ERROR!  poppasscmd failed (exit status 3).", log)
        self.assertEqual(self.server.connection_count(), 0)
        self.finish()

    def test_a_program_folder_past_max_path_keeps_its_log(self):
        self.run_view("exit 3", deep=True)
        self.assertGreater(len(self.program_folder), 300)
        log = self.log_with("poppasscmd failed")  # in the program's own folder, found whole
        self.assertIn("ERROR!  poppasscmd failed (exit status 3).", log)
        self.finish()


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
