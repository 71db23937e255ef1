#!/usr/bin/env python3
"""The fetch phase of a View done with Python's poplib, for comparison with Quillbox's.

Usage: poplib_fetch.py HOST[:PORT] USER PASSWORD FOLDER [plain | tls CAFILE | starttls CAFILE]
plain (the default): POP3 on port 110 (or PORT, as for the other two). tls: POP3_SSL on port 995. starttls: port 110, then CAPA and STLS
(poplib's stls()). Over TLS the server's certificate is checked against CAFILE alone, host name (here an
IP address) included, as Quillbox does with popcafile.
Sends USER, PASS, STAT, then LIST n and TOP n 7 for every message, then QUIT, and writes the same capture
files Quillbox writes into FOLDER: n.tmp (every line of the TOP reply as sent, the closing "." included,
each followed by CR LF) and n.siz (the LIST reply without its first word, then CR LF). Prints on one line
the time of the dialogue (TLS set-up and handshake included) and the file writing, in seconds, the number
of messages, this process's peak memory and the TLS version and cipher ("-" for plain):
"seconds 0.123456 messages 1000 maxrss_kib 18000 tls TLSv1.3/TLS_AES_256_GCM_SHA384".
"""
import os
import poplib
import resource
import ssl
import sys
import time


def connect(address, mode, cafile):
    host, _, port = address.partition(":")
    port = int(port) if port else None
    if mode == "plain":
        return poplib.POP3(host, port or 110, timeout=10)
    # Made inside the timed part: Quillbox too loads its CA file for every connection.
    context = ssl.create_default_context(cafile=cafile)
    if mode == "tls":
        return poplib.POP3_SSL(host, port or 995, timeout=10, context=context)
    if mode == "starttls":
        pop = poplib.POP3(host, port or 110, timeout=10)
        pop.stls(context)
        return pop
    raise SystemExit(f"unknown mode {mode}")


def main():
    host, user, password, folder = sys.argv[1:5]
    mode = sys.argv[5] if len(sys.argv) > 5 else "plain"
    cafile = sys.argv[6] if len(sys.argv) > 6 else None
    start = time.perf_counter()
    pop = connect(host, mode, cafile)
    pop.user(user)
    pop.pass_(password)
    count = int(pop.stat()[0])
    for n in range(1, count + 1):
        size_line = pop.list(n)
        size = size_line.split(b" ", 1)[1] if b" " in size_line else size_line
        _, lines, _ = pop.top(n, 7)
        # poplib undoes the dot-stuffing and drops the closing line; put both back to store the reply as
        # the server sent it.
        with open(os.path.join(folder, f"{n}.tmp"), "wb") as f:
            for line in lines:
                f.write((b"." + line if line.startswith(b".") else line) + b"\r\n")
            f.write(b".\r\n")
        with open(os.path.join(folder, f"{n}.siz"), "wb") as f:
            f.write(size + b"\r\n")
    tls = f"{pop.sock.version()}/{pop.sock.cipher()[0]}" if isinstance(pop.sock, ssl.SSLSocket) else "-"
    pop.quit()
    seconds = time.perf_counter() - start
    maxrss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(f"seconds {seconds:.6f} messages {count} maxrss_kib {maxrss} tls {tls}")


if __name__ == "__main__":
    main()
