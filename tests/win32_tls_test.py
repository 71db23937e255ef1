"""The Win32 TLS backend under Wine against small TLS servers on a loopback address: the certificate check
in each way it can end (with the fingerprint shown as openssl prints it), a stalled handshake ended at the
time limit, a peer that speaks no TLS or too old a TLS, and bytes both ways once secured.

Certificates are made here with tests/fixtures/test_certs.sh. Each server sends "+OK hello" after the
handshake, answers QUIT with "+OK bye" and then sends close_notify. The probe (tests/win32_tls_probe.cpp)
connects by address; a DNS name for the check is passed apart (--name), so no name is looked up.
Usage: python3 win32_tls_test.py <path of win32_tls_probe.exe>   (WINEPREFIX set by the caller)
"""
import os
import random
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import warnings
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
CERTS_SCRIPT = os.path.join(HERE, "fixtures", "test_certs.sh")
PROBE = None
NAME = "pop.quillbox.test"
SILENCE_MS = 1500
BULK_LINES = 3000
UPLOAD_BYTES = 100000


def fnv(data):
    value = 2166136261
    for byte in data:
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return "%08x" % value


def bulk_lines():
    rng = random.Random(7)
    letters = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789:;-"
    return ["".join(rng.choice(letters) for _ in range(rng.randint(0, 1500))) for _ in range(BULK_LINES)]


def wine_path(path):
    return "Z:" + path.replace("/", "\\")


def free_address():
    """A loopback address of its own, so certificates can name it (and another one not)."""
    for _ in range(50):
        host = "127.0.%d.%d" % (random.randint(150, 250), random.randint(2, 250))
        probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            probe.bind((host, 0))
            return host
        except OSError:
            continue
        finally:
            probe.close()
    raise RuntimeError("no free loopback address")


class Server:
    """One connection on host:<free port>, served in a thread as behaviour says."""

    def __init__(self, host, behaviour, cert=None, key=None):
        self.behaviour = behaviour
        self.record = {"client_sent": None, "version": None, "lines": [], "error": None}
        self.context = None
        if behaviour in ("tls", "bulk", "tls11", "trickle"):
            self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.context.load_cert_chain(cert, key)
            if behaviour == "tls11":
                self.context.set_ciphers("DEFAULT:@SECLEVEL=0")  # TLS 1.1 needs the lowest level
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore", DeprecationWarning)
                    self.context.minimum_version = ssl.TLSVersion.TLSv1_1
                    self.context.maximum_version = ssl.TLSVersion.TLSv1_1
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind((host, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def finish(self):
        self.thread.join(30)
        self.listener.close()
        return self.record

    def _serve(self):
        self.listener.settimeout(30)
        try:
            conn, _ = self.listener.accept()
        except OSError as error:
            self.record["error"] = "accept: %s" % error
            return
        conn.settimeout(20)
        try:
            self.record["client_sent"] = conn.recv(1, socket.MSG_PEEK) != b""
            if self.behaviour == "silent":
                while conn.recv(4096):
                    pass
            elif self.behaviour == "plain":
                conn.sendall(b"+OK I speak no TLS\r\n")
                while conn.recv(4096):
                    pass
            elif self.behaviour == "trickle":
                self._trickle(conn)
            elif self.record["client_sent"]:
                self._tls(conn)
        except (OSError, ssl.SSLError) as error:
            self.record["error"] = str(error)
        finally:
            conn.close()

    def _tls(self, conn):
        with self.context.wrap_socket(conn, server_side=True) as tls:
            self._secured(tls)

    def _trickle(self, conn):
        """The same dialogue with every record cut into pieces of 3 bytes, each sent on its own."""
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        tls = self.context.wrap_bio(incoming, outgoing, server_side=True)

        def flush():
            data = outgoing.read()
            for at in range(0, len(data), 3):
                conn.sendall(data[at:at + 3])
                time.sleep(0.001)

        def until_done(step):
            while True:
                try:
                    return step()
                except ssl.SSLWantReadError:
                    flush()
                    data = conn.recv(65536)
                    if not data:
                        raise EOFError("the client closed")
                    incoming.write(data)

        until_done(tls.do_handshake)
        self.record["version"] = tls.version()
        tls.write(b"+OK hello\r\n")  # goes out with the handshake's last bytes
        flush()
        line = b""
        while not line.endswith(b"\n"):
            line += until_done(lambda: tls.read(1024))
        self.record["lines"].append(line)
        tls.write(b"+OK bye\r\n")
        try:
            tls.unwrap()
        except ssl.SSLWantReadError:
            pass
        flush()
        conn.settimeout(3)
        try:
            conn.recv(1)
        except OSError:
            pass

    def _secured(self, tls):
        self.record["version"] = tls.version()
        tls.sendall(b"+OK hello\r\n")
        reader = tls.makefile("rb")
        if self.behaviour == "bulk":
            tls.sendall(b"".join(line.encode() + b"\r\n" for line in bulk_lines()) + b".\r\n")
            upload = reader.readline().rstrip(b"\r\n")
            tls.sendall(b"+OK %d %s\r\n" % (len(upload), fnv(upload).encode()))
        line = reader.readline()
        if line:
            self.record["lines"].append(line)
        tls.sendall(b"+OK bye\r\n")
        tls.settimeout(3)
        try:
            tls.unwrap()  # sends close_notify; the probe ends without one of its own
        except (OSError, ssl.SSLError):
            pass


def run_probe(args, limit=60):
    started = time.monotonic()
    done = subprocess.run(["wine", PROBE] + args, capture_output=True, timeout=limit)
    wall = time.monotonic() - started
    report = {}
    for line in done.stdout.decode("latin-1").splitlines():
        key, _, value = line.partition(" ")
        report[key] = value.rstrip("\r")
    return report, wall, done


class Win32TlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quillbox-tls.")
        cls.host = free_address()
        cls.other_host = free_address()
        d = cls.work

        def make(*args):
            subprocess.run(["bash", CERTS_SCRIPT] + list(args), check=True)

        make("ca", d)
        make("ca", os.path.join(d, "other"))
        san = "DNS:%s,IP:%s" % (NAME, cls.host)
        make("server", d, "good", "good", san)
        make("server", d, "wild", "good", "DNS:*.quillbox.test")
        make("server", d, "elsewhere", "good", "DNS:mail.quillbox.test,IP:%s" % cls.other_host)
        make("server", d, "namedip", "good", "DNS:%s" % cls.host)
        make("server", d, "expired", "expired", san)
        make("server", d, "self", "self", san)
        # The good certificate with one bit of its signature turned: same key, forged contents.
        with open(os.path.join(d, "good.pem")) as good:
            der = bytearray(ssl.PEM_cert_to_DER_cert(good.read()))
        der[-1] ^= 1
        with open(os.path.join(d, "forged.pem"), "w") as out:
            out.write(ssl.DER_cert_to_PEM_cert(bytes(der)))
        with open(os.path.join(d, "nocert.pem"), "w") as out:
            out.write("no certificate here\n")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def cert(self, name):
        return os.path.join(self.work, name + ".pem")

    def key(self, name):
        return os.path.join(self.work, ("good" if name == "forged" else name) + ".key")

    def fingerprint(self, name):
        out = subprocess.run(["openssl", "x509", "-in", self.cert(name), "-noout", "-fingerprint", "-sha256"],
                             capture_output=True, text=True, check=True).stdout
        return out.strip().split("=", 1)[1]

    def ca(self, which="ca"):
        paths = {"ca": "ca.pem", "other": os.path.join("other", "ca.pem"), "missing": "missing.pem",
                 "nocert": "nocert.pem", "self": "self.pem"}
        return ["--ca", wine_path(os.path.join(self.work, paths[which]))]

    def secured(self, report, record, quit_line=b"QUIT\r\n"):
        self.assertEqual(report.get("line"), "+OK hello")
        self.assertEqual(report.get("quit"), "sent")
        self.assertEqual(report.get("reply"), "+OK bye")
        self.assertEqual(report.get("end"), "closed")  # the server's close_notify, not silence
        self.assertEqual(record["lines"], [quit_line])
        self.assertIn(record["version"], ("TLSv1.2", "TLSv1.3"))

    def test_certificate_checks(self):
        pin = lambda name: ["--pin", self.fingerprint(name)]  # noqa: E731
        other_pin = ["--pin", "00" * 32]
        by_name = ["--name", NAME]
        # name, server certificate, probe options, outcome
        table = [
            ("trusted through the CA file, address host", "good", self.ca(), "none"),
            ("trusted through the CA file, DNS host", "good", self.ca() + by_name, "none"),
            ("DNS host in another case", "good", self.ca() + ["--name", "POP.Quillbox.TEST"], "none"),
            ("wildcard for one label", "wild", self.ca() + by_name, "none"),
            ("wildcard does not cover the parent", "wild", self.ca() + ["--name", "quillbox.test"], "wrongName"),
            ("self-signed certificate as the CA file", "self", self.ca("self"), "none"),
            ("no CA file: the system store lacks the test CA", "good", [], "untrusted"),
            ("another CA file", "good", self.ca("other"), "untrusted"),
            ("forged signature", "forged", self.ca(), "untrusted"),
            ("self-signed", "self", self.ca(), "untrusted"),
            ("expired", "expired", self.ca(), "expired"),
            ("other DNS name", "elsewhere", self.ca() + by_name, "wrongName"),
            ("other address", "elsewhere", self.ca(), "wrongName"),
            ("address only as a DNS name", "namedip", self.ca(), "wrongName"),
            ("self-signed, pinned", "self", pin("self"), "none"),
            ("expired, pinned", "expired", pin("expired") + ["--name", "elsewhere.test"], "none"),
            ("other pin", "good", self.ca() + other_pin, "wrongPin"),
        ]

        def run(row):
            _, cert, options, _ = row
            server = Server(self.host, "tls", self.cert(cert), self.key(cert))
            report, _, _ = run_probe([self.host, str(server.port)] + options)
            return report, server.finish()

        with ThreadPoolExecutor(max_workers=4) as pool:  # Wine's start-up is most of each run
            results = list(pool.map(run, table))
        for (name, cert, _, outcome), (report, record) in zip(table, results):
            with self.subTest(name):
                print("  %-48s %-10s %5s ms" % (name, report.get("outcome"), report.get("elapsed")))
                self.assertEqual(report.get("outcome"), outcome, report)
                self.assertEqual(report.get("fingerprint"), self.fingerprint(cert))
                if outcome == "none":
                    self.secured(report, record)
                else:
                    self.assertNotIn("line", report)
                    self.assertEqual(record["lines"], [])  # nothing sent after a refused certificate

    def test_unusable_ca_file_sends_nothing(self):
        for which in ("missing", "nocert"):
            with self.subTest(which):
                server = Server(self.host, "tls", self.cert("good"), self.key("good"))
                report, _, _ = run_probe([self.host, str(server.port)] + self.ca(which))
                record = server.finish()
                self.assertEqual(report.get("outcome"), "caFile", report)
                self.assertEqual(report.get("fingerprint"), "-")
                self.assertFalse(record["client_sent"], record)

    def test_stalled_handshake_ends_at_the_limit(self):
        server = Server(self.host, "silent")
        report, wall, _ = run_probe([self.host, str(server.port), "--timeout", str(SILENCE_MS)] + self.ca())
        server.finish()
        print("  stalled handshake: %s ms inside, %.0f ms with Wine's start" % (report.get("elapsed"), wall * 1000))
        self.assertEqual(report.get("outcome"), "silent", report)
        self.assertGreaterEqual(int(report["elapsed"]), SILENCE_MS - 10)
        self.assertLess(int(report["elapsed"]), SILENCE_MS + 500)

    def tls11_served(self):
        """Whether this machine's OpenSSL serves TLS 1.1 at all, tried with a client of its own."""
        try:
            server = Server(self.host, "tls11", self.cert("good"), self.key("good"))
            client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
            client.check_hostname = False
            client.verify_mode = ssl.CERT_NONE
            client.set_ciphers("DEFAULT:@SECLEVEL=0")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                client.minimum_version = client.maximum_version = ssl.TLSVersion.TLSv1_1
            with socket.create_connection((self.host, server.port), timeout=10) as raw:
                with client.wrap_socket(raw) as tls:
                    version = tls.version()
                    tls.sendall(b"QUIT\r\n")
                    tls.recv(100)
            server.finish()
            return version == "TLSv1.1"
        except (OSError, ssl.SSLError, ValueError):
            return False

    def test_peers_that_speak_no_usable_tls(self):
        for behaviour in ("plain", "tls11"):
            with self.subTest(behaviour):
                if behaviour == "tls11" and not self.tls11_served():
                    self.skipTest("this OpenSSL cannot serve TLS 1.1")
                server = Server(self.host, behaviour, self.cert("good"), self.key("good"))
                report, _, _ = run_probe([self.host, str(server.port)] + self.ca())
                record = server.finish()
                print("  %s: %s %s ms (%s); server: %s" % (behaviour, report.get("outcome"), report.get("elapsed"),
                                                        report.get("detail"), record["error"]))
                self.assertEqual(report.get("outcome"), "handshake", report)
                self.assertEqual(report.get("fingerprint"), "-")
                self.assertEqual(record["lines"], [])

    def test_records_in_pieces(self):
        server = Server(self.host, "trickle", self.cert("good"), self.key("good"))
        report, _, _ = run_probe([self.host, str(server.port)] + self.ca() + ["--name", NAME])
        record = server.finish()
        print("  records in 3-byte pieces: %s in %s ms" % (report.get("outcome"), report.get("elapsed")))
        self.assertEqual(report.get("outcome"), "none", (report, record))
        self.assertEqual(report.get("fingerprint"), self.fingerprint("good"))
        self.secured(report, record)

    def test_bulk_both_ways(self):
        server = Server(self.host, "bulk", self.cert("good"), self.key("good"))
        report, _, _ = run_probe([self.host, str(server.port), "--bulk"] + self.ca())
        record = server.finish()
        lines = bulk_lines()
        expected = b"".join(line.encode() + b"\n" for line in lines)
        self.assertEqual(report.get("outcome"), "none", report)
        words = report.get("bulk", "").split()
        self.assertEqual(words[:6], ["lines", str(len(lines)), "bytes", str(len(expected)), "fnv", fnv(expected)])
        print("  bulk: %d bytes in %s ms" % (len(expected), words[7] if len(words) > 7 else "?"))
        upload_words = report.get("upload", "").split()
        self.assertEqual(upload_words[0], str(UPLOAD_BYTES))
        self.assertEqual(report.get("upload-reply"), "+OK %d %s" % (UPLOAD_BYTES, upload_words[2]))
        self.secured(report, record)


if __name__ == "__main__":
    PROBE = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
