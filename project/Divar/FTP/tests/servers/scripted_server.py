#!/usr/bin/python3
"""A small FTP server that misbehaves on purpose, for the FTP client's tests.

Usage: scripted_server.py SCENARIO [COMMAND LOG]
Listens on 127.0.0.1 at a port the system picks, prints "PORT <n>", and serves every connection with
the scenario's behaviour until killed. A RETR of a name ending in "stall.bin" opens its data
connection and then sends nothing. Users: "wrongpass" is refused at PASS (530), "refused" at
USER (530), "direct" is logged in by USER alone (230), "account" is asked for an account (332); any
other user needs PASS. For "windows" the current folder is a
Windows path and MDTM is not supported. With a COMMAND LOG file, every command received appends a line to it: the time and the verb (never
its argument).
"""
import socket
import sys
import threading
import time

LISTING = [
    "-rw-r--r--   1 owner group      1000 Jan  5 12:34 file.txt",
    "drwxr-xr-x   2 owner group      4096 Mar  1  2019 folder",
]
CRAFTED = [
    "drwxr-xr-x   2 owner group      4096 Jan  5 12:34 ..",
    "-rw-r--r--   1 owner group        10 Jan  5 12:34 ../../x",
    "-rw-r--r--   1 owner group        10 Jan  5 12:34 a/b",
    "-rw-r--r--   1 owner group        10 Jan  5 12:34 a\\b",
    "-rw-r--r--   1 owner group        10 Jan  5 12:34    ",
    "-rw-r--r--   1 owner group 1234567890123456789012345 Jan  5 12:34 huge",
    "01-05-24  09:15AM                 12 ..",
    "01-05-24  09:15AM              <DIR> ..\\up",
    "-rw-r--r--   1 owner group        10 Jan  5 12:34 good.txt",
]
# One overlong junk line and one line that is not UTF-8 between good ones: each costs only itself.
BROKEN = [
    b"-rw-r--r--   1 owner group        10 Jan  5 12:34 before.txt",
    b"junk " + b"x" * (100 * 1024),
    b"-rw-r--r--   1 owner group        10 Jan  5 12:34 caf\xe9 latin1.txt",
    b"-rw-r--r--   1 owner group        10 Jan  5 12:34 after.txt",
]
# Names as a server may send them: each must come out unchanged.
NAMES = [
    "-rw-r--r--   1 owner group         5 Jan  5 12:34 a:b colon.txt",
    "-rw-r--r--   1 owner group         5 Mar  1  2019 data.txt:secret",
    "-rw-r--r--   1 owner group         5 Jan  5 12:34  lead",
    "-rw-r--r--   1 owner group         5 Jan  5 12:34 trail  ",
    "-rw-r--r--   1 owner group         5 Jan  5 12:34 cr\rinside",
    "-rw-r--r--   1 owner group         5 Jan  5 12:34 Feb  3  2020",
    "-rw-r--r--   1 owner group         5 Jan  5 12:34 r\u00e9sum\u00e9 \u65e5\u672c.txt",
]
FILE_DATA = bytes(range(256)) * 8  # 2048 bytes
KEPT = []  # data connections left open on purpose
COMMAND_LOG = sys.argv[2] if len(sys.argv) > 2 else None


class Session:
    def __init__(self, conn, scenario):
        self.conn = conn
        self.scenario = scenario
        self.eol = "\n" if scenario == "lfonly" else "\r\n"
        self.pasv = None
        self.port_addr = None
        self.user = ""
        self.buffer = b""

    def send(self, text):
        self.conn.sendall(text.encode("utf8"))

    def reply(self, *lines):
        self.send("".join(line + self.eol for line in lines))

    def read_line(self):
        while b"\n" not in self.buffer:
            chunk = self.conn.recv(4096)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        return line.decode("utf8", "replace").rstrip("\r")

    def open_data(self):
        if self.pasv is not None:
            self.pasv.settimeout(10)
            data, _ = self.pasv.accept()
            self.pasv.close()
            self.pasv = None
            return data
        if self.port_addr is not None:
            if self.scenario == "rogue_active":
                # Somebody else connects first, from another loopback address.
                rogue = socket.socket()
                rogue.bind(("127.0.0.2", 0))
                rogue.connect(self.port_addr)
                self.rogue = rogue
            return socket.create_connection(self.port_addr, timeout=10)
        return None

    def greet(self):
        s = self.scenario
        if s == "greeting_multi":
            self.send("220-Welcome\r\n220-second line\r\n220 Ready\r\n")
        elif s == "greeting_threedigit":
            self.send("220\r\n")
            time.sleep(0.3)
            self.send("220 Ready now\r\n")
        elif s == "greeting_refused":
            self.reply("421 Too many users")
        elif s == "greeting_endless":
            while True:
                self.send("220-still starting\r\n")
                time.sleep(0.02)
        elif s == "greeting_nolf":
            self.send("220 " + "x" * 200000)
            time.sleep(60)
        elif s == "greeting_trickle":
            for ch in "220-slow\r\n" * 1000:
                self.send(ch)
                time.sleep(0.005)
        else:
            self.reply("220 Scripted server ready")

    def listing_payload(self):
        if self.scenario == "broken_lines":
            return b"".join(line + self.eol.encode() for line in BROKEN)
        lines = {"crafted": CRAFTED, "names": NAMES}.get(self.scenario, LISTING)
        return "".join(line + self.eol for line in lines).encode("utf8")

    def transfer(self, verb, arg):
        s = self.scenario
        if s == "never_connect":
            self.reply("150 Opening data connection")
            return
        data = self.open_data()
        if verb == "RETR" and arg.endswith("stall.bin"):
            # The data connection is made, but no byte and no further reply ever come.
            self.reply("150 Opening data connection")
            KEPT.append(data)
            return
        if verb in ("LIST", "NLST"):
            payload = self.listing_payload()
            if s == "last_line_open":
                payload = payload.rstrip(b"\r\n")
        else:
            payload = FILE_DATA
        if s in ("burst", "measured"):
            data.sendall(payload)
            data.close()
            end = "226-Transfer complete (measured by the server)\r\n226 Bye\r\n" if s == "measured" else "226 Transfer complete\r\n"
            self.send("150 Opening data connection\r\n" + end)
            return
        if s == "out_of_order":
            data.sendall(payload)
            data.close()
            self.send("226 Transfer complete\r\n")
            time.sleep(0.1)
            self.send("150 Opening data connection\r\n")
            return
        self.reply("150 Opening data connection")
        if s == "drop_control":
            data.sendall(payload[: len(payload) // 2])
            KEPT.append(data)
            self.conn.shutdown(socket.SHUT_RDWR)
            self.conn.close()
            raise ConnectionError("dropped on purpose")
        if s == "drop_data":
            data.sendall(payload[: len(payload) // 2])
            data.close()
            self.reply("426 Connection closed; transfer aborted")
            return
        if s == "stall_data":
            data.sendall(payload[: len(payload) // 2])
            KEPT.append(data)
            return
        data.sendall(payload)
        data.close()
        self.reply("226 Transfer complete")

    def pasv_reply(self):
        self.pasv = socket.socket()
        self.pasv.bind(("127.0.0.1", 0))
        self.pasv.listen(1)
        port = self.pasv.getsockname()[1]
        host = "10,0,0,5" if self.scenario == "pasv_foreign" else "127,0,0,1"
        self.reply("227 Entering Passive Mode (%s,%d,%d)" % (host, port // 256, port % 256))

    def run(self):
        try:
            self.greet()
            while True:
                line = self.read_line()
                if line is None:
                    return
                verb, _, arg = line.partition(" ")
                verb = verb.upper()
                if COMMAND_LOG:
                    with open(COMMAND_LOG, "a") as log:
                        log.write("%.1f %s\n" % (time.monotonic(), verb))
                if verb == "USER":
                    self.user = arg
                    replies = {"direct": "230 Login successful.", "account": "332 Need account for login.",
                               "refused": "530 Not allowed here."}
                    self.reply(replies.get(arg, "331 Password required"))
                elif verb == "PASS":
                    self.reply("530 Login incorrect" if self.user == "wrongpass" else "230 Logged in")
                elif verb in ("TYPE", "NOOP"):
                    self.reply("200 OK")
                elif verb == "PWD":
                    folder = "C:\\ftp\\in" if self.user == "windows" else "/"
                    self.reply('257 "%s" is the current directory' % folder)
                elif verb == "CWD":
                    self.reply("550 No such folder" if arg == "missing" else "250 OK")
                elif verb == "PASV":
                    self.pasv_reply()
                elif verb == "PORT":
                    numbers = [int(n) for n in arg.split(",")]
                    self.port_addr = (".".join(map(str, numbers[:4])), numbers[4] * 256 + numbers[5])
                    self.reply("200 PORT command successful")
                elif verb in ("LIST", "NLST", "RETR"):
                    self.transfer(verb, arg)
                elif verb == "STAT":
                    self.reply("211 1048576")
                elif verb == "SITE":
                    self.reply("250 SITE command successful")
                elif verb == "MDTM":
                    self.reply("500 Unknown command" if self.user == "windows" else "213 20240131235959")
                elif verb == "RNFR":
                    self.reply("350 Ready for RNTO")
                elif verb in ("RNTO", "DELE"):
                    self.reply("250 OK")
                elif verb == "RMD":
                    self.reply("550 No such folder")
                elif verb == "MKD":
                    self.reply("550 Already exists")
                elif verb == "ABOR":
                    self.reply("226 Abort successful")
                elif verb == "QUIT":
                    self.reply("221 Bye")
                    return
                else:
                    self.reply("500 Unknown command")
        except (OSError, ConnectionError):
            pass
        finally:
            try:
                self.conn.close()
            except OSError:
                pass


def main():
    scenario = sys.argv[1]
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print("PORT %d" % server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=Session(conn, scenario).run, daemon=True).start()


if __name__ == "__main__":
    main()
