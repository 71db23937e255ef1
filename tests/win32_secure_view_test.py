"""The Win32 program under Wine in a pty against a private Dovecot that requires TLS (ssl = required,
STLS on port 110, POP3S on 995), with certificates of a private CA made now by tests/fixtures/test_certs.sh:
a View over POP3S and one over STLS, the CA trusted through popcafile, and a certificate refused when it
is not. Needs root (port 110, Dovecot's mail user) and Debian's dovecot-core, dovecot-pop3d and openssl.
Usage: python3 win32_secure_view_test.py <path of quillbox.exe>   (WINEPREFIX set by the caller)
"""
import os
import pwd
import grp
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from win32_pty import WinePty, windows_path  # noqa: E402

PROGRAM = None
CERTS = os.path.join(HERE, "fixtures", "test_certs.sh")
SUBJECTS = ["Secured one", "Secured two"]


class Dovecot:
    """A throw-away Dovecot on 127.0.0.N with TLS required, holding two messages for joe / secret."""

    def __init__(self, folder, cert, key):
        self.folder = folder
        uid = pwd.getpwnam("nobody").pw_uid
        gid = grp.getgrnam("nogroup").gr_gid
        for sub in ("run", "state", "Maildir/new", "Maildir/cur", "Maildir/tmp"):
            os.makedirs(os.path.join(folder, sub), exist_ok=True)
        os.chmod(folder, 0o755)
        for sub in ("Maildir", "Maildir/new", "Maildir/cur", "Maildir/tmp"):
            os.chown(os.path.join(folder, sub), uid, gid)
        for i, subject in enumerate(SUBJECTS, 1):
            path = os.path.join(folder, "Maildir/new", "%d.M%dP%d.quillbox" % (1000000000 + i, i, os.getpid()))
            with open(path, "w") as f:
                f.write("From: sysop@example.org\nSubject: %s\n\nbody\n" % subject)
            os.chown(path, uid, gid)
        with open(os.path.join(folder, "passwd"), "w") as f:
            f.write("joe:{PLAIN}secret:%d:%d::%s::\n" % (uid, gid, folder))
        self.proc = None
        for _ in range(50):
            host = "127.0.0.%d" % random.randint(10, 249)
            if self._free(host):
                self.host = host
                break
        else:
            raise RuntimeError("no free 127.0.0.N for Dovecot")
        conf = os.path.join(folder, "dovecot.conf")
        with open(conf, "w") as f:
            f.write("""instance_name = qb-win32-{pid}
base_dir = {d}/run
state_dir = {d}/state
listen = {host}
protocols = pop3
ssl = required
disable_plaintext_auth = yes
ssl_cert = <{cert}
ssl_key = <{key}
ssl_min_protocol = TLSv1.2
service pop3-login {{
  inet_listener pop3 {{
    port = 110
  }}
  inet_listener pop3s {{
    port = 995
    ssl = yes
  }}
}}
auth_mechanisms = plain
auth_failure_delay = 0
log_path = {d}/dovecot.log
mail_location = maildir:{d}/Maildir
first_valid_uid = {uid}
first_valid_gid = {gid}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN {d}/passwd
}}
userdb {{
  driver = passwd-file
  args = {d}/passwd
}}
""".format(pid=os.getpid(), d=folder, host=self.host, cert=cert, key=key, uid=uid, gid=gid))
        self.proc = subprocess.Popen(["/usr/sbin/dovecot", "-F", "-c", conf], start_new_session=True,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while time.time() < deadline:
            try:
                with socket.create_connection((self.host, 110), timeout=1) as s:
                    if s.recv(64).startswith(b"+OK"):
                        return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("Dovecot did not answer on %s:110" % self.host)

    @staticmethod
    def _free(host):
        with socket.socket() as s:
            try:
                s.bind((host, 110))
                return True
            except OSError:
                return False

    def subjects(self):
        found = []
        for sub in ("new", "cur"):
            for name in sorted(os.listdir(os.path.join(self.folder, "Maildir", sub))):
                with open(os.path.join(self.folder, "Maildir", sub, name)) as f:
                    for line in f:
                        if line.startswith("Subject: "):
                            found.append(line[9:].strip())
        return sorted(found)

    def log(self):
        try:
            with open(os.path.join(self.folder, "dovecot.log")) as f:
                return f.read()
        except OSError:
            return ""

    def stop(self):
        if self.proc:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()
            self.proc = None


CONFIG = (";        Config file for Kesh's Quillbox v1.0\r\n;\r\n; Define your POP3 server here.\r\n;\r\n"
          "popserver      {host}\r\n;\r\n; Your POP3 logon name.\r\n;\r\npopname        joe\r\n;\r\n"
          "; Your POP3 password.\r\n;\r\npoppass        secret\r\n;\r\n"
          "; How long until you want Kesh's Quillbox to timeout without a responce\r\n; from the server.\r\n"
          ";\r\ntimeout        20\r\n;\r\nEnd of Config File.\r\n")


class Win32SecureViewTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quillbox-win32-tls-")
        os.chmod(cls.work, 0o755)
        certs = os.path.join(cls.work, "certs")
        subprocess.run(["bash", CERTS, "ca", certs], check=True)
        san = ",".join("IP:127.0.0.%d" % n for n in range(10, 250))
        subprocess.run(["bash", CERTS, "server", certs, "pop", "good", san], check=True)
        cls.ca = os.path.join(certs, "ca.pem")
        cls.cert = os.path.join(certs, "pop.pem")
        cls.key = os.path.join(certs, "pop.key")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.server = Dovecot(tempfile.mkdtemp(prefix="dovecot-", dir=self.work), self.cert, self.key)
        self.folder = tempfile.mkdtemp(prefix="prog-", dir=self.work)
        self.program = os.path.join(self.folder, "quillbox.exe")
        shutil.copy(PROGRAM, self.program)
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()
        self.server.stop()

    def configure(self, *extra):
        with open(os.path.join(self.folder, "quillbox.cfg"), "w", newline="") as f:
            f.write(CONFIG.format(host=self.server.host) + "".join(line + "\r\n" for line in extra))

    def screen_tail(self):
        text = self.session.text()
        for c in "\u2502/\u2500\\":
            text = text.replace(c, "")
        return " ".join(text.split())[-1500:] + "\n" + self.server.log()[-1500:]

    def start_to_menu(self):
        self.session = WinePty(self.program, cwd=self.folder)
        self.assertTrue(self.session.wait_for_text("Win32", 60), self.screen_tail())
        self.session.send("\r")
        self.assertTrue(self.session.wait_for_text("(Q)uit", 60), self.screen_tail())

    def view_mark_first_and_quit(self):
        self.session.send("v")
        # Only the first message screen comes whole; the second brings the cells that differ from the first.
        # A screen is up once its capture file is erased, just before the program waits for the key.
        self.assertTrue(self.session.wait_for_text(SUBJECTS[0], 60), self.screen_tail())
        for n, key in ((1, "d"), (2, "\r")):
            capture = os.path.join(self.folder, "%d.tmp" % n)
            self.assertTrue(self.session.wait_for(lambda: not os.path.exists(capture), 60), self.screen_tail())
            self.session.pump(0.3)
            self.session.send(key)
        todel = os.path.join(self.folder, "todel.dat")
        self.assertTrue(self.session.wait_for(lambda: os.path.exists(todel), 60), self.screen_tail())
        self.session.pump(1)
        self.session.send("q")
        self.assertEqual(self.session.wait_exit(60), 0, self.screen_tail())
        self.assertEqual(self.server.subjects(), [SUBJECTS[1]], self.screen_tail())
        logins = [l for l in self.server.log().splitlines() if "Login: user=<joe>" in l]
        self.assertEqual(len(logins), 2, self.server.log())
        for line in logins:
            self.assertIn(", TLS,", line)

    def test_view_over_pop3s(self):
        self.configure("popsecurity tls", "popcafile " + windows_path(self.ca))
        self.start_to_menu()
        self.view_mark_first_and_quit()

    def test_view_over_stls(self):
        self.configure("popsecurity starttls", "popcafile " + windows_path(self.ca))
        self.start_to_menu()
        self.view_mark_first_and_quit()

    def test_untrusted_certificate_is_refused_before_the_login(self):
        self.configure("popsecurity tls")
        self.start_to_menu()
        self.session.send("v")
        self.assertTrue(self.session.wait_for_text("not trusted", 60), self.screen_tail())
        fingerprint = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", self.cert],
                                     capture_output=True, text=True, check=True).stdout.strip().split("=")[1]
        # One value on one line, as it is copied: the 64 hex digits without their colons.
        self.assertTrue(self.session.wait_for_text(fingerprint.replace(":", ""), 30), self.screen_tail())
        self.assertNotIn("Login: user=<joe>", self.server.log())
        self.session.send("\r")
        self.session.pump(2)
        self.session.send("q")
        self.assertEqual(self.session.wait_exit(60), 0, self.screen_tail())
        self.assertEqual(self.server.subjects(), sorted(SUBJECTS))


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
