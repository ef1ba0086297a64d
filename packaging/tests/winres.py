"""Reader for compiled Windows resource files (.res) and the version block inside them."""

import struct
from dataclasses import dataclass, field

RT_ICON = 3
RT_GROUP_ICON = 14
RT_VERSION = 16
RT_MANIFEST = 24
VS_FIXEDFILEINFO_SIGNATURE = 0xFEEF04BD


def _align4(pos: int) -> int:
    return (pos + 3) & ~3


def _utf16z(data: bytes, pos: int) -> tuple[str, int]:
    end = pos
    while data[end : end + 2] != b"\0\0":
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def _id_or_name(data: bytes, pos: int) -> tuple[int | str, int]:
    (first,) = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        (number,) = struct.unpack_from("<H", data, pos + 2)
        return number, pos + 4
    return _utf16z(data, pos)


@dataclass
class Resource:
    type: int | str
    name: int | str
    language: int
    data: bytes


def res_entries(data: bytes) -> list[Resource]:
    """All resources of a .res file except the empty entry that opens it."""
    entries = []
    pos = 0
    while pos < len(data):
        size, header_size = struct.unpack_from("<II", data, pos)
        kind, cursor = _id_or_name(data, pos + 8)
        name, cursor = _id_or_name(data, cursor)
        cursor = _align4(cursor)
        _, _, language = struct.unpack_from("<IHH", data, cursor)
        body = data[pos + header_size : pos + header_size + size]
        if size or kind or name:
            entries.append(Resource(kind, name, language, body))
        pos = _align4(pos + header_size + size)
    return entries


@dataclass
class GroupIconEntry:
    width: int
    height: int
    bit_count: int
    size: int
    icon_id: int


def group_icon_entries(data: bytes) -> list[GroupIconEntry]:
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        raise ValueError("not an icon group")
    entries = []
    for index in range(count):
        width, height, _, _, _, bits, size, icon_id = struct.unpack_from(
            "<BBBBHHIH", data, 6 + 14 * index
        )
        entries.append(GroupIconEntry(width or 256, height or 256, bits, size, icon_id))
    return entries


@dataclass
class VersionNode:
    key: str
    value: bytes | str
    children: list["VersionNode"] = field(default_factory=list)

    def child(self, key: str) -> "VersionNode":
        matches = [node for node in self.children if node.key == key]
        if len(matches) != 1:
            raise KeyError(f"{key!r} found {len(matches)} times under {self.key!r}")
        return matches[0]


def _version_node(data: bytes, pos: int) -> tuple[VersionNode, int]:
    length, value_length, text = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    key, cursor = _utf16z(data, pos + 6)
    cursor = _align4(cursor)
    value: bytes | str
    if text:
        # Text values count characters, including the closing NUL.
        raw = data[cursor : cursor + 2 * value_length]
        value = raw.decode("utf-16-le").rstrip("\0")
        cursor += 2 * value_length
    else:
        value = data[cursor : cursor + value_length]
        cursor += value_length
    node = VersionNode(key, value)
    cursor = _align4(cursor)
    while cursor < end:
        child, cursor = _version_node(data, cursor)
        node.children.append(child)
        cursor = _align4(cursor)
    return node, end


def version_info(data: bytes) -> VersionNode:
    node, _ = _version_node(data, 0)
    return node


def fixed_versions(node: VersionNode) -> tuple[tuple[int, ...], tuple[int, ...]]:
    """File and product version of the VS_FIXEDFILEINFO value as four numbers each."""
    fields = struct.unpack_from("<IIIIII", node.value, 0)
    if fields[0] != VS_FIXEDFILEINFO_SIGNATURE:
        raise ValueError("no VS_FIXEDFILEINFO")

    def split(high: int, low: int) -> tuple[int, ...]:
        return (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)

    return split(fields[2], fields[3]), split(fields[4], fields[5])
