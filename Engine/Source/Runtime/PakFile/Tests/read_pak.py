#!/usr/bin/env python3
"""Independent reader of the pak layout in README.md: prints every entry as
"<path> <sha256 of the original bytes>" after decrypting with `openssl enc` and inflating with zlib.
Usage: read_pak.py <pak> [<key as 64 hex digits>] [<entry> <output file>]"""
import hashlib, struct, subprocess, sys, zlib

def decrypt(data, key_hex, iv):
    return subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key_hex, "-iv", iv.hex()],
                          input=data, capture_output=True, check=True).stdout

def main():
    pak = open(sys.argv[1], "rb").read()
    key = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] != "-" else None
    assert pak[:4] == b"VPAK" and struct.unpack_from("<I", pak, 4)[0] == 1
    footer = pak[-76:]
    assert footer[:4] == b"VPKI"
    _, offset, size, flags = struct.unpack_from("<IQQI", footer, 4)
    iv, digest = footer[28:44], footer[44:76]
    index = pak[offset:offset + size]
    if flags & 2:
        index = decrypt(index, key, iv)
    assert hashlib.sha256(index).digest() == digest
    count, = struct.unpack_from("<I", index, 0)
    pos = 4
    for _ in range(count):
        n, = struct.unpack_from("<H", index, pos); pos += 2
        path = index[pos:pos + n].decode(); pos += n
        off, stored, orig, eflags = struct.unpack_from("<QQQI", index, pos); pos += 28
        eiv = index[pos:pos + 16]; ehash = index[pos + 16:pos + 48]; pos += 48
        data = pak[off:off + stored]
        if eflags & 2:
            data = decrypt(data, key, eiv)
        if eflags & 1:
            data = zlib.decompress(data)
        assert len(data) == orig and hashlib.sha256(data).digest() == ehash
        print(path, hashlib.sha256(data).hexdigest())
        if len(sys.argv) > 4 and path == sys.argv[3]:
            open(sys.argv[4], "wb").write(data)

main()
