#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into tests/data/fuzz/<target>/.

Run it again after changing a seed here; the files it writes are kept in the repository.
Every seed is built deterministically (gzip with a fixed time), so a rerun changes nothing.
"""
import gzip
import os
import struct
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "fuzz")


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def gz(data, **kw):
    return gzip.compress(data, mtime=0, **kw)


def resource_list(encoding="cp1251", items=None):
    items = items if items is not None else [
        ("1101", "Зверобой", "1", "1", "120", "340", "0"),
        ("1102", "Ромашка", "1", "1", "800", "900", "0"),
        ("2201", "Медная руда", "2", "0", "10", "20", "1"),
    ]
    decl = "utf-8" if encoding == "utf-8" else "windows-1251"
    lines = ['<?xml version="1.0" encoding="%s"?>' % decl, "<hunt>", '<map id="17" name="Опушка"/>', "<farm>"]
    for art, name, prof, skill, x, y, farming in items:
        lines.append('  <item artikul_id="%s" name="%s" prof="%s" skill="%s" x="%s" y="%s" farming="%s"/>'
                     % (art, name, prof, skill, x, y, farming))
    lines += ["  <!-- end -->", "</farm>", "</hunt>", ""]
    return "\n".join(lines).encode(encoding)


# ---- datagrams -------------------------------------------------------------------------

SERVER = bytes([10, 0, 0, 1])
CLIENT = bytes([10, 0, 0, 2])


def datagram(seq, payload=b"", fin=False, src=SERVER, proto=6, tcp_options=0, ip_options=0):
    ihl = 5 + ip_options
    ip = bytearray(4 * ihl)
    ip[0] = 0x40 | ihl
    struct.pack_into(">H", ip, 2, 4 * ihl + 20 + 4 * tcp_options + len(payload))
    ip[8], ip[9] = 64, proto
    ip[12:16] = src
    ip[16:20] = CLIENT if src == SERVER else SERVER
    tcp = bytearray(20 + 4 * tcp_options)
    struct.pack_into(">HHI", tcp, 0, 80, 50123, seq & 0xFFFFFFFF)
    tcp[12] = (5 + tcp_options) << 4
    tcp[13] = 0x18 | (1 if fin else 0)
    for i in range(20, len(tcp)):
        tcp[i] = 1
    return bytes(ip) + bytes(tcp) + payload


def sequence(datagrams):
    """The fuzz input: each datagram behind its length as two bytes, high byte first."""
    return b"".join(struct.pack(">H", len(d)) + d for d in datagrams)


def reply(body, content_type=b"text/xml; charset=windows-1251", extra=b"", length=True):
    head = b"HTTP/1.1 200 OK\r\nServer: game\r\nContent-Type: " + content_type + b"\r\n" + extra
    if length:
        head += b"Content-Length: %d\r\n" % len(body)
    return head + b"\r\n" + body


def segments(seq, data, size, fin=False):
    out = []
    for at in range(0, len(data), size):
        part = data[at:at + size]
        out.append(datagram(seq, part, fin=fin and at + size >= len(data)))
        seq += len(part)
    return out


def chunked(data, size):
    out = b""
    for at in range(0, len(data), size):
        part = data[at:at + size]
        out += b"%x\r\n" % len(part) + part + b"\r\n"
    return out + b"0\r\n\r\n"


def reassembly_seeds():
    body = resource_list()
    # One segment holds the whole reply.
    write("reassembly", "one_segment", sequence([datagram(1000, reply(body))]))
    # The request goes out first, then a gzip reply in three segments, the last with FIN.
    req = datagram(5000, b"GET /hunt HTTP/1.1\r\nHost: game\r\n\r\n", src=CLIENT)
    g = gz(body)
    write("reassembly", "gzip_segments",
          sequence([req] + segments(0xFFFFFF00, reply(g, extra=b"Content-Encoding: gzip\r\n"), 120, fin=True)))
    # Chunked, UTF-8 declared, header block split between segments, TCP options.
    utf = resource_list("utf-8")
    head = (b"HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
            b"Transfer-Encoding: chunked\r\n\r\n")
    data = head + chunked(utf, 90)
    dgs = [datagram(7, data[:30], tcp_options=3)] + segments(37, data[30:], 200)
    write("reassembly", "chunked_utf8", sequence(dgs))
    # Another Content-Type first, a lost segment, noise, then the reply that matches.
    other = reply(b"<html>no</html>", content_type=b"text/html")
    noise = [datagram(1, b"x" * 10, proto=17), datagram(99, b"HTTP/1.1 304", fin=True)]
    dgs = [datagram(100, other)] + noise + [datagram(400, reply(body[:200], length=False)),
                                            datagram(900, body[300:])] + \
          [datagram(2000 + i, b"") for i in range(11)] + [datagram(3000, reply(gz(body), extra=b"Content-Encoding: gzip\r\n"))]
    write("reassembly", "lost_and_noise", sequence(dgs))


def regression_seeds():
    """Inputs that once crashed a target, cut down to the cause."""
    # A reply without a Content-Type line: the test of its value met a null pointer.
    write("reassembly", "regress_no_content_type",
          sequence([datagram(1000, b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\n<hunt>")]))


def gunzip_seeds():
    body = resource_list()
    write("gunzip", "member", gz(body))
    # File name, comment, extra field and header CRC.
    deflate = gz(body)[10:]
    header = b"\x1f\x8b\x08\x1e" + b"\0\0\0\0\0\x03" + b"\x04\x00abcd" + b"hunt.xml\0" + b"comment\0" + b"\x12\x34"
    write("gunzip", "member_fields", header + deflate)
    write("gunzip", "empty_member", gz(b""))
    write("gunzip", "plain", body)
    write("gunzip", "trailing_bytes", gz(b"<req status=\"1\"/>") + b"\r\n0\r\n\r\n")
    write("gunzip", "stored_blocks", gz(bytes(range(256)) * 8, compresslevel=0))
    # Inflates past the target's bound of 1 MiB: the size limit must hold.
    write("gunzip", "inflates_past_bound", gz(b"\0" * ((1 << 20) + 1), compresslevel=9))


def ini_seeds():
    crlf = "\r\n"
    main = crlf.join([
        "[Главное]",
        "ВестиЛогФайл=1",
        "Интерфейс=127.0.0.1 - [lo]",
        "Профессия=Травник",
        "HideClickMode=0",
        "КолНажатВертСкрола=4",
        "",
        "[HideClickModeWin]",
        "MainWinName=Игра",
        "MainWinClass=GameFrame",
        "TargetWinClass=GameView",
        "",
        "[Точки]",
        "Север=512,40",
        "Юг=512,700",
        "ВерхЛево=100,120",
        "КнопкаОк=640,480",
        "",
        "[Приоритеты]",
        "1101=1|Зверобой|3|60",
        "1102=1|Ромашка|-7|45",
        "2201=2|Медная руда|10|60",
        "",
    ]).encode("cp1251")
    write("ini", "settings", main)
    odd = "\n".join([
        "; written by hand",
        "  [ главное ]  ",
        "  колнажатвертскрола = 0x10 ",
        "ВестиЛогФайл = '1'",
        "ВестиЛогФайл=0",
        "[Точки]",
        "север=\"1,2\"",
        "=no name",
        "no value line",
        "[Приоритеты",
        "[]",
        "x=$FF",
        "y=-2147483648",
    ]).encode("cp1251")
    write("ini", "hand_edited", odd)
    write("ini", "cr_only", b"[a]\rk=v\r\r[b]\rk2=\rk3=v3")


def resource_list_seeds():
    write("resource_list", "three_kinds", resource_list())
    write("resource_list", "urgent_and_far",
          resource_list(items=[("1102", "Ромашка", "1", "1", "1490", "1490", "1"),
                               ("1101", "Зверобой", "1", "1", "5", "5", "0"),
                               ("9", "&quot;&lt;&#1055;&gt;", "1", "1", "-3", "x", "0")]))
    write("resource_list", "odd_document",
          b"<hunt><farm/><farm><item artikul_id='7' prof='1' x='+12' y=' 7'/>text<![CDATA[x]]><?pi?></farm></hunt>")


def main():
    reassembly_seeds()
    regression_seeds()
    gunzip_seeds()
    ini_seeds()
    resource_list_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
