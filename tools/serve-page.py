#!/usr/bin/env python3
"""Serves the built page as a site should: each file in its precompressed form
(FILE.br, FILE.gz) where the browser takes it, with the types browsers need
(application/wasm above all), a validator that changes with the content, and
Cache-Control: no-cache, so that a browser asks again on each visit (a 304
costs a few bytes) and a new build reaches it at once.

    python3 tools/serve-page.py DIR [--host ADDR] [--port N]

Prints where it serves once it listens; a port that is taken, or an address
this machine does not have, is one line on standard error and exit status 1.
"""

import argparse
import email.utils
import hashlib
import http.server
import os
import socket
import subprocess
import sys
import urllib.parse

kTypes = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".wasm": "application/wasm",
    ".webmanifest": "application/manifest+json",
    ".png": "image/png",
    ".json": "application/json",
    ".txt": "text/plain; charset=utf-8",
}
# Best first: brotli is smaller than gzip for every file of the page.
kEncodings = (("br", ".br"), ("gzip", ".gz"))


def accepted(header):
    """The content codings an Accept-Encoding header takes (q=0 refuses)."""
    taken = set()
    for part in (header or "").split(","):
        name, _, params = part.strip().partition(";")
        q = 1.0
        for param in params.split(";"):
            key, _, value = param.strip().partition("=")
            if key.strip() == "q":
                try:
                    q = float(value)
                except ValueError:
                    q = 0.0
        if name and q > 0:
            taken.add(name.strip().lower())
    return taken


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "vorna-page"
    sys_version = ""
    root = "."
    # Digests of the files served, by path, size and time: a file that
    # changes gets a new ETag, one that stays is not read again.
    digests = {}

    def log_message(self, format, *args):
        sys.stderr.write("%s %s\n" % (self.address_string(), format % args))

    def do_HEAD(self):
        self.serve(body=False)

    def do_GET(self):
        self.serve(body=True)

    def find(self):
        """The file a request's path names inside the root, or None."""
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        if not path.startswith("/"):
            return None
        parts = [p for p in path.split("/") if p]
        if any(p in (".", "..") or "\0" in p or "\\" in p for p in parts):
            return None
        if path.endswith("/"):
            parts.append("index.html")
        file = os.path.join(self.root, *parts) if parts else os.path.join(self.root, "index.html")
        return file if os.path.isfile(file) else None

    def etag(self, file, stat):
        key = (file, stat.st_size, stat.st_mtime_ns)
        digest = self.digests.get(key)
        if digest is None:
            with open(file, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()[:20]
            self.digests[key] = digest
        return '"%s"' % digest

    def serve(self, body):
        file = self.find()
        if file is None:
            self.send_error(404, "Not here")
            return
        ext = os.path.splitext(file)[1]
        chosen, coding = file, None
        # Not for files that are already compressed (the .gz itself, PNGs).
        if ext in (".html", ".js", ".wasm", ".webmanifest", ".json", ".txt"):
            taken = accepted(self.headers.get("Accept-Encoding"))
            for name, suffix in kEncodings:
                if name in taken and os.path.isfile(file + suffix):
                    chosen, coding = file + suffix, name
                    break
        try:
            stat = os.stat(chosen)
            tag = self.etag(chosen, stat)
        except OSError:
            self.send_error(404, "Not here")
            return
        # Conditional requests: the ETag rules; If-Modified-Since only
        # without one, to the second.
        match = self.headers.get("If-None-Match")
        since = self.headers.get("If-Modified-Since")
        fresh = False
        if match is not None:
            fresh = tag in [t.strip().removeprefix("W/") for t in match.split(",")] or match.strip() == "*"
        elif since:
            try:
                fresh = int(stat.st_mtime) <= email.utils.parsedate_to_datetime(since).timestamp()
            except (TypeError, ValueError):
                fresh = False
        self.send_response(304 if fresh else 200)
        self.send_header("Content-Type", kTypes.get(ext, "application/octet-stream"))
        self.send_header("Cache-Control", "no-cache")
        self.send_header("ETag", tag)
        self.send_header("Last-Modified", email.utils.formatdate(stat.st_mtime, usegmt=True))
        self.send_header("X-Content-Type-Options", "nosniff")
        if ext in (".html", ".js", ".wasm", ".webmanifest", ".json", ".txt"):
            self.send_header("Vary", "Accept-Encoding")
        if fresh:
            self.end_headers()
            return
        if coding:
            self.send_header("Content-Encoding", coding)
        self.send_header("Content-Length", str(stat.st_size))
        self.end_headers()
        if body:
            with open(chosen, "rb") as f:
                while True:
                    block = f.read(1 << 16)
                    if not block:
                        break
                    self.wfile.write(block)


def addresses():
    """This machine's addresses, for the lines that say where to go."""
    try:
        out = subprocess.run(["hostname", "-I"], capture_output=True, text=True, timeout=5).stdout.split()
    except (OSError, subprocess.SubprocessError):
        out = []
    return [a for a in out if not a.startswith("fe80:")] + ["127.0.0.1"]


def url(host, port):
    return "http://[%s]:%d/" % (host, port) if ":" in host else "http://%s:%d/" % (host, port)


def main():
    parser = argparse.ArgumentParser(prog="serve-page.py", description="Serves the built page.")
    parser.add_argument("dir")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8000)
    args = parser.parse_args()
    if not os.path.isfile(os.path.join(args.dir, "index.html")):
        sys.stderr.write("serve-page.py: %s holds no built page (index.html)\n" % args.dir)
        return 2
    Handler.root = os.path.realpath(args.dir)

    class Server(http.server.ThreadingHTTPServer):
        address_family = socket.AF_INET6 if ":" in args.host else socket.AF_INET
        daemon_threads = True
        allow_reuse_address = True

    try:
        server = Server((args.host, args.port), Handler)
    except OSError as error:
        if error.errno == 98:  # EADDRINUSE
            why = "is taken (another server listens there); choose another with --port N"
        elif error.errno == 99:  # EADDRNOTAVAIL
            why = "cannot be had: this machine has no address %s" % args.host
        elif error.errno == 13:  # EACCES
            why = "needs root (ports under 1024 do); choose another with --port N"
        else:
            why = "cannot be listened on (%s)" % (error.strerror or error)
        sys.stderr.write("tools/web: port %d of %s %s\n" % (args.port, args.host, why))
        return 1
    except (socket.gaierror, OverflowError) as error:
        sys.stderr.write("tools/web: cannot serve on %s port %d (%s)\n" % (args.host, args.port, error))
        return 1
    port = server.server_address[1]
    # Said in one write, so that whoever reads the lines as they come (a
    # test, a script waiting for the address) has them all at once.
    if args.host in ("0.0.0.0", "::"):
        lines = ["Serving it on port %d of every address of this machine (Ctrl-C stops):" % port]
        lines += ["  " + url(address, port) for address in addresses()]
    else:
        lines = ["Serving it on %s (Ctrl-C stops)" % url(args.host, port)]
    sys.stdout.write("".join(line + "\n" for line in lines))
    sys.stdout.flush()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
