#!/usr/bin/python3
"""Independent decoder of the vault file format, written from its table.

usage: decode_vault_file.py FILE WRAPPING_KEY_HEX OUTPUT
Writes the plain content to OUTPUT and prints "ok <length> <identifier>", or prints
"error <reason>" and exits 1.
"""
import base64
import json
import struct
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

CHUNK = 1 << 20


def fail(reason):
    print("error " + reason)
    sys.exit(1)


def main():
    path, key_hex, output = sys.argv[1:4]
    wrapping_key = bytes.fromhex(key_hex)
    data = open(path, "rb").read()
    if len(data) < 16 or data[:8] != b"SRKFILE1":
        fail("magic")
    (header_length,) = struct.unpack(">Q", data[8:16])
    if not 1 <= header_length <= 65536 or len(data) < 32 + header_length:
        fail("header-length")
    header_bytes = data[16:16 + header_length]
    header = json.loads(header_bytes)
    if header["version"] != 1:
        fail("version")
    identifier = header["id"]
    length = header["length"]
    wrapped = base64.b64decode(header["wrappedKey"], validate=True)
    if len(wrapped) != 60 or identifier != identifier.upper():
        fail("header-fields")
    try:
        file_key = AESGCM(wrapping_key).decrypt(wrapped[:12], wrapped[12:], identifier.encode("ascii"))
    except Exception:
        fail("wrapped-key")
    prefix = data[:16 + header_length]
    tag = data[16 + header_length:32 + header_length]
    chunks = (length + CHUNK - 1) // CHUNK
    if len(data) != 32 + header_length + length + 16 * chunks:
        fail("size")
    aead = AESGCM(file_key)
    header_nonce = b"QVHD" + b"\0" * 7 + b"\1"
    try:
        aead.decrypt(header_nonce, tag, prefix)
    except Exception:
        fail("header-tag")
    plain = bytearray()
    offset = 32 + header_length
    for index in range(chunks):
        size = min(CHUNK, length - index * CHUNK)
        record = data[offset:offset + size + 16]
        nonce = b"QVCK" + struct.pack(">Q", index)
        try:
            plain += aead.decrypt(nonce, record, prefix + struct.pack(">Q", index))
        except Exception:
            fail("chunk-%d" % index)
        offset += size + 16
    open(output, "wb").write(plain)
    print("ok %d %s" % (length, identifier))


main()
