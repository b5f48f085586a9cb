#!/usr/bin/env python3
"""Decodes a techlog with nothing but Python's standard library, as a check
on the program's own reader: the container records are parsed here, the
chunks are inflated with the zlib module, the SHA-1 stream uses hashlib and
IDEA is written out below from the cipher's published description.

Usage: decode_techlog.py FILE   (the text goes to stdout)
The key and stream state follow KORVANE_TECHLOG_KEY / KORVANE_TECHLOG_STATE
when set, like the program."""
import hashlib
import os
import struct
import sys
import zlib

DEFAULT_KEY = bytes.fromhex("3F1C8A72D409B65EE1279D406BC813F5")
DEFAULT_STATE = bytes.fromhex("5AC30E9127B84DF6631AE970C52B98D407EE3681")


def setting(name, default, length):
    value = os.environ.get(name)
    if value is None:
        return default
    if len(value) != 2 * length or any(c not in "0123456789abcdefABCDEF" for c in value):
        sys.exit(f"{name} must be exactly {2 * length} hexadecimal digits")
    return bytes.fromhex(value)


def idea_subkeys(key):
    k = int.from_bytes(key, "big")
    sub = []
    while len(sub) < 52:
        sub.extend((k >> (112 - 16 * i)) & 0xFFFF for i in range(8))
        k = ((k << 25) | (k >> 103)) & ((1 << 128) - 1)
    return sub[:52]


def mul(a, b):
    a = a or 0x10000
    b = b or 0x10000
    return (a * b % 0x10001) & 0xFFFF


def idea_encrypt(sub, block):
    x1, x2, x3, x4 = struct.unpack(">4H", block)
    for r in range(8):
        z = sub[6 * r:6 * r + 6]
        a = mul(x1, z[0])
        b = (x2 + z[1]) & 0xFFFF
        c = (x3 + z[2]) & 0xFFFF
        d = mul(x4, z[3])
        e = mul(a ^ c, z[4])
        f = mul(((b ^ d) + e) & 0xFFFF, z[5])
        e = (e + f) & 0xFFFF
        x1, x2, x3, x4 = a ^ f, c ^ f, b ^ e, d ^ e
    z = sub[48:]
    return struct.pack(">4H", mul(x1, z[0]), (x3 + z[1]) & 0xFFFF, (x2 + z[2]) & 0xFFFF, mul(x4, z[3]))


def idea_cfb_decrypt(sub, data):
    out = bytearray()
    register = bytes(8)
    for i in range(0, len(data), 8):
        block = data[i:i + 8]
        stream = idea_encrypt(sub, register)
        out += bytes(c ^ s for c, s in zip(block, stream))
        register = block  # the ciphertext feeds back
    return bytes(out)


def sha1_stream_decode(state, data):
    out = bytearray()
    for i in range(0, len(data), 20):
        block = bytes(c ^ s for c, s in zip(data[i:i + 20], state))
        out += block
        if len(block) == 20:
            state = hashlib.sha1(block).digest()
    return bytes(out)


def main():
    path = sys.argv[1]
    key = setting("KORVANE_TECHLOG_KEY", DEFAULT_KEY, 16)
    state = setting("KORVANE_TECHLOG_STATE", DEFAULT_STATE, 20)
    sub = idea_subkeys(key)
    data = open(path, "rb").read()
    if data[:4] != b"QRXF":
        sys.exit("not a techlog")
    revision = data[4]
    order = ">" if revision == 1 else "<"
    trailer = data[-64:]
    if trailer[60:] != b"QRXZ":
        sys.exit("bad trailer")
    count = struct.unpack(order + "I", trailer[56:60])[0]
    total = struct.unpack(">Q", data[8:16])[0] if revision == 1 else struct.unpack("<Q", trailer[48:56])[0]
    pos = 64
    text = bytearray()
    for index in range(count):
        header = data[pos:pos + 64]
        if header[:4] != b"QRXC":
            sys.exit(f"bad chunk {index}")
        kind = header[5]
        plain_length, encoded_length, chunk_index = struct.unpack(order + "3I", header[8:20])
        if kind != 103 or chunk_index != index:
            sys.exit(f"unexpected chunk {index}: type {kind}, index {chunk_index}")
        payload = data[pos + 64:pos + 64 + encoded_length]
        plain = zlib.decompress(sha1_stream_decode(state, idea_cfb_decrypt(sub, payload)))
        if len(plain) != plain_length:
            sys.exit(f"chunk {index}: {len(plain)} bytes, header says {plain_length}")
        text += plain
        pos += 64 + encoded_length
    if pos != len(data) - 64 or len(text) != total:
        sys.exit("chunks and trailer disagree")
    sys.stdout.buffer.write(text)


if __name__ == "__main__":
    main()
