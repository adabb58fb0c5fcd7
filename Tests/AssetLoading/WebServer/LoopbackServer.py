#!/usr/bin/env python3
"""A loopback HTTP server for the web request tests.

Prints its port on the first line of standard output, then serves until it is
ended. With --tls CERT KEY it speaks HTTPS with that (self-signed) certificate.

Paths:
  /headers            the request's header lines as received, one a line
  /status/<code>      answers with that status and its reason phrase
  /redirect/<path>    302 to /<path>
  /redirect-to?<url>  302 to the URL given
  /no-length          a body without Content-Length (the connection closes)
  /slow               a body in five pieces, 0.1 s apart
  /files/<name>       a file of the folder given with --files
  /slow-files/<name>  the same in five pieces, 0.2 s apart
  /held-files/<name>?<count>
                      the same, its first <count> bytes at once and the rest
                      only once /release/<name> was asked for
  /release/<name>     lets the held downloads of that file finish
  POST /echo          the posted body
With --record FILE every POST is also appended to FILE: a line "POST <path>",
its header lines, an empty line, the body and a line feed.
Absolute-form request lines (a proxy's) are served the same way and marked
with the response header "X-Proxied: yes".
"""
import argparse
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    files = "."
    record = None
    released = {}
    released_lock = threading.Lock()

    @classmethod
    def release_event(cls, name):
        with cls.released_lock:
            return cls.released.setdefault(name, threading.Event())

    def log_message(self, *args):
        pass

    def target(self):
        proxied = "://" in self.path
        parsed = urllib.parse.urlsplit(self.path)
        return parsed.path, parsed.query, proxied

    def reply(self, code, body, headers=(), length=True, proxied=False):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        if proxied:
            self.send_header("X-Proxied", "yes")
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        path, query, proxied = self.target()
        if path == "/headers":
            lines = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            self.reply(200, lines.encode(), proxied=proxied)
        elif path.startswith("/status/"):
            self.reply(int(path[8:]), b"status page", proxied=proxied)
        elif path.startswith("/redirect/"):
            self.reply(302, b"", [("Location", "/" + path[10:])], proxied=proxied)
        elif path == "/redirect-to":
            self.reply(302, b"", [("Location", urllib.parse.unquote(query))], proxied=proxied)
        elif path == "/no-length":
            self.reply(200, b"x" * 70000, length=False, proxied=proxied)
        elif path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "5000")
            self.end_headers()
            for _ in range(5):
                self.wfile.write(b"s" * 1000)
                self.wfile.flush()
                time.sleep(0.1)
        elif path.startswith("/slow-files/"):
            with open(os.path.join(Handler.files, os.path.basename(path[12:])), "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            step = len(body) // 5 + 1
            for at in range(0, len(body), step):
                self.wfile.write(body[at:at + step])
                self.wfile.flush()
                time.sleep(0.2)
        elif path.startswith("/held-files/"):
            name = os.path.basename(path[12:])
            with open(os.path.join(Handler.files, name), "rb") as f:
                body = f.read()
            count = min(int(query or "0"), len(body))
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:count])
            self.wfile.flush()
            Handler.release_event(name).wait()
            self.wfile.write(body[count:])
            self.wfile.flush()
        elif path.startswith("/release/"):
            Handler.release_event(os.path.basename(path[9:])).set()
            self.reply(200, b"released")
        elif path.startswith("/files/"):
            name = os.path.basename(path[7:])
            try:
                with open(os.path.join(Handler.files, name), "rb") as f:
                    body = f.read()
            except OSError:
                self.reply(404, b"no such file", proxied=proxied)
                return
            self.reply(200, body, proxied=proxied)
        else:
            self.reply(404, b"unknown path", proxied=proxied)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if Handler.record:
            headers = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items())
            with open(Handler.record, "ab") as record:
                record.write(("POST %s\n%s\n" % (self.path, headers)).encode() + body + b"\n")
        self.reply(200, body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--files", default=".")
    parser.add_argument("--record")
    options = parser.parse_args()
    Handler.files = options.files
    Handler.record = options.record
    server = Server(("127.0.0.1", 0), Handler)
    if options.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls[0], options.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
