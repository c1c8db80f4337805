#!/usr/bin/env python3
"""Writes the seed corpora in corpus/<harness>/. Paths name the sandbox of slot 0."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
PHONE = bytes([0xA1, 0xB2, 0xC3, 0xD4, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11])
TOKEN = bytes(range(1, 33))
QR = bytes([9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6])


def frame(kind, payload=b""):
    return struct.pack("<HB", len(payload) + 1, kind) + payload


def text(s):
    b = s.encode()
    return struct.pack("<H", len(b)) + b


def hello(name="Pixel", version=1):
    n = name.encode()
    return frame(1, struct.pack("<H", version) + PHONE + bytes([len(n)]) + n)


def home(harness):
    return f"/dev/shm/lf-fuzz-fuzz_{harness}-0/home"


def file_requests(h):
    return [
        frame(37, text(h)) + frame(37, text(h + "/docs")) + frame(37, text("")) + frame(127),
        frame(38, text(h + "/notes.txt")) + frame(38, text(h + "/out/secret.txt")),
        frame(39, text(h + "/docs") + text("up.txt") + struct.pack("<Q", 5)) + frame(40, b"hello") + frame(40),
        frame(43, text(h + "/notes.txt") + text("renamed.txt")) + frame(44, text(h) + text("new folder")),
        frame(42, text(h + "/docs/report.pdf")) + frame(41, text(h + "/notes.txt")) + frame(37, text(h + "/out")),
    ]


def phone_session():
    auth = hello() + frame(5, TOKEN)
    h = home("phone_session")
    files = file_requests(h)
    return [
        hello() + frame(32, struct.pack("<I", 7)) + frame(127),
        hello("Sala é") + frame(3, b"000000") + frame(3, b"123456") + frame(32, b"\1\0\0\0"),
        hello() + frame(8, QR) + frame(16, struct.pack("<hh", 5, -3)) + frame(17, b"\0\1") + frame(17, b"\0\0"),
        auth + frame(20, "hé 😀".encode()) + frame(19, struct.pack("<HB", 65, 2)) + frame(18, struct.pack("<hh", 0, 2)),
        auth + frame(28, struct.pack("<HH", 32768, 100)) + frame(21, b"\1") + frame(23, bytes(12)),
        auth + frame(25, struct.pack("<HHB", 640, 480, 80)) + frame(29, struct.pack("<HHBHB", 1280, 720, 30, 4000, 1)),
        auth + frame(36) + files[0],
        auth + frame(36) + files[2],
        hello(version=2) + frame(7, b"\x01\x00"),
    ]


def config():
    sid = 'server_id = "00112233-4455-6677-8899-aabbccddeeff"\n'
    full = (sid + 'port = 47800\ndevice_name = "Sala"\nallow_power = true\nallow_screen = false\n'
            'allow_files = true\nfiles_whole_disk = false\n\n[[paired_devices]]\n'
            'device_id = "a1b2c3d4-0001-0203-0405-060708090a0b"\nname = "Pixel \\u00e9"\n'
            'token_sha256 = "' + "ab" * 32 + '"\npaired_at = 1700000000\nlast_seen_at = 1700000100\n')
    return [
        full.encode(),
        b"\xef\xbb\xbf" + (sid + 'port = 1\ndevice_name = "x"\n').encode(),
        (sid + 'port = 70000\ndevice_name = "x"\n').encode(),
        (sid + "device_name = 'lit'\nport = 0x10\n# comment\n[other]\nkey = [1, 2]\n").encode(),
        b'server_id = "nope"\nport = 47800\ndevice_name = "\xff"\n',
    ]


def text_seeds():
    return [
        "plain ascii".encode(),
        "Ñandú 😀 ǅ İ ΣΑΣ".encode(),
        b"\xc0\x80 \xe0\x80\x80 \xed\xa0\x80 \xf4\x90\x80\x80 \xf0\x9f\x98",
        "\u3000  name.txt \u00a0".encode(),
        b"\x80\xbf\xfe\xff\xc2",
    ]


def write(harness, seeds):
    folder = os.path.join(HERE, "corpus", harness)
    os.makedirs(folder, exist_ok=True)
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    for i, seed in enumerate(seeds):
        with open(os.path.join(folder, f"seed-{i:02}"), "wb") as f:
            f.write(seed)


write("phone_session", phone_session())
write("config", config())
write("file_requests", file_requests(home("file_requests")))
write("text", text_seeds())
