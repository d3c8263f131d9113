#!/usr/bin/env python3
"""What release/build-msi computes for the tables of the MSI.

  msi_tables.py product-code UPGRADE_CODE VERSION
      The product code of VERSION: one per release, the same whenever that
      release is rebuilt.
  msi_tables.py file-queries FILES_DIR FILE_TABLE
      The msibuild queries, one a line, that complete the File table that
      wixl wrote (FILE_TABLE, as msiinfo export writes it), as Windows
      Installer expects it: every FileName a short|long pair (ICE03), and a
      versioned file (one with a version resource) with the file version and
      language of that resource and without an MsiFileHash row, which
      Windows Installer allows only for unversioned files.
"""
import pathlib
import re
import subprocess
import sys
import uuid

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from pe_image import RT_VERSION, PeError, PeImage, dotted  # noqa: E402

# The characters that the Filename data type refuses in a short name.
REFUSED = r"\\/?|<>:*\"+,;=\[\] .\x00-\x1f"
SHORT_NAME = re.compile(rf"[^{REFUSED}]{{1,8}}(\.[^{REFUSED}]{{1,3}})?")


def product_code(upgrade_code, version):
    return str(uuid.uuid5(uuid.UUID(upgrade_code), version)).upper()


def is_short_name(name):
    return SHORT_NAME.fullmatch(name) is not None


def allowed(text):
    """`text` in capitals without the characters that a short name refuses."""
    return re.sub(f"[{REFUSED}]", "", text).upper()


def short_names(long_names):
    """{long name: its short name}: the name itself in capitals where it is a
    valid short name, otherwise the first letters of its stem and extension
    with ~N, as Windows makes them, unique among `long_names`."""
    names, taken = {}, set()
    for name in long_names:
        if is_short_name(name):
            names[name] = name.upper()
            taken.add(names[name])
    for name in long_names:
        if name in names:
            continue
        stem, dot, extension = name.rpartition(".")
        if not dot:
            stem, extension = name, ""
        stem, extension = allowed(stem) or "FILE", allowed(extension)[:3]
        for number in range(1, 10000):
            suffix = f"~{number}"
            candidate = stem[:8 - len(suffix)] + suffix + (f".{extension}" if extension else "")
            if candidate not in taken:
                break
        names[name] = candidate
        taken.add(candidate)
    return names


def exported_rows(text):
    """The rows of a table as msiinfo export writes it (three header lines, then one tab-separated row a line)."""
    return [line.rstrip("\r").split("\t") for line in text.splitlines()[3:] if line]


def export_table(msi, table):
    """{first column: [the other columns]} of a table of the MSI, read with msiinfo export."""
    text = subprocess.run(["msiinfo", "export", str(msi), table], check=True, capture_output=True, text=True).stdout
    return {row[0]: row[1:] for row in exported_rows(text)}


def file_rows(file_table):
    """The rows of an exported File table: [(File, FileName)]."""
    return [(row[0], row[2]) for row in exported_rows(pathlib.Path(file_table).read_text())]


def quoted(text):
    return "'" + text.replace("'", "''") + "'"


def staged_file(files_dir, long_name):
    """The file that a File row names: the File table gives a name without its
    folder, and every name in the staged tree is unique."""
    matches = [path for path in pathlib.Path(files_dir).rglob(long_name) if path.is_file()]
    if len(matches) != 1:
        raise OSError(f"{files_dir} holds {len(matches)} files named {long_name}, expected one")
    return matches[0]


def file_queries(files_dir, file_table):
    rows = file_rows(file_table)
    long_names = [name.split("|")[-1] for _, name in rows]
    shorts = short_names(long_names)
    updates, deletions = [], []
    for (key, _), long_name in zip(rows, long_names):
        columns = {"FileName": f"{shorts[long_name]}|{long_name}"}
        path = staged_file(files_dir, long_name)
        try:
            image = PeImage(path.read_bytes())
        except PeError:
            image = None  # not a PE file: unversioned
        info = image.version_info() if image and image.resources(RT_VERSION) else None
        if info:
            if not info.translations:
                raise PeError(f"{path}: the version resource names no language")
            columns["Version"] = dotted(info.file_version)
            columns["Language"] = str(info.translations[0][0])
            deletions.append(f"DELETE FROM `MsiFileHash` WHERE `File_` = {quoted(key)}")
        assignments = ", ".join(f"`{column}` = {quoted(value)}" for column, value in columns.items())
        updates.append(f"UPDATE `File` SET {assignments} WHERE `File` = {quoted(key)}")
    return updates + deletions


def main(arguments):
    if len(arguments) == 3 and arguments[0] == "product-code":
        print(product_code(arguments[1], arguments[2]))
    elif len(arguments) == 3 and arguments[0] == "file-queries":
        try:
            print("\n".join(file_queries(arguments[1], arguments[2])))
        except (OSError, PeError) as error:
            sys.exit(f"msi_tables.py: {error}")
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
