"""Readers for the icon file formats, just deep enough to check what the packaging ships."""

import struct
import zlib
from dataclasses import dataclass

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
COLOR_TYPE_RGBA = 6


@dataclass
class PngHeader:
    width: int
    height: int
    bit_depth: int
    color_type: int
    interlace: int


def png_chunks(data: bytes):
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG file")
    pos = len(PNG_SIGNATURE)
    while pos < len(data):
        (length,) = struct.unpack_from(">I", data, pos)
        kind = data[pos + 4 : pos + 8]
        body = data[pos + 8 : pos + 8 + length]
        (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC in chunk {kind!r}")
        yield kind, body
        pos += 12 + length


def png_header(data: bytes) -> PngHeader:
    kind, body = next(png_chunks(data))
    if kind != b"IHDR":
        raise ValueError("PNG does not start with IHDR")
    width, height, depth, color, _, _, interlace = struct.unpack(">IIBBBBB", body)
    return PngHeader(width, height, depth, color, interlace)


def _paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def rgba_rows(data: bytes) -> list[bytes]:
    """Decodes an 8-bit, non-interlaced RGBA PNG into rows of 4-byte pixels."""
    header = png_header(data)
    if (header.bit_depth, header.color_type, header.interlace) != (8, COLOR_TYPE_RGBA, 0):
        raise ValueError(f"unsupported PNG layout {header}")
    raw = zlib.decompress(b"".join(body for kind, body in png_chunks(data) if kind == b"IDAT"))
    stride = header.width * 4
    rows: list[bytes] = []
    prior = bytearray(stride)
    pos = 0
    for _ in range(header.height):
        kind = raw[pos]
        line = bytearray(raw[pos + 1 : pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = prior[i]
            up_left = prior[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + _paeth(left, up, up_left)) & 0xFF
            elif kind != 0:
                raise ValueError(f"bad PNG filter {kind}")
        rows.append(bytes(line))
        prior = line
    return rows


def alpha_at(rows: list[bytes], x: int, y: int) -> int:
    return rows[y][x * 4 + 3]


@dataclass
class IcoEntry:
    width: int
    height: int
    data: bytes


def ico_entries(data: bytes) -> list[IcoEntry]:
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    if reserved != 0 or kind != 1:
        raise ValueError("not an icon file")
    entries = []
    for index in range(count):
        width, height, _, _, _, _, size, offset = struct.unpack_from(
            "<BBBBHHII", data, 6 + 16 * index
        )
        # A stored 0 stands for 256 pixels.
        entries.append(IcoEntry(width or 256, height or 256, data[offset : offset + size]))
    return entries


def icns_elements(data: bytes) -> dict[str, int]:
    """Maps each element type of an .icns file to its length; raises on a broken layout."""
    magic, total = struct.unpack_from(">4sI", data, 0)
    if magic != b"icns" or total != len(data):
        raise ValueError("not an icns file or wrong length")
    elements = {}
    pos = 8
    while pos < total:
        kind, length = struct.unpack_from(">4sI", data, pos)
        if length < 8 or pos + length > total:
            raise ValueError(f"bad icns element {kind!r}")
        elements[kind.decode("ascii")] = length
        pos += length
    return elements
