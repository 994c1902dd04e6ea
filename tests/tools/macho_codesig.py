#!/usr/bin/env python3
"""Checks the ad-hoc embedded signature and the UUID of 64-bit Mach-O files.

Reads the file's load commands (LC_CODE_SIGNATURE, LC_UUID, LC_SEGMENT_64 __TEXT, the file
type), then the SuperBlob at the signature's offset and its CodeDirectory, and checks what an
ad-hoc, linker-signed SHA-256 signature must hold: magics, lengths, version, flags, hash type
and size, 4096-byte pages, one hash per page re-computed with hashlib, the code limit, the
executable segment fields and the identifier. The UUID is re-derived from the bytes before the
signature with the UUID zeroed. Prints "ok <cdhash>" per file, or each fault; exits 1 on any.

usage: macho_codesig.py [--ident NAME] FILE...
"""
import hashlib
import struct
import sys

LC_SEGMENT_64, LC_UUID, LC_CODE_SIGNATURE = 0x19, 0x1B, 0x1D


def check(path, ident):
    data = open(path, "rb").read()
    faults = []
    if len(data) < 32 or struct.unpack_from("<I", data, 0)[0] != 0xFEEDFACF:
        return ["not a 64-bit little-endian Mach-O file"], None
    filetype, ncmds, sizeofcmds = struct.unpack_from("<III", data, 12)
    sig = uuid_at = text_filesize = None
    at = 32
    for _ in range(ncmds):
        cmd, size = struct.unpack_from("<II", data, at)
        if cmd == LC_CODE_SIGNATURE:
            sig = struct.unpack_from("<II", data, at + 8)
        elif cmd == LC_UUID:
            uuid_at = at + 8
        elif cmd == LC_SEGMENT_64 and data[at + 8:at + 24].rstrip(b"\0") == b"__TEXT":
            text_filesize = struct.unpack_from("<Q", data, at + 48)[0]
        at += size
    if sig is None:
        return ["no LC_CODE_SIGNATURE"], None
    off, size = sig
    if off + size != len(data):
        faults.append(f"the signature ends at {off + size}, the file at {len(data)}")
    be = lambda fmt, pos: struct.unpack_from(">" + fmt, data, off + pos)
    magic, sb_len, count = be("III", 0)
    if magic != 0xFADE0CC0:
        faults.append(f"SuperBlob magic {magic:#x}")
    if count != 1:
        faults.append(f"blob count {count}")
    btype, boff = be("II", 12)
    if btype != 0:
        faults.append(f"blob type {btype}")
    cd = off + boff
    cdv = lambda fmt, pos: struct.unpack_from(">" + fmt, data, cd + pos)
    (cd_magic, cd_len, version, flags, hash_off, ident_off, n_special, n_code, code_limit) = cdv("9I", 0)
    hash_size, hash_type, platform, page_shift = cdv("4B", 36)
    if cd_magic != 0xFADE0C02:
        faults.append(f"CodeDirectory magic {cd_magic:#x}")
    if version != 0x20400:
        faults.append(f"version {version:#x}")
    if flags != 0x20002:
        faults.append(f"flags {flags:#x}")
    if hash_size != 32 or hash_type != 2:
        faults.append(f"hash size {hash_size}, type {hash_type}")
    if page_shift != 12:
        faults.append(f"page size 2^{page_shift}")
    if n_special != 0:
        faults.append(f"{n_special} special slots")
    if code_limit != off:
        faults.append(f"code limit {code_limit}, the signature is at {off}")
    pages = (code_limit + 4095) // 4096
    if n_code != pages:
        faults.append(f"{n_code} code slots for {pages} pages")
    if sb_len != boff + cd_len:
        faults.append(f"SuperBlob length {sb_len}, CodeDirectory {cd_len} at {boff}")
    if hash_off + 32 * n_code != cd_len:
        faults.append(f"hashes at {hash_off} for {n_code} pages, CodeDirectory length {cd_len}")
    if size < sb_len or size % 16:
        faults.append(f"signature size {size} for a SuperBlob of {sb_len}")
    if version >= 0x20400:
        exec_base, exec_limit, exec_flags = cdv("QQQ", 64)
        if exec_base != 0:
            faults.append(f"execSegBase {exec_base}")
        if exec_limit != text_filesize:
            faults.append(f"execSegLimit {exec_limit}, __TEXT is {text_filesize} bytes")
        want = 1 if filetype == 2 else 0
        if exec_flags != want:
            faults.append(f"execSegFlags {exec_flags} for file type {filetype}")
    end = data.index(b"\0", cd + ident_off)
    name = data[cd + ident_off:end].decode("utf-8", "replace")
    if ident is not None and name != ident:
        faults.append(f"identifier '{name}', expected '{ident}'")
    for p in range(n_code):
        want = hashlib.sha256(data[4096 * p:min(4096 * (p + 1), code_limit)]).digest()
        got = data[cd + hash_off + 32 * p:cd + hash_off + 32 * (p + 1)]
        if got != want:
            faults.append(f"page {p} hash differs")
    if any(data[off + sb_len:off + size]):
        faults.append("bytes after the SuperBlob are not zero")
    if uuid_at is None:
        faults.append("no LC_UUID")
    else:
        cleared = bytearray(data[:off])
        cleared[uuid_at:uuid_at + 16] = bytes(16)
        u = bytearray(hashlib.sha256(bytes(cleared)).digest()[:16])
        u[6] = (u[6] & 0x0F) | 0x30
        u[8] = (u[8] & 0x3F) | 0x80
        if bytes(u) != data[uuid_at:uuid_at + 16]:
            faults.append("the UUID is not the hash of the file's bytes")
    cdhash = hashlib.sha256(data[cd:cd + cd_len]).hexdigest()
    return faults, cdhash


def main(argv):
    ident = None
    if len(argv) > 2 and argv[1] == "--ident":
        ident = argv[2]
        argv = argv[2:]
    bad = 0
    for path in argv[1:]:
        try:
            faults, cdhash = check(path, ident)
        except (struct.error, ValueError, OSError) as e:
            faults, cdhash = [f"unreadable: {e}"], None
        if faults:
            bad = 1
            for f in faults:
                print(f"{path}: {f}")
        else:
            print(f"ok {cdhash}")
    return bad


if __name__ == "__main__":
    sys.exit(main(sys.argv))
