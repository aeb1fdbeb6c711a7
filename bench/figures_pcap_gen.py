"""Records a .pcap of N resource lists sent with gzip and chunked framing.

    figures_pcap_gen.py OUT_DIR [N]

Runs in a network namespace of its own (root): a local server answers N
requests for /list/NNNN.xml, each with its own resource list in Windows-1251,
gzip-encoded and chunked in several segments, while tcpdump records loopback.
Writes OUT_DIR/replies.pcap and the expected bodies OUT_DIR/expected/NNNN.xml.
"""

import os
import random
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import fakegame  # noqa: E402
import harness  # noqa: E402

NAMES = ["Ромашка", "Мята", "Зверобой", "Чертополох", "Корень", "Папоротник", "Кувшинка", "Полынь"]


def body_of(i):
    rnd = random.Random(i)
    resources = [{"artikul_id": str(rnd.randint(100, 999)), "name": rnd.choice(NAMES), "prof": str(rnd.choice((1, 2, 4))),
                  "skill": str(rnd.randint(0, 3)), "x": str(rnd.randint(0, 1500)), "y": str(rnd.randint(0, 1500)),
                  "farming": str(rnd.randint(0, 1))} for _ in range(rnd.randint(5, 60))]
    return fakegame.resource_list_xml(resources, "cp1251").encode("cp1251")


def serve(listener, count):
    for _ in range(count):
        conn, _ = listener.accept()
        with conn:
            req = b""
            while b"\r\n\r\n" not in req:
                req += conn.recv(4096)
            i = int(req.split(b" ", 2)[1].rsplit(b"/", 1)[1].split(b".")[0])
            data = body_of(i)
            fakegame.send_reply(conn, data, "text/xml; charset=windows-1251", True, "chunked", pause=0.001)
            conn.shutdown(socket.SHUT_WR)
            conn.recv(1)


def main():
    out = os.path.abspath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 400
    harness.enter_private_network(x_server=False)
    os.makedirs(os.path.join(out, "expected"), exist_ok=True)
    pcap = os.path.join(out, "replies.pcap")
    dump = subprocess.Popen(["tcpdump", "-i", "lo", "--immediate-mode", "-U", "-s", "0", "-w", pcap, "tcp"],
                            stderr=subprocess.PIPE, text=True)
    dump.stderr.readline()      # "listening on lo ..."
    time.sleep(0.3)
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    t = threading.Thread(target=serve, args=(listener, count))
    t.start()
    for i in range(count):
        with open(os.path.join(out, "expected", "%04d.xml" % i), "wb") as f:
            f.write(body_of(i))
        fakegame.http_get(port, "/list/%04d.xml" % i)
    t.join()
    # Let tcpdump write the last segments before it is told to stop.
    last = -1
    while os.path.getsize(pcap) != last:
        last = os.path.getsize(pcap)
        time.sleep(0.5)
    dump.send_signal(signal.SIGINT)
    print(dump.communicate()[1].strip(), file=sys.stderr)
    print("%s: %d replies, %d bytes" % (pcap, count, os.path.getsize(pcap)))


if __name__ == "__main__":
    main()
