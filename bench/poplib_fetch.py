#!/usr/bin/env python3
"""The fetch phase of a View done with Python's poplib, for comparison with Quillbox's.

Usage: poplib_fetch.py HOST USER PASSWORD FOLDER
Sends USER, PASS, STAT, then LIST n and TOP n 7 for every message, then QUIT, and writes the same capture
files Quillbox writes into FOLDER: n.tmp (every line of the TOP reply as sent, the closing "." included,
each followed by CR LF) and n.siz (the LIST reply without its first word, then CR LF). Prints the time of
the dialogue and the file writing, in seconds, on one line: "seconds 0.123456".
"""
import os
import poplib
import sys
import time


def main():
    host, user, password, folder = sys.argv[1:5]
    start = time.perf_counter()
    pop = poplib.POP3(host, 110, timeout=10)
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
    pop.quit()
    print(f"seconds {time.perf_counter() - start:.6f} messages {count}")


if __name__ == "__main__":
    main()
