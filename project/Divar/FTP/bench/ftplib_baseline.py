#!/usr/bin/python3
"""The reference the FTP client is measured against: Python's ftplib on the same server.

Usage: ftplib_baseline.py list|read PORT PATH
Logs in anonymously (passive), then lists PATH into lines or reads PATH with retrbinary, and prints
the seconds the operation took (login excluded) and the count of lines or bytes.
"""
import ftplib
import sys
import time


def main():
    what, port, path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port)
    ftp.login()
    count = 0
    start = time.perf_counter()
    if what == "list":
        lines = []
        ftp.retrlines("LIST " + path, lines.append)
        count = len(lines)
    else:
        total = [0]

        def take(block):
            total[0] += len(block)

        ftp.retrbinary("RETR " + path, take, blocksize=4 << 20)
        count = total[0]
    seconds = time.perf_counter() - start
    ftp.quit()
    print("%.6f %d" % (seconds, count), flush=True)


if __name__ == "__main__":
    main()
