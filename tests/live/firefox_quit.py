#!/usr/bin/env python3
"""Asks a Firefox started with --marionette (and marionette.port 0) to quit
as its own Quit does. On SIGTERM it drops its profile lock and dies, and
what its cache had not written yet is lost.

    firefox_quit.py PROFILE

reads the port from PROFILE/MarionetteActivePort (waiting up to 30 s for
it) and exits 1 when Firefox does not take the request.
"""
import json
import os
import socket
import sys
import time


def main():
    port_file = os.path.join(sys.argv[1], "MarionetteActivePort")
    deadline = time.time() + 30
    while not os.path.exists(port_file) and time.time() < deadline:
        time.sleep(0.2)
    with open(port_file) as f:
        port = int(f.read().strip())
    s = socket.create_connection(("127.0.0.1", port), 10)
    s.settimeout(30)

    def read():
        head = b""
        while not head.endswith(b":"):
            c = s.recv(1)
            if not c:
                sys.exit("Marionette closed the connection")
            head += c
        size = int(head[:-1])
        body = b""
        while len(body) < size:
            c = s.recv(size - len(body))
            if not c:
                sys.exit("Marionette closed the connection")
            body += c
        return json.loads(body)

    def call(n, name, params):
        data = json.dumps([0, n, name, params]).encode()
        s.sendall(b"%d:%s" % (len(data), data))
        reply = read()
        if reply[2]:
            sys.exit("%s: %s" % (name, reply[2]))

    read()
    call(1, "WebDriver:NewSession", {"capabilities": {}})
    call(2, "Marionette:Quit", {"flags": ["eAttemptQuit"]})


if __name__ == "__main__":
    main()
