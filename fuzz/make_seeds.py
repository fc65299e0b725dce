#!/usr/bin/env python3
"""Writes the binary seed inputs that are built from their layout: Win32 and
OS/2 resource files, Hobeta files and MS-DOS stubs. Run from this folder."""
import struct


def write(path, data):
    with open(path, 'wb') as f:
        f.write(data)


def pad4(b):
    return b + b'\0' * (-len(b) % 4)


def res_id(v):
    if isinstance(v, int):
        return struct.pack('<HH', 0xFFFF, v)
    return (v + '\0').encode('utf-16-le')


def win32_res(items):
    out = struct.pack('<II', 0, 32) + res_id(0) + res_id(0) + struct.pack('<IHHII', 0, 0, 0, 0, 0)
    for rtype, name, data in items:
        head = pad4(res_id(rtype) + res_id(name)) + struct.pack('<IHHII', 0, 0x1030, 0x409, 0, 0)
        out += pad4(struct.pack('<II', len(data), 8 + len(head)) + head + data)
    return out


def os2_res(items):
    out = b''
    for rtype, rid, flags, data in items:
        out += struct.pack('<BHBHHI', 0xFF, rtype, 0xFF, rid, flags, len(data)) + data
    return out


def hobeta(name, htype, start, data):
    sectors = (len(data) + 255) // 256
    head = name.ljust(8).encode() + htype.encode() + struct.pack('<HHBB', start, len(data), 0, sectors)
    head += bytes([sum(b + k for k, b in enumerate(head)) & 0xFF, 0])
    return head + data + b'\0' * (sectors * 256 - len(data))


def mz_stub(code, relocations=()):
    header_paragraphs = 4
    image = bytes(code)
    size = header_paragraphs * 16 + len(image)
    head = struct.pack('<2sHHHHHHHHHHHHH', b'MZ', size % 512, (size + 511) // 512, len(relocations),
                       header_paragraphs, 0, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x40, 0)
    head += b'\0' * (0x3C - len(head)) + struct.pack('<I', 0)
    for off, seg in relocations:
        head += struct.pack('<HH', off, seg)
    head += b'\0' * (header_paragraphs * 16 - len(head))
    return head + image


string_table = struct.pack('<H', 0) + struct.pack('<H', 5) + 'Hello'.encode('utf-16-le') + b'\0\0' * 14
write('resource_file/seeds/win32.res',
      win32_res([(6, 1, string_table), (10, 'DATA', b'raw bytes'), ('CUSTOM', 7, bytes(range(40)))]))
write('resource_file/seeds/win32_empty.res', win32_res([]))
write('resource_file/seeds/os2.res',
      os2_res([(1, 1, 0x1030, bytes(range(32))), (5, 2, 0x0040, b'menu'), (300, 9, 0x0010, b'x' * 70)]))

write('hobeta/seeds/code.hob', hobeta('code', 'C', 0x8000, bytes(range(100))))
write('hobeta/seeds/basic.hob', hobeta('boot', 'B', 20, b'\x00\x0a\x05\x00\xea\x0d' + b'\x80' * 14))
write('hobeta/seeds/empty.hob', hobeta('none', 'C', 0, b''))

prints = bytes([0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21])
write('stub_file/seeds/plain.exe', mz_stub(prints + b'no DOS here$'))
write('stub_file/seeds/relocated.exe', mz_stub(prints + b'$' + b'\0' * 40, [(1, 0), (20, 0)]))
