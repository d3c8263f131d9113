#!/usr/bin/env python3
"""Reads the resources of a PE image (hivetrim.exe): the version resource
(VS_VERSIONINFO), the application manifest and the message table, as Windows
finds them.

  pe_image.py file-version EXE
      Prints the file version (four parts) and the language of EXE's
      version resource, as Windows Installer's File table takes them:
      "0.1.1.0 1033".
"""
import struct
import sys

RT_MESSAGETABLE = 11
MESSAGE_RESOURCE_UNICODE = 0x0001
RT_VERSION = 16
RT_MANIFEST = 24
RESOURCE_DIRECTORY_ENTRY = 2
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD


class PeError(Exception):
    pass


class PeImage:
    def __init__(self, data):
        self.data = bytes(data)
        if self.data[:2] != b"MZ":
            raise PeError("no MZ header")
        pe = self._unpack("<I", 0x3C)[0]
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        sections, optional_size = self._unpack("<2xH12xH", pe + 4)
        optional = pe + 24
        magic = self._unpack("<H", optional)[0]
        directories = optional + {0x10B: 96, 0x20B: 112}.get(magic, -1)
        if directories < optional:
            raise PeError(f"unknown optional header magic {magic:#x}")
        self.resource_rva = self._unpack("<I", directories + 8 * RESOURCE_DIRECTORY_ENTRY)[0]
        table = optional + optional_size
        self.sections = [self._unpack("<8xIIII", table + 40 * i) for i in range(sections)]

    def _unpack(self, layout, offset):
        if offset < 0 or offset + struct.calcsize(layout) > len(self.data):
            raise PeError(f"truncated at {offset:#x}")
        return struct.unpack_from(layout, self.data, offset)

    def offset(self, rva):
        for virtual_size, address, raw_size, raw_offset in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw_offset + rva - address
        raise PeError(f"RVA {rva:#x} lies in no section")

    def resources(self, kind):
        """The resources of type `kind`: [(id or name, language, bytes)]."""
        if not self.resource_rva:
            return []
        root = self.offset(self.resource_rva)

        def entries(directory):
            named, numbered = self._unpack("<12xHH", root + directory)
            for i in range(named + numbered):
                name, target = self._unpack("<II", root + directory + 16 + 8 * i)
                yield (None if name & 0x80000000 else name), target

        found = []
        for kind_id, kind_target in entries(0):
            if kind_id != kind or not kind_target & 0x80000000:
                continue
            for name_id, name_target in entries(kind_target & 0x7FFFFFFF):
                if not name_target & 0x80000000:
                    continue
                for language, leaf in entries(name_target & 0x7FFFFFFF):
                    if leaf & 0x80000000:
                        continue
                    rva, size = self._unpack("<II", root + leaf)
                    start = self.offset(rva)
                    found.append((name_id, language, self.data[start:start + size]))
        return found

    def message_table(self):
        """The message table that FormatMessageW and Event Viewer read (ID 1):
        (language, {message ID: (text, is Unicode)})."""
        tables = [(language, data) for name, language, data in self.resources(RT_MESSAGETABLE) if name == 1]
        if len(tables) != 1:
            raise PeError(f"{len(tables)} message tables with ID 1")
        language, data = tables[0]

        def unpack(layout, offset):
            if offset < 0 or offset + struct.calcsize(layout) > len(data):
                raise PeError(f"message table truncated at {offset:#x}")
            return struct.unpack_from(layout, data, offset)

        messages = {}
        (blocks,) = unpack("<I", 0)
        for block in range(blocks):
            low, high, offset = unpack("<III", 4 + 12 * block)
            for message_id in range(low, high + 1):
                length, flags = unpack("<HH", offset)
                if length < 4:
                    raise PeError(f"message {message_id} has length {length}")
                unicode = bool(flags & MESSAGE_RESOURCE_UNICODE)
                text = data[offset + 4:offset + length].decode("utf-16-le" if unicode else "latin-1")
                messages[message_id] = (text.rstrip("\0"), unicode)
                offset += length
        return language, messages

    def manifest(self):
        """The text of the manifest that Windows loads for an exe (ID 1)."""
        manifests = [data for name, _, data in self.resources(RT_MANIFEST) if name == 1]
        if len(manifests) != 1:
            raise PeError(f"{len(manifests)} manifest resources with ID 1")
        return manifests[0].decode("utf-8")

    def version_info(self):
        """The version resource: a VersionInfo."""
        blocks = self.resources(RT_VERSION)
        if len(blocks) != 1:
            raise PeError(f"{len(blocks)} version resources")
        return VersionInfo(blocks[0][2])


def _aligned(offset):
    return (offset + 3) & ~3


def _node(data, offset):
    """One node of a version resource: (key, value bytes, text value, children, end)."""
    length, value_length, value_type = struct.unpack_from("<HHH", data, offset)
    end = offset + length
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = _aligned(key_end + 2)
    # A text value's length counts UTF-16 units, a binary one's bytes.
    value_size = value_length * 2 if value_type == 1 else value_length
    value = data[value_start:value_start + value_size]
    children = []
    child = _aligned(value_start + value_size)
    while child < end:
        node = _node(data, child)
        children.append(node)
        child = _aligned(node[4])
    return key, value, value_type == 1, children, end


class VersionInfo:
    def __init__(self, data):
        key, fixed, _, children, _ = _node(data, 0)
        if key != "VS_VERSION_INFO":
            raise PeError(f"version resource key {key!r}")
        signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
        if signature != FIXED_FILE_INFO_SIGNATURE:
            raise PeError("no VS_FIXEDFILEINFO")
        self.file_version = (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF)
        self.product_version = (product_ms >> 16, product_ms & 0xFFFF, product_ls >> 16, product_ls & 0xFFFF)
        # {"040904B0": {"FileVersion": "0.1.1.0", ...}}, and [(language, code page)].
        self.strings = {}
        self.translations = []
        for child_key, _, _, grandchildren, _ in children:
            if child_key == "StringFileInfo":
                for table, _, _, entries, _ in grandchildren:
                    self.strings[table] = {name: value.decode("utf-16-le").rstrip("\0")
                                           for name, value, _, _, _ in entries}
            elif child_key == "VarFileInfo":
                for name, value, _, _, _ in grandchildren:
                    if name == "Translation":
                        self.translations += list(struct.iter_unpack("<HH", value))


def dotted(version):
    return ".".join(str(part) for part in version)


def main(arguments):
    if len(arguments) != 2 or arguments[0] != "file-version":
        sys.exit(__doc__)
    try:
        with open(arguments[1], "rb") as exe:
            info = PeImage(exe.read()).version_info()
    except (OSError, PeError, struct.error, UnicodeDecodeError) as error:
        sys.exit(f"pe_image.py: {arguments[1]}: {error}")
    if not info.translations:
        sys.exit(f"pe_image.py: {arguments[1]}: the version resource names no language")
    print(dotted(info.file_version), info.translations[0][0])


if __name__ == "__main__":
    main(sys.argv[1:])
