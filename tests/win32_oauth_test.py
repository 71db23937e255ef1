"""The Win32 program's `quillbox --authorize` under Wine in a pty against the tests' authorization server
(tests/fixtures/oauth_server.py over TLS on 127.0.0.1), through WinHTTP: the device grant through to the
stored tokens with the tests' CA trusted through popoauthcafile, Escape while it waits, and certificates
refused before the request's body leaves (another address's, another CA's, a self-signed one, an expired
one, and the tests' CA without popoauthcafile, which the system's store does not hold).

Certificates are made here with tests/fixtures/test_certs.sh; every address is a literal, so no name is
looked up. Usage: python3 win32_oauth_test.py <path of quillbox.exe>   (WINEPREFIX set by the caller)
"""
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import unittest
import warnings

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from win32_pty import WinePty, windows_path  # noqa: E402

PROGRAM = None
CERTS = os.path.join(HERE, "fixtures", "test_certs.sh")
SERVER = os.path.join(HERE, "fixtures", "oauth_server.py")

CONFIG = (";        Config file for Kesh's Quillbox v1.0\r\n;\r\n; Define your POP3 server here.\r\n;\r\n"
          "popserver      127.0.0.1\r\n;\r\n; Your POP3 logon name.\r\n;\r\npopname        sysop\r\n;\r\n"
          "; Your POP3 password.\r\n;\r\npoppass        unused\r\n;\r\n"
          "; How long until you want Kesh's Quillbox to timeout without a responce\r\n; from the server.\r\n"
          ";\r\ntimeout        20\r\n;\r\nEnd of Config File.\r\n")


def certs(*args):
    subprocess.run(["bash", CERTS] + list(args), check=True)


class OAuthServer:
    """oauth_server.py on 127.0.0.1 with the given certificate; commands go through its standard input."""

    def __init__(self, cert, key):
        self.proc = subprocess.Popen([sys.executable, SERVER, cert, key], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            self.stop()
            raise RuntimeError("the authorization server did not start: %r" % line)
        self.port = int(line.split()[1])

    def url(self, path):
        return "https://127.0.0.1:%d%s" % (self.port, path)

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def paths(self):
        return json.loads(self.command("stats"))["paths"]

    def stop(self):
        if self.proc.poll() is None:
            try:
                self.proc.stdin.write("quit\n")
                self.proc.stdin.close()
                self.proc.wait(10)
            except (OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        self.proc.stdout.close()


class Tls11Server:
    """One connection on 127.0.0.1 that speaks TLS 1.1 at most; records the version agreed, if any, and
    whether an HTTP request came over it."""

    def __init__(self, cert, key):
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.context.set_ciphers("DEFAULT:@SECLEVEL=0")  # TLS 1.1 needs the lowest level
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", DeprecationWarning)
            self.context.minimum_version = ssl.TLSVersion.TLSv1
            self.context.maximum_version = ssl.TLSVersion.TLSv1_1
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.listener.settimeout(60)
        self.port = self.listener.getsockname()[1]
        self.record = {"connected": False, "version": None, "request": b""}
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def url(self, path):
        return "https://127.0.0.1:%d%s" % (self.port, path)

    def finish(self):
        self.thread.join(30)
        self.listener.close()
        return self.record

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        self.record["connected"] = True
        conn.settimeout(20)
        try:
            with self.context.wrap_socket(conn, server_side=True) as tls:
                self.record["version"] = tls.version()
                self.record["request"] = tls.recv(4096)
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()


class Win32OAuthTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.certs = tempfile.mkdtemp(prefix="quillbox-win32-oauth-certs-")
        certs("ca", cls.certs)
        certs("server", cls.certs, "good", "good", "IP:127.0.0.1")
        certs("server", cls.certs, "elsewhere", "good", "IP:127.0.0.2,DNS:auth.quillbox.test")
        certs("server", cls.certs, "expired", "expired", "IP:127.0.0.1")
        certs("server", cls.certs, "self", "self", "IP:127.0.0.1")
        cls.other = os.path.join(cls.certs, "other")
        certs("ca", cls.other)
        cls.servers = {}

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()
        shutil.rmtree(cls.certs, ignore_errors=True)

    def server(self, name):
        """One server per certificate, started on first use and kept for the class."""
        if name not in self.servers:
            self.servers[name] = OAuthServer(os.path.join(self.certs, name + ".pem"),
                                             os.path.join(self.certs, name + ".key"))
        return self.servers[name]

    def setUp(self):
        self.folder = None
        self.session = None
        self.new_folder()

    def tearDown(self):
        if self.session:
            self.session.close()
        shutil.rmtree(self.folder, ignore_errors=True)

    def new_folder(self):
        """A folder of its own with a copy of the program, as an operator lays out a door."""
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
        self.folder = tempfile.mkdtemp(prefix="quillbox-win32-oauth-")
        self.program = os.path.join(self.folder, "quillbox.exe")
        shutil.copy(PROGRAM, self.program)

    def configure(self, server, client, cafile):
        lines = ["popoauth       custom", "popoauthclient " + client, "popoauthdevice " + server.url("/device"),
                 "popoauthtoken  " + server.url("/token")]
        if cafile:
            lines.append("popoauthcafile " + windows_path(cafile))
        with open(os.path.join(self.folder, "quillbox.cfg"), "w", newline="") as f:
            f.write(CONFIG + "".join(l + "\r\n" for l in lines))

    def screen_tail(self):
        """The end of what the program showed, without the spinner's turns, for failure messages."""
        text = self.session.text()
        for c in "\u2502/\u2500\\":
            text = text.replace(c, "")
        return " ".join(text.split())[-1500:]

    def read(self, name):
        path = os.path.join(self.folder, name)
        if not os.path.exists(path):
            return ""
        with open(path, encoding="latin-1") as f:
            return f.read()

    def authorize(self):
        self.session = WinePty(self.program, ["--authorize"], cwd=self.folder)
        self.assertTrue(self.session.wait_for_text("Authorize Kesh's Quillbox", 60), self.screen_tail())

    def test_device_grant_stores_the_tokens(self):
        server = self.server("good")
        self.configure(server, "device-quick", os.path.join(self.certs, "ca.pem"))
        before = len(server.paths())
        self.authorize()
        self.assertTrue(self.session.wait_for_text("QBX-4417", 60), self.screen_tail())
        self.assertIn("https://127.0.0.1/devicelogin", self.session.text())
        self.assertTrue(self.session.wait_for_text("Kesh's Quillbox is now authorized.", 60), self.screen_tail())
        self.session.pump(0.5)
        self.session.send("\r")
        self.assertEqual(self.session.wait_exit(30), 0, self.screen_tail())
        # the device code, then polls until granted (device-quick: pending, then the tokens)
        self.assertEqual(server.paths()[before:], ["/device", "/token", "/token"])
        tokens = self.read("quillbox.tok")
        access = [l.split(" ", 1)[1] for l in tokens.splitlines() if l.startswith("access_token at-")]
        refresh = [l.split(" ", 1)[1] for l in tokens.splitlines() if l.startswith("refresh_token rt-")]
        self.assertEqual((len(access), len(refresh)), (1, 1), tokens)
        self.assertEqual(server.command("refresh " + refresh[0]), "ok")  # the server knows it
        log = self.read("quillbox.log")
        for secret in access + refresh:
            self.assertNotIn(secret, self.session.text())
            self.assertNotIn(secret, log)

    def test_escape_while_waiting_stores_nothing(self):
        server = self.server("good")
        self.configure(server, "device-ok", os.path.join(self.certs, "ca.pem"))
        self.authorize()
        self.assertTrue(self.session.wait_for_text("Waiting for the sign-in", 60), self.screen_tail())
        self.session.pump(0.5)
        # Wine's terminal input holds a lone ESC as the start of a sequence; a second one lets it through as
        # the Escape key.
        self.session.send("\x1b\x1b")
        self.assertTrue(self.session.wait_for_text("Authorization called off.", 30), self.screen_tail())
        self.session.pump(0.5)
        self.session.send("\r")
        self.assertEqual(self.session.wait_exit(30), 5, self.screen_tail())
        self.assertFalse(os.path.exists(os.path.join(self.folder, "quillbox.tok")))

    def test_tls_below_1_2_is_refused(self):
        server = Tls11Server(os.path.join(self.certs, "good.pem"), os.path.join(self.certs, "good.key"))
        self.configure(server, "device-quick", os.path.join(self.certs, "ca.pem"))
        self.authorize()
        self.assertTrue(self.session.wait_for_text("The provider gave no code", 60), self.screen_tail())
        self.session.pump(0.5)
        self.session.send("\r")
        self.assertEqual(self.session.wait_exit(30), 5, self.screen_tail())
        record = server.finish()
        self.assertTrue(record["connected"])  # the program did come, and went at the handshake
        self.assertIsNone(record["version"], record)
        self.assertEqual(record["request"], b"")

    def test_refused_certificates_stop_the_request_before_its_body(self):
        # The program judges the name, and the chain against popoauthcafile, once the request's headers are
        # out; WinHTTP refuses the rest in the handshake (Wine gives no message texts, only the number).
        ours_name = "the certificate is not for 127.0.0.1"
        ours_ca = "the certificate does not lead to popoauthcafile's CA"
        winhttp = "WinHTTP error 12"
        cases = [
            ("another address's", "elsewhere", "ca.pem", ours_name),
            ("expired", "expired", "ca.pem", winhttp),
            ("self-signed", "self", "ca.pem", ours_ca),
            ("another CA's file", "good", os.path.join("other", "ca.pem"), ours_ca),
            ("no popoauthcafile: the system's store", "good", None, winhttp),
        ]
        for what, cert, cafile, why in cases:
            with self.subTest(what):
                self.new_folder()
                server = self.server(cert)
                self.configure(server, "device-quick", cafile and os.path.join(self.certs, cafile))
                before = len(server.paths())
                self.authorize()
                self.assertTrue(self.session.wait_for_text("The provider gave no code", 60), self.screen_tail())
                self.assertNotIn("QBX-4417", self.session.text())
                self.session.pump(0.5)
                self.session.send("\r")
                self.assertEqual(self.session.wait_exit(30), 5, self.screen_tail())
                # Each log entry has a writer of its own; the program's end waits for them all.
                self.assertIn("ERROR!  OAuth2 device authorization: " + why, self.read("quillbox.log"))
                self.assertEqual(server.paths()[before:], [])  # the body never reached the server
                self.assertFalse(os.path.exists(os.path.join(self.folder, "quillbox.tok")))
                self.session.close()
                self.session = None


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
