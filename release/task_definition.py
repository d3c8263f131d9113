#!/usr/bin/env python3
"""Writes the scheduled task's definition as Task Scheduler itself writes one:
UTF-16 little-endian with a byte-order mark, declared encoding="UTF-16",
lines ending in CR LF. The repository keeps the readable UTF-8 source
(hivetrim-task.xml); the install rules convert it, so the zip and the
MSI ship these bytes. schtasks /Create /XML on Windows refuses a file whose
declared encoding it cannot switch to.

  task_definition.py SOURCE OUT
"""
import pathlib
import sys

SOURCE_DECLARATION = '<?xml version="1.0" encoding="UTF-8"?>\n'
SHIPPED_DECLARATION = '<?xml version="1.0" encoding="UTF-16"?>'
BYTE_ORDER_MARK = b"\xff\xfe"


def windows_bytes(source_text):
    """The shipped bytes of the definition whose UTF-8 text is `source_text`."""
    if not source_text.startswith(SOURCE_DECLARATION):
        raise ValueError(f"the task definition source must begin with {SOURCE_DECLARATION.strip()}")
    if "\r" in source_text:
        raise ValueError("the task definition source must end its lines with LF alone")
    text = SHIPPED_DECLARATION + "\n" + source_text[len(SOURCE_DECLARATION):]
    return BYTE_ORDER_MARK + text.replace("\n", "\r\n").encode("utf-16-le")


def main(source, out):
    try:
        data = windows_bytes(pathlib.Path(source).read_text(encoding="utf-8"))
    except (OSError, UnicodeDecodeError, ValueError) as error:
        sys.exit(f"task_definition.py: {source}: {error}")
    out = pathlib.Path(out)
    try:
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(data)
    except OSError as error:
        sys.exit(f"task_definition.py: writing {out}: {error}")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
