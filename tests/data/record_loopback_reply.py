#!/usr/bin/env python3
"""Records the .pcap fixtures of the capture tests from a real HTTP server on loopback.

A server on 127.0.0.1 (ephemeral port) answers two requests on one keep-alive connection:
a text/html page, then a resource list as text/xml, gzip-encoded and chunked, each chunk sent
on its own so that the reply spans several TCP segments. tcpdump records the exchange on
"lo" (Ethernet link headers) and on "any" (Linux cooked v2). Needs root and tcpdump; run it
from anywhere: python3 tests/data/record_loopback_reply.py
"""
import gzip
import http.client
import http.server
import os
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))

ITEMS = ["Ромашка", "Зверобой", "Мята", "Чабрец"]
BODY = ('<?xml version="1.0" encoding="utf-8"?>\n<hunt><farm>\n' + "".join(
    f'<item artikul_id="{100 + i}" name="{name}" prof="1" skill="1" x="{37 * i + 20}" y="{610 - 41 * i}" farming="0"/>\n'
    for i, name in enumerate(ITEMS * 6)) + "</farm></hunt>\n").encode("utf-8")
PAGE = b"<html><body>game</body></html>"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/page":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(PAGE)))
            self.end_headers()
            self.wfile.write(PAGE)
            return
        data = gzip.compress(BODY, mtime=0)
        self.send_response(200)
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        step = 200
        for at in range(0, len(data), step):
            part = data[at:at + step]
            self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
            self.wfile.flush()
            time.sleep(0.02)  # one segment per chunk
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def log_message(self, *args):
        pass


def main():
    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()

    outputs = {"lo": "loopback_gzip_chunked.pcap", "any": "cooked_gzip_chunked.pcap"}
    dumps = [subprocess.Popen(["tcpdump", "-q", "-U", "-i", iface, "-w", os.path.join(HERE, name),
                               f"tcp port {port}"], stderr=subprocess.DEVNULL)
             for iface, name in outputs.items()]
    time.sleep(1.0)

    conn = http.client.HTTPConnection("127.0.0.1", port)
    conn.request("GET", "/page")
    assert conn.getresponse().read() == PAGE
    conn.request("GET", "/hunt", headers={"Accept-Encoding": "gzip"})
    reply = conn.getresponse()
    assert gzip.decompress(reply.read()) == BODY
    conn.close()

    time.sleep(1.0)
    for d in dumps:
        d.terminate()
        d.wait()
    server.shutdown()
    with open(os.path.join(HERE, "gzip_chunked_body.xml"), "wb") as f:
        f.write(BODY)


if __name__ == "__main__":
    main()
