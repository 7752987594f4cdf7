#!/usr/bin/env python3
"""An independent writer and reader of .qel version 3, made from
docs/qel-format.md alone, with the `cryptography` package: it makes the
format's test vectors and checks the component against them.

  qel_v3_reference.py write OUT LENGTH [--key-text]
      writes the vector file of LENGTH plain bytes
  qel_v3_reference.py read FILE OUT (--identity HEX | --key TEXT)
      checks FILE and writes its plain bytes to OUT
"""
import argparse
import hashlib
import hmac
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives.kdf.scrypt import Scrypt

MAGIC = b"\x89QEL\r\n\x1a\n"
CHUNK = 65536
TAG = 16
KEY_TEXT, X25519 = 1, 2
VECTOR_KEY = b"7d90c4e1b35af28e06c9d14f7ab352e8"


def counting(first, n):
    return bytes((first + i) & 0xFF for i in range(n))


def hkdf(ikm, info, salt=None):
    return HKDF(algorithm=hashes.SHA256(), length=32, salt=salt, info=info).derive(ikm)


def scrypt(key_text, salt, log2n, r, p):
    return Scrypt(salt=salt, length=32, n=1 << log2n, r=r, p=p).derive(key_text)


def raw_public(private):
    return private.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def key_text_stanza(key_text, salt, wrap_nonce, file_key, log2n=15, r=8, p=1):
    fields = bytes([KEY_TEXT, log2n, r, p]) + salt + wrap_nonce
    wrap_key = hkdf(scrypt(key_text, salt, log2n, r, p), b"qel v3 key text")
    return fields + ChaCha20Poly1305(wrap_key).encrypt(wrap_nonce, file_key, fields)


def recipient_wrap_key(shared, share, recipient):
    if shared == bytes(32):
        raise ValueError("low-order share")
    return hkdf(shared, b"qel v3 x25519", salt=share + recipient)


def x25519_stanza(recipient, ephemeral_secret, file_key):
    ephemeral = X25519PrivateKey.from_private_bytes(ephemeral_secret)
    share = raw_public(ephemeral)
    shared = ephemeral.exchange(X25519PublicKey.from_public_bytes(recipient))
    fields = bytes([X25519]) + recipient + share
    wrap_key = recipient_wrap_key(shared, share, recipient)
    return fields + ChaCha20Poly1305(wrap_key).encrypt(bytes(12), file_key, fields)


def chunk_count(length):
    return max(1, (length + CHUNK - 1) // CHUNK)


def chunk_nonce(prefix, index, last):
    return prefix + struct.pack(">I", index) + bytes([1 if last else 0])


def seal(file_key, nonce_prefix, stanzas, plain):
    fixed = MAGIC + bytes([3, 1, 16, len(stanzas)]) + bytes(4) + struct.pack(">Q", len(plain)) + nonce_prefix + b"\0"
    covered = fixed + b"".join(stanzas)
    header = covered + hmac.new(hkdf(file_key, b"qel v3 header"), covered, hashlib.sha256).digest()
    aead = ChaCha20Poly1305(hkdf(file_key, b"qel v2 payload"))
    count = chunk_count(len(plain))
    body = b"".join(
        aead.encrypt(chunk_nonce(nonce_prefix, i, i + 1 == count), plain[i * CHUNK:(i + 1) * CHUNK], None)
        for i in range(count))
    return header + body


def parse_stanzas(data, count):
    at, stanzas = 32, []
    for _ in range(count):
        kind = data[at]
        size = {KEY_TEXT: 80, X25519: 113}[kind]
        stanzas.append(data[at:at + size])
        at += size
    return stanzas, at


def file_key_of(stanza, identity, key_text):
    fields, wrapped = stanza[:-48], stanza[-48:]
    if stanza[0] == KEY_TEXT and key_text is not None:
        log2n, r, p = stanza[1], stanza[2], stanza[3]
        salt, wrap_nonce = stanza[4:20], stanza[20:32]
        wrap_key = hkdf(scrypt(key_text, salt, log2n, r, p), b"qel v3 key text")
        return ChaCha20Poly1305(wrap_key).decrypt(wrap_nonce, wrapped, fields)
    if stanza[0] == X25519 and identity is not None:
        recipient, share = stanza[1:33], stanza[33:65]
        if recipient != raw_public(identity):
            return None
        shared = identity.exchange(X25519PublicKey.from_public_bytes(share))
        return ChaCha20Poly1305(recipient_wrap_key(shared, share, recipient)).decrypt(bytes(12), wrapped, fields)
    return None


def unseal(data, identity, key_text):
    if data[:8] != MAGIC or data[8] != 3 or data[9] != 1 or data[10] != 16:
        raise ValueError("not version 3")
    if any(data[12:16]) or data[31] or not 1 <= data[11] <= 16:
        raise ValueError("unknown format")
    stanzas, mac_at = parse_stanzas(data, data[11])
    keys = [k for k in (file_key_of(s, identity, key_text) for s in stanzas) if k]
    if not keys:
        raise ValueError("no stanza opens")
    file_key = keys[0]
    mac = hmac.new(hkdf(file_key, b"qel v3 header"), data[:mac_at], hashlib.sha256).digest()
    if not hmac.compare_digest(mac, data[mac_at:mac_at + 32]):
        raise ValueError("header MAC")
    length = struct.unpack(">Q", data[16:24])[0]
    prefix, at, count = data[24:31], mac_at + 32, chunk_count(length)
    if len(data) != at + length + TAG * count:
        raise ValueError("length")
    aead = ChaCha20Poly1305(hkdf(file_key, b"qel v2 payload"))
    plain = b""
    for i in range(count):
        size = min(CHUNK, length - i * CHUNK) + TAG
        plain += aead.decrypt(chunk_nonce(prefix, i, i + 1 == count), data[at:at + size], None)
        at += size
    return plain


def vector_file(length, with_key_text):
    file_key = counting(0xC0, 32)
    identity = X25519PrivateKey.from_private_bytes(counting(0x40, 32))
    stanzas = [key_text_stanza(VECTOR_KEY, counting(0x00, 16), counting(0xB0, 12), file_key)] if with_key_text else []
    stanzas.append(x25519_stanza(raw_public(identity), counting(0x60, 32), file_key))
    plain = bytes(k % 251 for k in range(length))
    return seal(file_key, counting(0xA0, 7), stanzas, plain)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    write = sub.add_parser("write")
    write.add_argument("out")
    write.add_argument("length", type=int)
    write.add_argument("--key-text", action="store_true")
    read = sub.add_parser("read")
    read.add_argument("file")
    read.add_argument("out")
    read.add_argument("--identity")
    read.add_argument("--key")
    args = parser.parse_args()
    if args.command == "write":
        data = vector_file(args.length, args.key_text)
        with open(args.out, "wb") as out:
            out.write(data)
        print(hashlib.sha256(data).hexdigest())
        return 0
    identity = X25519PrivateKey.from_private_bytes(bytes.fromhex(args.identity)) if args.identity else None
    key_text = args.key.encode() if args.key is not None else None
    with open(args.file, "rb") as f:
        data = f.read()
    try:
        plain = unseal(data, identity, key_text)
    except Exception as e:  # any refusal is a failed check
        print(f"refused: {e}", file=sys.stderr)
        return 1
    with open(args.out, "wb") as out:
        out.write(plain)
    return 0


if __name__ == "__main__":
    sys.exit(main())
