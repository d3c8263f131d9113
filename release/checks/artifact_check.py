#!/usr/bin/env python3
"""Checks every Windows-facing field of the packages that tools/package made
against what Windows' own tools write, and names the item that is wrong.

  artifact_check.py check PACKAGE_DIR WORK_DIR
      Reads hivetrim-<version>-win64.zip and hivetrim-<version>-x64.msi in
      PACKAGE_DIR (their files are taken out into WORK_DIR): the headers of
      both copies of hivetrim.exe (x86_64-w64-mingw32-objdump -p), their
      version resource, manifest and event message table, the MSI's summary, File table and
      sequence, and the encoding of both copies of the task definition.
  artifact_check.py faults PACKAGE_DIR WORK_DIR
      Plants one fault at a time in copies of those packages and shows that
      the check fails on each, naming that item and no other.
"""
import pathlib
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree
import zipfile

CHECKS = pathlib.Path(__file__).resolve().parent
ROOT = CHECKS.parents[1]
sys.path.insert(0, str(ROOT / "release" / "lib"))
sys.path.insert(0, str(CHECKS))
from msi_tables import export_table, is_short_name  # noqa: E402
from planted_faults import Findings, caught_each  # noqa: E402
from pe_image import PeError, PeImage, dotted  # noqa: E402
from scheduled_task_check import check_encoding  # noqa: E402

OBJDUMP = "x86_64-w64-mingw32-objdump"
# IMAGE_DLLCHARACTERISTICS_*: what Microsoft's linker sets for a 64-bit exe
# by default, and what objdump calls each.
DLL_CHARACTERISTICS = {
    "HIGH_ENTROPY_VA": (0x0020, "HIGH_ENTROPY_VA"),
    "DYNAMIC_BASE": (0x0040, "DYNAMIC_BASE"),
    "NX_COMPAT": (0x0100, "NX_COMPAT"),
    "TERMINAL_SERVER_AWARE": (0x8000, "TERMINAL_SERVICE_AWARE"),
}
# Windows Vista / Server 2008: what the imports need (GetTickCount64,
# RegGetValueW, RegLoadMUIStringW).
MINIMUM_WINDOWS = (6, 0)
WINDOWS_CUI = 3
COMPANY = "hivetrim authors"
# Windows 7, 8, 8.1, 10/11: the Windows versions that hivetrim supports.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
MSI_TEMPLATE = "x64;1033"
# The Page Count summary property: Windows Installer 5.0, as the package's
# InstallerVersion says.
MSI_SCHEMA = 500
ENGLISH_US = "1033"

# The events (docs/events.md): the event ID that Event Viewer shows (the low
# 16 bits of the message's full identifier), the severity in the identifier's
# top two bits, which matches the event's type, and the inserts of each text,
# which Event Viewer fills with the event's strings. The bits between are 0:
# no customer bit, facility 0.
INFORMATIONAL, ERROR = 1, 3
EVENT_MESSAGES = {1000: (INFORMATIONAL, {"%1", "%2"}), 1001: (INFORMATIONAL, {"%1"}), 1100: (ERROR, {"%1"})}
SEVERITY_NAMES = {0: "success", INFORMATIONAL: "informational", 2: "warning", ERROR: "error"}

ITEMS = ("PE DllCharacteristics", "PE subsystem and OS versions", "version strings and CompanyName",
         "manifest supportedOS list", "event message table", "MSI summary", "MSI File table",
         "MSI RemoveExistingProducts placement", "MSI task actions", "task definition encoding")
# When each task action of the MSI runs. A rollback of a repair must not
# delete the task that the repair found and replaced with the same
# definition: only a task that this installation created is undone.
TASK_ACTIONS = {
    "UndoDeleteTask": 'REMOVE ~= "ALL" AND HIVETRIM_TASK_REGISTERED',
    "DeleteTask": 'REMOVE ~= "ALL" AND HIVETRIM_TASK_REGISTERED',
    "UndoCreateTask": "$Task = 3 AND NOT (Installed AND HIVETRIM_TASK_REGISTERED)",
    "CreateTask": "$Task = 3",
}


def objdump_fields(exe):
    text = subprocess.run([OBJDUMP, "-p", str(exe)], check=True, capture_output=True, text=True).stdout
    fields = dict(re.findall(r"^(\w+)\s+([0-9A-Fa-f]+)\b", text, re.MULTILINE))
    names = set(re.findall(r"^\t+([A-Z_]+)$", text.split("DllCharacteristics", 1)[-1].split("SizeOf", 1)[0],
                           re.MULTILINE))
    return fields, names


def check_headers(findings, exe, label):
    fields, names = objdump_fields(exe)
    characteristics = int(fields.get("DllCharacteristics", "0"), 16)
    for flag, (bit, objdump_name) in DLL_CHARACTERISTICS.items():
        if not characteristics & bit or objdump_name not in names:
            findings.fault("PE DllCharacteristics",
                           f"{label}: {flag} is not set (DllCharacteristics {characteristics:#06x})")
    for kind, major, minor in (("OS", "MajorOSystemVersion", "MinorOSystemVersion"),
                               ("subsystem", "MajorSubsystemVersion", "MinorSubsystemVersion")):
        version = (int(fields.get(major, "-1")), int(fields.get(minor, "-1")))
        if version != MINIMUM_WINDOWS:
            findings.fault("PE subsystem and OS versions",
                           f"{label}: {kind} version {version[0]}.{version[1]}, expected "
                           f"{MINIMUM_WINDOWS[0]}.{MINIMUM_WINDOWS[1]}")
    if int(fields.get("Subsystem", "0"), 16) != WINDOWS_CUI:
        findings.fault("PE subsystem and OS versions", f"{label}: subsystem {fields.get('Subsystem')}, not console")


def check_resources(findings, exe, label, version):
    try:
        image = PeImage(exe.read_bytes())
        info = image.version_info()
        manifest = image.manifest()
    except (PeError, UnicodeDecodeError) as error:
        findings.fault("version strings and CompanyName", f"{label}: unreadable resources: {error}")
        return None
    expected = f"{version}.0"
    if dotted(info.file_version) != expected or dotted(info.product_version) != expected:
        findings.fault("version strings and CompanyName",
                       f"{label}: fixed file/product version {dotted(info.file_version)}/"
                       f"{dotted(info.product_version)}, expected {expected}")
    strings = info.strings.get("040904B0", {})
    for name, value in (("FileVersion", expected), ("ProductVersion", expected), ("CompanyName", COMPANY)):
        if strings.get(name) != value:
            findings.fault("version strings and CompanyName",
                           f"{label}: {name} is {strings.get(name)!r}, expected {value!r}")
    if info.translations[:1] != [(int(ENGLISH_US), 1200)]:
        findings.fault("version strings and CompanyName", f"{label}: translations {info.translations}")
    try:
        root = ElementTree.fromstring(manifest)
        listed = [element.get("Id") for element in root.iter(f"{COMPATIBILITY}supportedOS")]
    except ElementTree.ParseError as error:
        findings.fault("manifest supportedOS list", f"{label}: the manifest does not parse: {error}")
        return info
    if sorted(listed) != sorted(SUPPORTED_OS):
        findings.fault("manifest supportedOS list", f"{label}: supportedOS {sorted(listed)}, expected "
                                                    f"{sorted(SUPPORTED_OS)}")
    return info


def check_message_table(findings, exe, label):
    item = "event message table"
    try:
        language, messages = PeImage(exe.read_bytes()).message_table()
    except (PeError, UnicodeDecodeError) as error:
        findings.fault(item, f"{label}: {error}")
        return
    if language != int(ENGLISH_US):
        findings.fault(item, f"{label}: the message table's language is {language}, expected {ENGLISH_US}")
    shown = {identifier & 0xFFFF: identifier for identifier in messages}
    if sorted(shown) != sorted(EVENT_MESSAGES) or len(shown) != len(messages):
        findings.fault(item, f"{label}: message identifiers {[hex(i) for i in sorted(messages)]} show the event IDs "
                             f"{sorted(identifier & 0xFFFF for identifier in messages)}, expected "
                             f"{sorted(EVENT_MESSAGES)}")
    for event_id, (severity, inserts) in EVENT_MESSAGES.items():
        if event_id not in shown:
            continue
        identifier = shown[event_id]
        if identifier != severity << 30 | event_id:
            findings.fault(item, f"{label}: event {event_id} has the identifier {identifier:#010x} (severity "
                                 f"{SEVERITY_NAMES[identifier >> 30]}), expected {severity << 30 | event_id:#010x} "
                                 f"({SEVERITY_NAMES[severity]}, facility 0)")
        text, unicode = messages[identifier]
        found = set(re.findall(r"%[1-9][0-9]?", text))
        if found != inserts or not unicode:
            findings.fault(item, f"{label}: message {event_id} {text!r} ({'' if unicode else 'not '}Unicode) has "
                                 f"the inserts {sorted(found)}, expected {sorted(inserts)}")


def msi_table(msi, table):
    """{first column: [the other columns]} of an MSI table; empty when it cannot be read, which the checks report."""
    try:
        return export_table(msi, table)
    except subprocess.CalledProcessError:
        return {}


def check_msi(findings, msi, exe_info):
    summary = subprocess.run(["msiinfo", "suminfo", str(msi)], check=True, capture_output=True,
                             text=True).stdout
    fields = dict(re.findall(r"^([^:\n]+): (.*)$", summary, re.MULTILINE))
    if fields.get("Template") != MSI_TEMPLATE:
        findings.fault("MSI summary", f"{msi.name}: Template {fields.get('Template')!r}, expected {MSI_TEMPLATE!r}")
    schema = re.match(r"\d+", fields.get("Version", ""))
    if not schema or int(schema.group()) != MSI_SCHEMA:
        findings.fault("MSI summary", f"{msi.name}: Page Count (schema) {fields.get('Version')!r}, "
                                      f"expected {MSI_SCHEMA}")

    files = msi_table(msi, "File")
    hashes = msi_table(msi, "MsiFileHash")
    shorts = []
    for key, (_, file_name, _, file_version, language, *_) in files.items():
        short, bar, long = file_name.rpartition("|")
        if not bar or not is_short_name(short) or short != short.upper() or not long:
            findings.fault("MSI File table", f"{msi.name}: {key} has FileName {file_name!r}, expected a "
                                             f"SHORT~1.EXT|long name pair")
        if bar:
            shorts.append(short.upper())
        if long == "hivetrim.exe" and exe_info is not None:
            expected = (dotted(exe_info.file_version), ENGLISH_US)
            if (file_version, language) != expected:
                findings.fault("MSI File table", f"{msi.name}: hivetrim.exe has Version {file_version!r} and "
                                                 f"Language {language!r}, expected {expected[0]!r} and {expected[1]!r}")
            if key in hashes:
                findings.fault("MSI File table", f"{msi.name}: the versioned hivetrim.exe has an MsiFileHash row")
        elif file_version or language:
            findings.fault("MSI File table", f"{msi.name}: the unversioned {long} has Version {file_version!r} and "
                                             f"Language {language!r}")
    if "hivetrim.exe" not in [name.rpartition("|")[2] for _, name, *_ in files.values()]:
        findings.fault("MSI File table", f"{msi.name}: no File row for hivetrim.exe")
    if len(set(shorts)) != len(shorts):
        findings.fault("MSI File table", f"{msi.name}: short names {shorts} are not unique")

    rows = msi_table(msi, "InstallExecuteSequence")
    sequence = {action: int(row[1]) for action, row in rows.items()}
    for action, condition in TASK_ACTIONS.items():
        found = rows.get(action, [None])[0]
        if found != condition:
            findings.fault("MSI task actions", f"{msi.name}: {action} runs when {found!r}, expected {condition!r}")
    # Inside the transaction, before the first action that writes to the
    # installation script.
    placed = sequence.get("RemoveExistingProducts", 0)
    if not sequence.get("InstallInitialize", 0) < placed < sequence.get("ProcessComponents", 0):
        findings.fault("MSI RemoveExistingProducts placement",
                       f"{msi.name}: RemoveExistingProducts at {placed}, expected between InstallInitialize "
                       f"({sequence.get('InstallInitialize')}) and ProcessComponents "
                       f"({sequence.get('ProcessComponents')})")


def check_task_definition(findings, path, label):
    try:
        check_encoding(path.read_bytes(), label)
    except SystemExit as error:
        findings.fault("task definition encoding", str(error))


def packages(package_dir):
    [archive] = pathlib.Path(package_dir).glob("hivetrim-*-win64.zip")
    [msi] = pathlib.Path(package_dir).glob("hivetrim-*-x64.msi")
    return archive, msi


def check(package_dir, work_dir):
    """The findings of every item on the packages in `package_dir`."""
    archive, msi = packages(package_dir)
    version = re.fullmatch(r"hivetrim-(\d+\.\d+\.\d+)-win64\.zip", archive.name).group(1)
    work_dir = pathlib.Path(work_dir)
    shutil.rmtree(work_dir, ignore_errors=True)
    (work_dir / "zip").mkdir(parents=True)
    with zipfile.ZipFile(archive) as zf:
        zf.extractall(work_dir / "zip")
    subprocess.run(["msiextract", "-C", str(work_dir / "msi"), str(msi)], check=True, capture_output=True)
    copies = {"zip": work_dir / "zip" / archive.stem, "MSI": work_dir / "msi" / "hivetrim"}

    findings = Findings(ITEMS)
    infos = {}
    for label, folder in copies.items():
        exe = folder / "hivetrim.exe"
        check_headers(findings, exe, f"hivetrim.exe in the {label}")
        infos[label] = check_resources(findings, exe, f"hivetrim.exe in the {label}", version)
        check_message_table(findings, exe, f"hivetrim.exe in the {label}")
        check_task_definition(findings, folder / "hivetrim-task.xml", f"hivetrim-task.xml in the {label}")
    check_msi(findings, msi, infos["MSI"])
    return findings


def main_check(package_dir, work_dir):
    findings = check(package_dir, work_dir)
    findings.report("artifact_check")
    if findings.faults:
        sys.exit(f"artifact_check: {len(findings.faults)} Windows-facing field(s) wrong in {package_dir}")
    print(f"artifact_check: {', '.join(ITEMS)}: OK for the zip and the MSI in {package_dir}")


# Planted faults: (name, the item that must catch it, how it is planted).
def patch_exe(change):
    """A planter that applies `change` (bytes -> bytes) to both copies of hivetrim.exe."""
    return lambda package: package.change_exe(change)


def header_patch(field_offset, size, function):
    """Changes a field of the PE optional header by `function`."""
    def change(data):
        data = bytearray(data)
        at = int.from_bytes(data[0x3C:0x40], "little") + 24 + field_offset
        value = int.from_bytes(data[at:at + size], "little")
        data[at:at + size] = function(value).to_bytes(size, "little")
        return bytes(data)
    return change


def text_patch(old, new):
    def change(data):
        assert len(old) == len(new) and data.count(old) == 1, (old, data.count(old))
        return data.replace(old, new)
    return change


def utf16(text):
    return text.encode("utf-16-le")


def string_patch(name, rewrite):
    """Changes the value of the version string `name` to `rewrite(value)` (as long), whatever version it names."""
    def change(data):
        at = data.index(utf16(name + "\0")) + len(utf16(name + "\0"))
        while data[at:at + 2] == b"\0\0":  # the padding to the value's 32-bit boundary
            at += 2
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        value = data[at:end].decode("utf-16-le")
        new = rewrite(value)
        assert len(new) == len(value), (value, new)
        return data[:at] + utf16(new) + data[end:]
    return change


DLL_CHARACTERISTICS_OFFSET = 70
MAJOR_OS_OFFSET, MAJOR_SUBSYSTEM_OFFSET = 40, 48


class PlantedPackage:
    """A copy of the packages in which faults are planted."""

    def __init__(self, package_dir, folder):
        self.folder = pathlib.Path(folder)
        shutil.rmtree(self.folder, ignore_errors=True)
        self.folder.mkdir(parents=True)
        for path in packages(package_dir):
            shutil.copy(path, self.folder)
        self.archive, self.msi = packages(self.folder)

    def rewrite_zip(self, name, change):
        old = self.archive.with_suffix(".old")
        self.archive.rename(old)
        with zipfile.ZipFile(old) as source, zipfile.ZipFile(self.archive, "w", zipfile.ZIP_DEFLATED) as target:
            for entry in source.infolist():
                data = source.read(entry)
                target.writestr(entry, change(data) if entry.filename.endswith("/" + name) else data)
        old.unlink()

    def rebuild_msi(self, name, change):
        """Rebuilds the MSI (release/build-msi) from its files with `name` changed."""
        files = self.folder / "files"
        subprocess.run(["msiextract", "-C", str(files), str(self.msi)], check=True, capture_output=True)
        path = files / "hivetrim" / name
        path.write_bytes(change(path.read_bytes()))
        version = re.search(r"hivetrim-(.*)-x64\.msi", self.msi.name).group(1)
        subprocess.run([str(ROOT / "release" / "build-msi"), str(files / "hivetrim"), version, str(self.msi)],
                       check=True, capture_output=True)

    def change_exe(self, change):
        self.rewrite_zip("hivetrim.exe", change)
        self.rebuild_msi("hivetrim.exe", change)

    def change_task_definition(self, change):
        self.rewrite_zip("hivetrim-task.xml", change)
        self.rebuild_msi("hivetrim-task.xml", change)

    def query(self, *queries):
        subprocess.run(["msibuild", str(self.msi), *[part for query in queries for part in ("-q", query)]],
                       check=True, capture_output=True)

    def patch_msi_bytes(self, change):
        self.msi.write_bytes(change(self.msi.read_bytes()))


def plain_source_definition(_):
    return (ROOT / "hivetrim-task.xml").read_bytes()


FAULTS = [
    *[(f"{flag} cleared", "PE DllCharacteristics",
       patch_exe(header_patch(DLL_CHARACTERISTICS_OFFSET, 2, lambda value, bit=bit: value & ~bit)))
      for flag, (bit, _) in DLL_CHARACTERISTICS.items()],
    ("OS version 4.0", "PE subsystem and OS versions",
     patch_exe(header_patch(MAJOR_OS_OFFSET, 2, lambda value: 4))),
    ("subsystem version 5.2", "PE subsystem and OS versions",
     patch_exe(lambda data: header_patch(MAJOR_SUBSYSTEM_OFFSET, 4, lambda value: 5 | 2 << 16)(data))),
    ("FileVersion string of three parts", "version strings and CompanyName",
     patch_exe(string_patch("FileVersion", lambda value: value.removesuffix(".0") + "\0\0"))),
    ("ProductVersion string unlike the fixed version", "version strings and CompanyName",
     patch_exe(string_patch("ProductVersion", lambda value: value.removesuffix("0") + "9"))),
    ("CompanyName changed", "version strings and CompanyName",
     patch_exe(string_patch("CompanyName", lambda value: value.replace("hivetrim authors", "hivetrim author ")))),
    ("Windows 7 missing from supportedOS", "manifest supportedOS list",
     patch_exe(text_patch(b"35138b9a-5d96-4fbd-8e2d-a2440225f93a", b"00000000-0000-0000-0000-000000000000"))),
    # The message table's one block for 1100 (LowId, HighId: 0xC000044C) made
    # 1101's; then the same block without its severity bits.
    ("message table without 1100", "event message table",
     patch_exe(text_patch(bytes.fromhex("4c0400c04c0400c0"), bytes.fromhex("4d0400c04d0400c0")))),
    ("1100 as informational", "event message table",
     patch_exe(text_patch(bytes.fromhex("4c0400c04c0400c0"), bytes.fromhex("4c0400404c040040")))),
    ("1100 without its severity bits", "event message table",
     patch_exe(text_patch(bytes.fromhex("4c0400c04c0400c0"), bytes.fromhex("4c0400004c040000")))),
    ("message 1000 without its %2", "event message table",
     patch_exe(text_patch(utf16("%2 values now"), utf16("%3 values now")))),
    ("template x86;1033", "MSI summary",
     lambda package: package.patch_msi_bytes(text_patch(b"x64;1033", b"x86;1033"))),
    ("schema 200", "MSI summary",
     lambda package: package.patch_msi_bytes(text_patch(bytes.fromhex("03000000f4010000"),
                                                        bytes.fromhex("03000000c8000000")))),
    ("hivetrim.exe without a Version", "MSI File table",
     lambda package: package.query("UPDATE `File` SET `Version` = '' WHERE `File` = 'HivetrimExe'")),
    ("hivetrim.exe without a Language", "MSI File table",
     lambda package: package.query("UPDATE `File` SET `Language` = '' WHERE `File` = 'HivetrimExe'")),
    ("hivetrim.exe with an MsiFileHash row", "MSI File table",
     lambda package: package.query("INSERT INTO `MsiFileHash` (`File_`, `Options`, `HashPart1`, `HashPart2`, "
                                   "`HashPart3`, `HashPart4`) VALUES ('HivetrimExe', 0, 1, 2, 3, 4)")),
    ("hivetrim-task.xml without a short name", "MSI File table",
     lambda package: package.query("UPDATE `File` SET `FileName` = 'hivetrim-task.xml' "
                                   "WHERE `File` = 'TaskDefinition'")),
    ("RemoveExistingProducts before InstallInitialize", "MSI RemoveExistingProducts placement",
     lambda package: package.query("UPDATE `InstallExecuteSequence` SET `Sequence` = 1410 "
                                   "WHERE `Action` = 'RemoveExistingProducts'")),
    ("a failed repair deletes the task it found", "MSI task actions",
     lambda package: package.query("UPDATE `InstallExecuteSequence` SET `Condition` = '$Task = 3' "
                                   "WHERE `Action` = 'UndoCreateTask'")),
    ("task definition in UTF-8", "task definition encoding",
     lambda package: package.change_task_definition(plain_source_definition)),
    ("task definition without its byte-order mark", "task definition encoding",
     lambda package: package.change_task_definition(lambda data: data[2:])),
]


def main_faults(package_dir, work_dir):
    work_dir = pathlib.Path(work_dir)

    def findings_of(number, fault):
        package = PlantedPackage(package_dir, work_dir / f"fault-{number:02}")
        fault[2](package)
        findings = check(package.folder, work_dir / f"fault-{number:02}-check")
        shutil.rmtree(package.folder)
        return findings

    caught_each("artifact_check", FAULTS, ITEMS, findings_of)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        main_check(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 4 and sys.argv[1] == "faults":
        main_faults(sys.argv[2], sys.argv[3])
    else:
        sys.exit(__doc__)
