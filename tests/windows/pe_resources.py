#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Prints what a Windows program's resources say of it, one fact a line:
the numeric and the string versions of every language of its version
resource, and what its application manifest asks for. Exits with 1 when
the program has no resource section, 2 when the manifest is not XML."""
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_VERSION = 16
RT_MANIFEST = 24


def sections(image):
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", image, directories + 2 * 8)
    table = optional + optional_size
    found = []
    for i in range(count):
        size, rva, raw_size, raw = struct.unpack_from("<IIII", image, table + 40 * i + 8)
        found.append((rva, max(size, raw_size), raw))
    return resource_rva, resource_size, found


def file_offset(rva, found):
    for start, size, raw in found:
        if start <= rva < start + size:
            return raw + rva - start
    raise ValueError(f"RVA {rva:#x} lies in no section")


def resources(image):
    """Yields (type, data) for every resource, of every name and language."""
    root_rva, root_size, found = sections(image)
    if root_size == 0:
        sys.exit("no resource section")
    base = file_offset(root_rva, found)

    def walk(offset, depth, kind):
        named, numbered = struct.unpack_from("<HH", image, base + offset + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + offset + 16 + 8 * i)
            kind_here = name if depth == 0 else kind
            if target & 0x80000000:
                yield from walk(target & 0x7FFFFFFF, depth + 1, kind_here)
            else:
                data_rva, size = struct.unpack_from("<II", image, base + target)
                start = file_offset(data_rva, found)
                yield kind_here, image[start:start + size]

    yield from walk(0, 0, None)


def version_nodes(data, offset=0, path=()):
    """Yields (path of keys, value) for every node of a VS_VERSIONINFO tree."""
    length, value_length, text = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    at = (key_end + 2 + 3) & ~3
    size = value_length * 2 if text else value_length
    value = data[at:at + size]
    if text:
        value = value.decode("utf-16-le").rstrip("\0")
    yield path + (key,), value
    at = (at + size + 3) & ~3
    while at < end:
        child_length = struct.unpack_from("<H", data, at)[0]
        if child_length == 0:
            break
        yield from version_nodes(data, at, path + (key,))
        at = (at + child_length + 3) & ~3


def four_numbers(high, low):
    return f"{high >> 16}.{high & 0xFFFF}.{low >> 16}.{low & 0xFFFF}"


def version_facts(data):
    for path, value in version_nodes(data):
        if path == ("VS_VERSION_INFO",):
            signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", value)
            if signature == 0xFEEF04BD:
                print("FILEVERSION", four_numbers(file_ms, file_ls))
                print("PRODUCTVERSION", four_numbers(product_ms, product_ls))
        elif len(path) == 4 and path[1] == "StringFileInfo":
            print(f"{path[2]}/{path[3]}", value)
        elif path[-1] == "Translation":
            pairs = struct.unpack(f"<{len(value) // 2}H", value)
            print("Translation", " ".join(f"{number:04X}" for number in pairs))


def manifest_facts(data):
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        print("manifest is not XML:", error, file=sys.stderr)
        sys.exit(2)
    for element in root.iter():
        tag = element.tag.rsplit("}", 1)[-1]
        if tag == "supportedOS":
            print("supportedOS", element.get("Id"))
        elif tag == "requestedExecutionLevel":
            print("requestedExecutionLevel", element.get("level"))
        elif tag == "longPathAware":
            print("longPathAware", (element.text or "").strip())


def main():
    with open(sys.argv[1], "rb") as program:
        image = program.read()
    for kind, data in resources(image):
        if kind == RT_VERSION:
            version_facts(data)
        elif kind == RT_MANIFEST:
            manifest_facts(data)


if __name__ == "__main__":
    main()
