#!/usr/bin/env python3
"""Installs, upgrades and removes the MSI that tools/package made, for real
under Wine's msiexec, in the Wine prefix $WINEPREFIX (a fresh one, its
wineserver started by tools/check-package).

  msi_check.py MSI FILES_DIR WORK_DIR
      FILES_DIR holds the files that the MSI installs (the zip's folder);
      from them release/build-msi builds a newer MSI for the upgrade, and of
      both versions one that fails late, for the rollback and the failed
      upgrade. Logs and those MSIs go to WORK_DIR.

Wine keeps the registered task as a file in C:\\windows\\system32\\tasks, with
neither its triggers nor its command, and `schtasks /Query` succeeds also for
a task that does not exist: the task is checked there, and its contents in
the definition that the MSI installed.
"""
import filecmp
import itertools
import os
import pathlib
import re
import subprocess
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "release" / "lib"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from msi_tables import export_table  # noqa: E402
from scheduled_task_check import TASK_COMMAND, check_definition, windows_bytes  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parents[2]
DRIVE_C = pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c"
# Where the MSI installs: ProgramFiles64Folder, the machine's Program Files
# (the value below, which the last check moves), and its folder hivetrim.
PROGRAM_FILES_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion"
PROGRAM_FILES = "C:\\Program Files"
TASKS_DIR = DRIVE_C / "windows" / "system32" / "tasks"
INSTALLED_FILES = ["CHANGELOG.md", "LICENSE", "README.md", "docs", "hivetrim-task.xml", "hivetrim.exe", "policies"]
# The folders among them, compared file by file.
INSTALLED_FOLDERS = ["docs", "policies"]
LOG_FILE = "hivetrim.log"
# What a run of the installed exe leaves beside it, and removal keeps: the
# log and the lock file of its writers.
LOG_FILES = [LOG_FILE, "hivetrim.log.lock"]
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall"
TASK_MARK_KEY = r"HKLM\SOFTWARE\hivetrim"
NOTIFICATIONS_KEY = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Notifications"
EVENT_SOURCE_KEY = r"HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application\hivetrim"
# The administrator's settings for the program, which no installation,
# upgrade or removal touches: a value of each kind a run reads, as reg add
# writes it and reg query shows it.
POLICY_KEY = r"HKLM\SOFTWARE\Policies\hivetrim"
POLICY_VALUES = {"cleanup": ("REG_DWORD", "0", "0x0"), "count-values-to-skip-key": ("REG_DWORD", "1000", "0x3e8"),
                 "count-values-to-read": ("REG_SZ", "2000", "2000")}
# A failed installation: ERROR_INSTALL_FAILURE, or ERROR_FUNCTION_FAILED, which
# Wine's msiexec gives when a custom action fails; as the Unix exit status of
# wine keeps them, the low 8 bits.
INSTALL_FAILED = (1603 & 0xFF, 1627 & 0xFF)
ATTEMPTS = 3


def fail(message):
    sys.exit(f"msi_check: {message}")


def windows_path(path):
    return "Z:" + str(pathlib.Path(path).resolve()).replace("/", "\\")


def drive_c_path(path):
    """The Unix path of the Windows path `path` on drive C:."""
    if not path.upper().startswith("C:\\"):
        fail(f"{path} is not on drive C:")
    return DRIVE_C / path[len("C:\\"):].replace("\\", "/")


def install_folder(program_files=PROGRAM_FILES):
    return program_files + "\\hivetrim"


def start_failed(result):
    """How a Wine process that never got to run its program ends."""
    return result.returncode == 1 and not result.stdout and not result.stderr


def wine(*arguments, expect=(0,)):
    """Runs a program under Wine and returns its standard output. A Wine
    process now and then fails to start: it ends at once with status 1 and
    says nothing. Such a run, and only such a run, is tried again, at most
    ATTEMPTS times in all."""
    command = " ".join(arguments)
    for attempt in range(1, ATTEMPTS + 1):
        result = subprocess.run(["wine", *arguments], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                errors="replace", timeout=600)
        if result.returncode in expect:
            return result.stdout.replace("\r\n", "\n")
        if not start_failed(result):
            break
        if attempt < ATTEMPTS:
            print(f"msi_check: wine {command} did not start (status 1, no output); trying again", file=sys.stderr)
    fail(f"wine {command} exited with {result.returncode}, expected one of {expect}\n{result.stdout}{result.stderr}")


class Msiexec:
    def __init__(self, work_dir):
        self.logs = pathlib.Path(work_dir)
        self.numbers = itertools.count(1)

    def __call__(self, *arguments, expect=(0,)):
        """msiexec quietly, with a verbose log in the work folder."""
        log = self.logs / f"msiexec-{next(self.numbers):02}.log"
        try:
            wine("msiexec", *arguments, "/qn", "/l*v", windows_path(log), expect=expect)
        except SystemExit:
            print(f"msi_check: the log of that msiexec is {log}", file=sys.stderr)
            raise


def registry_keys(key):
    """The values under `key` and its subkeys: {subkey name: {value name: data}}."""
    keys, current = {}, None
    for line in wine("reg", "query", key, "/s").splitlines():
        if line.startswith("HKEY_"):
            current = keys.setdefault(line.rsplit("\\", 1)[-1], {})
            continue
        value = re.match(r"\s+(\S+)\s+REG_\w+\s*(.*)$", line)
        if value and current is not None:
            current[value.group(1)] = value.group(2)
    return keys


def key_exists(key):
    return subprocess.run(["wine", "reg", "query", key], stdin=subprocess.DEVNULL, capture_output=True,
                          timeout=600).returncode == 0


def key_values(key):
    """{name: (type, data)} of the values of `key`; None when there is no key."""
    if not key_exists(key):
        return None
    values = {}
    for line in wine("reg", "query", key).splitlines():
        value = re.match(r"\s+(\S+)\s+(REG_\w+)\s+(.*)$", line)
        if value:
            values[value.group(1)] = (value.group(2), value.group(3))
    return values


def event_source_values():
    """{name: (type, data)} of the event source's key; None when there is no key."""
    return key_values(EVENT_SOURCE_KEY)


def set_policy():
    for name, (kind, data, _) in POLICY_VALUES.items():
        wine("reg", "add", POLICY_KEY, "/v", name, "/t", kind, "/d", data, "/f")


def check_policy_kept(after):
    """The policy key holds what set_policy wrote, and nothing else."""
    expected = {name: (kind, shown) for name, (kind, _, shown) in POLICY_VALUES.items()}
    values = key_values(POLICY_KEY)
    if values is not None:
        values.pop("(Default)", None)  # Wine's reg add makes an empty default value with a new key
    if values != expected:
        fail(f"after {after}, {POLICY_KEY} holds {values}, expected {expected}")


def check_event_source(installed, program_files=PROGRAM_FILES):
    """What Event Viewer needs to render the source's events, when the
    product is installed in `program_files`: the message file (the installed
    exe) and the types it reports (error, warning, information)."""
    values = event_source_values()
    expected = {"EventMessageFile": ("REG_EXPAND_SZ", install_folder(program_files) + "\\hivetrim.exe"),
                "TypesSupported": ("REG_DWORD", "0x7")}
    if installed and values != expected:
        fail(f"{EVENT_SOURCE_KEY} holds {values}, expected {expected}")
    if not installed and values is not None:
        fail(f"{EVENT_SOURCE_KEY} is left, with {values}")


def documented_registration(page):
    """The lines of `page` that register the event source for the zip, and
    the line that removes it: (the reg add lines, the reg delete line)."""
    lines = [line.strip() for line in (ROOT / page).read_text(encoding="utf-8").splitlines()]
    key = re.escape(EVENT_SOURCE_KEY)
    adds = [line for line in lines if re.match(rf'reg add "?{key}"? ', line)]
    deletes = [line for line in lines if re.match(rf'reg delete "?{key}"? /f$', line)]
    if len(adds) != 2 or len(deletes) != 1:
        fail(f"{page} gives {len(adds)} reg add lines and {len(deletes)} reg delete lines for {EVENT_SOURCE_KEY}, "
             f"expected one for each value and one to remove it")
    return adds, deletes[0]


def check_documented_registration(page, work_dir):
    """The zip's registration in `page`, run as it stands in a batch file,
    gives the source the values that the MSI gives it, for the exe the page
    names (one value a line); its removal line leaves no key."""
    adds, delete = documented_registration(page)
    exe = re.search(r'/v EventMessageFile /t REG_EXPAND_SZ /d "([^"]+)" /f$', "\n".join(adds), re.MULTILINE)
    if not exe:
        fail(f"{page} registers no EventMessageFile of type REG_EXPAND_SZ: {adds}")
    for name, lines in (("register", adds), ("remove", [delete])):
        batch = pathlib.Path(work_dir) / f"{pathlib.Path(page).stem}-{name}.cmd"
        batch.write_text("@echo off\r\n" + "".join(line + "\r\n" for line in lines), encoding="ascii")
        wine("cmd", "/c", windows_path(batch))
        values = event_source_values()
        expected = {"EventMessageFile": ("REG_EXPAND_SZ", exe.group(1)), "TypesSupported": ("REG_DWORD", "0x7")}
        if name == "register" and values != expected:
            fail(f"{page}'s reg add lines leave {EVENT_SOURCE_KEY} with {values}, expected {expected}")
        if name == "remove" and values is not None:
            fail(f"{page}'s reg delete line leaves {EVENT_SOURCE_KEY} with {values}")


def registered_tasks():
    return sorted(path.name for path in TASKS_DIR.iterdir()) if TASKS_DIR.is_dir() else []


def check_installed(version, files_dir, task, entry=True, program_files=PROGRAM_FILES):
    """The product at `version` is installed once in `program_files`, with
    the task or without (and, unless `entry` is false, its installed-programs
    entry)."""
    install_dir = drive_c_path(install_folder(program_files))
    present = sorted(path.name for path in install_dir.iterdir() if path.name not in LOG_FILES)
    if present != INSTALLED_FILES:
        fail(f"{install_dir} holds {present}, expected {INSTALLED_FILES}")
    files_dir = pathlib.Path(files_dir)
    # The zip's folder also holds what its exe wrote when it was run.
    packaged = [pathlib.Path(name) for name in INSTALLED_FILES if name not in INSTALLED_FOLDERS]
    for folder in INSTALLED_FOLDERS:
        packaged += sorted(path.relative_to(files_dir) for path in (files_dir / folder).rglob("*") if path.is_file())
    for name in packaged:
        if not (install_dir / name).is_file() or not filecmp.cmp(install_dir / name, files_dir / name, shallow=False):
            fail(f"the installed {name} differs from the packaged one")
    for folder in INSTALLED_FOLDERS:
        installed = sorted(path.relative_to(install_dir) for path in (install_dir / folder).rglob("*"))
        files = [name for name in packaged if name.parts[0] == folder]
        expected = sorted({*files, *(parent for name in files for parent in name.parents[:-2])})
        if installed != expected:
            fail(f"{install_dir / folder} holds {[str(name) for name in installed]}, expected the packaged files")

    if entry:
        entries = [keys for keys in registry_keys(UNINSTALL_KEY).values() if keys.get("DisplayName") == "hivetrim"]
        if len(entries) != 1:
            fail(f"{len(entries)} installed-programs entries for hivetrim, expected one")
        expected = {"Publisher": "hivetrim authors", "DisplayVersion": version, "NoRepair": "0x1", "NoModify": "0x1",
                    "InstallLocation": install_folder(program_files) + "\\"}
        for name, value in expected.items():
            if entries[0].get(name) != value:
                fail(f"the installed-programs entry has {name} {entries[0].get(name)!r}, expected {value!r}")

    tasks = registered_tasks()
    if tasks != (["hivetrim"] if task else []):
        fail(f"registered tasks {tasks}, expected {'the task hivetrim' if task else 'none'}")
    if task:
        # What Wine keeps of the definition shows that it was the one registered.
        stored = (TASKS_DIR / "hivetrim").read_text(encoding="utf-8-sig")
        for kept in ("Trims the Notifications registry key with hivetrim.", "<ExecutionTimeLimit>PT1H<",
                     "<MultipleInstancesPolicy>IgnoreNew<"):
            if kept not in stored:
                fail(f"the registered task lacks {kept!r} of its definition:\n{stored}")
    if key_exists(TASK_MARK_KEY) != task:
        fail(f"{TASK_MARK_KEY} {'is missing' if task else 'exists'}")
    check_event_source(installed=True, program_files=program_files)


def check_removed(log_kept, foreign_task=False, program_files=PROGRAM_FILES):
    """Nothing of the product is left in `program_files` but the log file
    (and a task that someone else registered)."""
    install_dir = drive_c_path(install_folder(program_files))
    left = sorted(path.name for path in install_dir.iterdir()) if install_dir.is_dir() else []
    if left != (LOG_FILES if log_kept else []):
        fail(f"{install_dir} holds {left} after removal")
    if any(values.get("DisplayName") == "hivetrim" for values in registry_keys(UNINSTALL_KEY).values()):
        fail("an installed-programs entry for hivetrim is left")
    if registered_tasks() != (["hivetrim"] if foreign_task else []):
        fail(f"registered tasks {registered_tasks()} after removal")
    if key_exists(TASK_MARK_KEY):
        fail(f"{TASK_MARK_KEY} is left")
    check_event_source(installed=False)


def expanded(text):
    """`text` with its environment variables expanded as a new process of
    the prefix sees them (Task Scheduler expands a task's command so)."""
    return wine("cmd", "/c", "echo", text).rstrip("\n")


def check_definition_and_program(version, program_files=PROGRAM_FILES):
    """The installed definition is the shipped one, and its command, as
    Task Scheduler expands it, is the installed exe, which runs."""
    install_dir = drive_c_path(install_folder(program_files))
    command = check_definition(install_dir / "hivetrim-task.xml")
    source = (ROOT / "hivetrim-task.xml").read_text(encoding="utf-8")
    if (install_dir / "hivetrim-task.xml").read_bytes() != windows_bytes(source):
        fail("the installed task definition is not hivetrim-task.xml as packaging converts it")
    exe = expanded(command)
    if exe.lower() != (install_folder(program_files) + "\\hivetrim.exe").lower() or not drive_c_path(exe).is_file():
        fail(f"the task's command {command} is {exe}, not the installed exe in {install_folder(program_files)}")
    wine("reg", "add", NOTIFICATIONS_KEY, "/f")
    output = wine(exe)
    if output != f"hivetrim v{version}\n":
        fail(f"the installed exe printed {output!r}")
    if not (install_dir / LOG_FILE).is_file():
        fail(f"the installed exe wrote no {LOG_FILE} beside itself")


def failed_upgrade_leaves(version, files_dir):
    """What a failed upgrade left: the older version whole, or nothing of
    either; never a part of a product (such as a task without its program)."""
    try:
        check_removed(log_kept=True)
        return "neither version"
    except SystemExit as nothing:
        try:
            check_installed(version, files_dir, task=True)
            return f"{version}, whole"
        except SystemExit as older:
            fail(f"a failed upgrade left part of a product:\n  taken as nothing: {nothing}\n"
                 f"  taken as {version}: {older}")


# A deferred action that fails (deleting a task that does not exist), after
# CreateTask when installing and after the files are removed when removing,
# if HIVETRIM_FAIL is set.
FAIL_FOR_TEST = (
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) "
    "VALUES ('FailForTest', 3122, 'SchtasksExe', '/Delete /TN hivetrim-no-such-task /F')",
    "INSERT INTO `InstallExecuteSequence` (`Action`, `Condition`, `Sequence`) "
    "VALUES ('FailForTest', 'HIVETRIM_FAIL', 4200)",
)


def build_msi(files_dir, version, out, *queries):
    subprocess.run([str(ROOT / "release" / "build-msi"), str(files_dir), version, str(out)], check=True)
    if queries:
        subprocess.run(["msibuild", str(out), *itertools.chain.from_iterable(("-q", q) for q in queries)],
                       check=True)


def main(msi, files_dir, work_dir):
    msi = pathlib.Path(msi)
    version = re.fullmatch(r"hivetrim-(\d+\.\d+\.\d+)-x64\.msi", msi.name).group(1)
    major, minor, patch = version.split(".")
    newer_version = f"{major}.{minor}.{int(patch) + 1}"
    work_dir = pathlib.Path(work_dir)
    newer = work_dir / f"hivetrim-{newer_version}-x64.msi"
    build_msi(files_dir, newer_version, newer)
    # This version and the newer one, each failing late (FAIL_FOR_TEST): for
    # the rollback of an installation and a removal, and a failed upgrade.
    failing = work_dir / f"hivetrim-{version}-failing-x64.msi"
    build_msi(files_dir, version, failing, *FAIL_FOR_TEST)
    failing_newer = work_dir / f"hivetrim-{newer_version}-failing-x64.msi"
    build_msi(files_dir, newer_version, failing_newer, *FAIL_FOR_TEST)
    msiexec = Msiexec(work_dir)
    exe_version = version  # the newer MSI carries the same exe

    for page in ("README.md", "docs/events.md"):
        check_documented_registration(page, work_dir)
    print("the zip's event source registration in README.md and docs/events.md gives the MSI's values; "
          "its removal line removes them")

    # A command line sets only public (upper-case) properties: of the
    # folders only TARGETDIR is one, and it cannot move the folder.
    public = [directory for directory in export_table(msi, "Directory") if directory.isupper()]
    if public != ["TARGETDIR"]:
        fail(f"the folders {public} can be set from the command line, expected only TARGETDIR")
    msiexec("/i", windows_path(msi), "TARGETDIR=C:\\elsewhere")
    check_installed(version, files_dir, task=True)
    check_definition_and_program(exe_version)
    if (DRIVE_C / "elsewhere").exists():
        fail("TARGETDIR=C:\\elsewhere moved files")
    print(f"msiexec /i {msi.name}: files, task, event source, installed-programs entry and the installed exe OK")

    set_policy()
    msiexec("/i", windows_path(newer))
    check_installed(newer_version, files_dir, task=True)
    check_policy_kept(f"the upgrade to {newer_version}")
    # The upgraded exe runs with those settings: cleanup 0 only counts.
    log = drive_c_path(install_folder()) / LOG_FILE
    logged = log.read_text(encoding="utf-8", errors="replace") if log.is_file() else ""
    wine(install_folder() + "\\hivetrim.exe")
    record = "level=info msg=\"settings from policy\" cleanup=false count-values-to-read=2000 " \
             "count-values-to-skip-key=1000 event=main"
    if record not in log.read_text(encoding="utf-8", errors="replace")[len(logged):]:
        fail(f"the upgraded exe logged no {record!r} in {log}")
    msiexec("/i", windows_path(msi), expect=INSTALL_FAILED)
    check_installed(newer_version, files_dir, task=True)
    print(f"msiexec /i {newer.name} replaces {version}, event source and {POLICY_KEY} kept, and its exe takes the "
          f"settings from there; {version} does not replace {newer_version}")

    product_code = export_table(newer, "Property")["ProductCode"][0]
    msiexec("/x", product_code)
    check_removed(log_kept=True)
    check_policy_kept("the removal")
    wine("reg", "delete", POLICY_KEY, "/f")
    print(f"msiexec /x {product_code} (the product code of {newer_version}): nothing left but {' and '.join(LOG_FILES)}, "
          f"no event source; {POLICY_KEY} left as the administrator set it")

    msiexec("/i", windows_path(msi), "HIVETRIM_TASK=0")
    check_installed(version, files_dir, task=False)
    # A task of that name that the product did not register is not its to delete.
    wine("schtasks", "/Create", "/TN", "hivetrim", "/XML",
         windows_path(drive_c_path(install_folder()) / "hivetrim-task.xml"), "/F")
    msiexec("/x", windows_path(msi))
    check_removed(log_kept=True, foreign_task=True)
    wine("schtasks", "/Delete", "/TN", "hivetrim", "/F")
    print("HIVETRIM_TASK=0: installed without the task; removal leaves a task registered by others")

    msiexec("/i", windows_path(failing), "HIVETRIM_FAIL=1", expect=INSTALL_FAILED)
    check_removed(log_kept=True)
    msiexec("/i", windows_path(failing))
    # Wine removes a folder of the product once its files are gone, and its
    # rollback cannot copy them back into a folder that is not there: it
    # stops, and the task is not registered again. Windows restores the
    # folder. A file of the check's own in each innermost folder keeps them,
    # as the log keeps the program's.
    folder_keepers = [drive_c_path(install_folder()) / folder / "kept-by-msi-check"
                      for folder in ("docs", "policies/en-US")]
    for keeper in folder_keepers:
        keeper.write_text("")
    msiexec("/x", windows_path(failing), "HIVETRIM_FAIL=1", expect=INSTALL_FAILED)
    for keeper in folder_keepers:
        keeper.unlink()
    # Wine's rollback brings back the files, the task and its registry value
    # but not the installed-programs entry (as Windows would).
    check_installed(version, files_dir, task=True, entry=False)
    msiexec("/x", windows_path(failing))
    check_removed(log_kept=True)
    print("a failed installation leaves no task, a failed removal keeps it")

    # A repair that fails after CreateTask keeps the task it found. Wine
    # rolls back no repair, so here only the outcome is shown; what Windows'
    # rollback does is the condition on UndoCreateTask, which the artifact
    # check holds.
    msiexec("/i", windows_path(failing))
    msiexec("/i", windows_path(failing), "REINSTALL=ALL", "REINSTALLMODE=vomus", "HIVETRIM_FAIL=1",
            expect=INSTALL_FAILED)
    check_installed(version, files_dir, task=True)
    msiexec("/x", windows_path(failing))
    check_removed(log_kept=True)
    print("a failed repair keeps the task")

    # The older product's removal runs inside the upgrade's transaction
    # (RemoveExistingProducts after InstallInitialize): Windows rolls it back
    # when the upgrade fails. Wine commits it at once, so there nothing is
    # left; either way no part of a product may be.
    msiexec("/i", windows_path(msi))
    check_installed(version, files_dir, task=True)
    msiexec("/i", windows_path(failing_newer), "HIVETRIM_FAIL=1", expect=INSTALL_FAILED)
    left = failed_upgrade_leaves(version, files_dir)
    if left != "neither version":
        msiexec("/x", windows_path(msi))
        check_removed(log_kept=True)
    print(f"a failed upgrade from {version} to {newer_version} leaves {left}")

    # Program Files on another drive or under another name: the MSI installs
    # into it, and the task's command, as Task Scheduler expands it, names
    # the exe there.
    moved = "C:\\Programs elsewhere"
    wine("reg", "add", PROGRAM_FILES_KEY, "/v", "ProgramFilesDir", "/d", moved, "/f")
    try:
        msiexec("/i", windows_path(msi))
        check_installed(version, files_dir, task=True, program_files=moved)
        check_definition_and_program(exe_version, program_files=moved)
        left = sorted(path.name for path in drive_c_path(install_folder()).iterdir())
        if left != LOG_FILES:
            fail(f"{install_folder()} holds {left} while Program Files is {moved}")
        msiexec("/x", windows_path(msi))
        check_removed(log_kept=True, program_files=moved)
    finally:
        wine("reg", "add", PROGRAM_FILES_KEY, "/v", "ProgramFilesDir", "/d", PROGRAM_FILES, "/f")
    print(f"with Program Files at {moved}: installed there, and the task names the exe there")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
