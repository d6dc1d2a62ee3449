#!/usr/bin/python3
"""A pyftpdlib server for the FTP client's tests, on 127.0.0.1 and a port the system picks.

Usage: pyftpd_server.py ROOT [--dos]
Anonymous, read-only, rooted at ROOT. With --dos the listings are written in the MS-DOS form of
Windows servers. Prints "PORT <n>" once it listens, then serves until killed.
"""
import os
import stat
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class DosFS(AbstractedFS):
    """Lists folders the way an MS-DOS style server does: date, time, <DIR> or size, name."""

    def format_list(self, basedir, listing, ignore_err=True):
        for name in listing:
            try:
                st = self.lstat(os.path.join(basedir, name))
            except OSError:
                if ignore_err:
                    continue
                raise
            stamp = time.strftime("%m-%d-%y  %I:%M%p", time.localtime(st.st_mtime))
            third = "<DIR>" if stat.S_ISDIR(st.st_mode) else str(st.st_size)
            yield ("%s %14s %s\r\n" % (stamp, third, name)).encode("utf8", self.cmd_channel.unicode_errors)


def main():
    root = sys.argv[1]
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root, perm="elr")
    authorizer.add_user("alice", "s3cret-pw", root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.banner = "pyftpdlib ready"
    handler.auth_failed_timeout = 0
    if "--dos" in sys.argv[2:]:
        handler.abstracted_fs = DosFS
    server = FTPServer(("127.0.0.1", 0), handler)
    print("PORT %d" % server.address[1], flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
