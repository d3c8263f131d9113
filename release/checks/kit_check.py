#!/usr/bin/env python3
"""Runs the Windows test kit that tools/package made, for real under Wine, in
a fresh Wine prefix of its own ($WINEPREFIX, which this script makes):

  kit_check.py KIT.zip WORK_DIR

The kit is unpacked into C:\\ and the Notifications key seeded there, beside
an administrator's policy key for hivetrim (which would make every run only
count, were it left in force during the steps); then
  - without the consent variable (and with look-alikes of it), and with
    hivetrim installed or a task named hivetrim registered, the kit refuses
    with status 2, saying why, and leaves the keys as they were;
  - with HIVETRIM_KIT_THROWAWAY=1, on a terminal (script(1)), so that the
    console tests get a console: status 0, no step failed, both keys as
    seeded, no skip but those of SKIPS, each for a gap of Wine, and the
    steps of MUST_PASS passed;
  - with a hivetrim.exe built with one planted fault (it keeps one value
    fewer, so it deletes one of the kept prefix) in place of the kit's: the
    kit fails, and its trim step (no writer beside it, so the outcome does
    not hang on timing) names the kept value that is missing;
  - cut off in the middle of a step (every Wine process killed while the
    MSI's lifecycle has hivetrim installed, the key trimmed and the policy
    key deleted for the steps) and run again: the second run undoes the
    first one's changes before its steps, and both keys end as seeded;
  - finding the export of a cut-off run that cannot be trusted (one that
    Wine's reg import rejects with status 1, one cut short, one with a value
    line that Wine's reg import skips with status 0), with the key as a step
    left it: status 3, the export, its SHA-256, the marker and the key all
    as they were, and the output says where the export is and how to import
    it by hand; with the export whole again, the next run puts the key back;
    and so for the policy key's export, one that reg import rejects.
The kit lies in a folder whose path holds a blank, and the keys are compared
whole (names, types and data, as reg export writes them).
"""
import hashlib
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time
import xml.etree.ElementTree as ElementTree
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tools" / "lib"))
import bench_report  # noqa: E402  (docs/performance.md's generator, for the measured trim's row)
SEEDED = 300
KEPT = 500

# Every skip that a run under Wine may show: the step, and the start of its
# reason, each a gap of Wine's (or of an unsigned kit). Any other skip fails
# the check.
SKIPS = {
    "e2e_log_file_test.Asia_Tokyo": "under Wine a program's zone is the TZ that Wine started with",
    "e2e_logging_test.Asia_Tokyo": "under Wine a program's zone is the TZ that Wine started with",
    "win32_clock_test.Asia_Tokyo": "under Wine a program's zone is the TZ that Wine started with",
    "task-definition": "Wine's schtasks /Query /XML prints nothing and Wine keeps no triggers",
    "task-run-log": "Wine's schtasks /Run runs nothing",
    "msi-task": "Wine's schtasks /Query /XML prints nothing",
    "event-log": "Wine's wevtutil prints nothing",
    "msi-failed-upgrade": "Wine commits the older product's removal inside a failed upgrade at once",
    "lock-across-sessions": "Wine has one session",
    "lock-standard-user": "no standard user can be made under Wine",
    "listing-order": "Wine lists values sorted by name, Windows in insertion order",
    "trim-under-writer": "Wine lists values sorted by name, Windows in insertion order",
    "signatures": "the kit was made from unsigned packages",
    "settings-from-policy-event": "Wine's wevtutil prints nothing",
}
# Steps that must be there and pass under Wine: the settings from policy run
# there whole but for their event.
MUST_PASS = ("settings-from-policy",)
# The zone that the kit starts in (Wine's is the TZ of the Unix process).
ZONE = "Europe/Berlin"


def fail(message):
    sys.exit(f"kit_check: {message}")


def session(command):
    """Starts (or stops) the prefix's wineserver as the other checks do."""
    subprocess.run(["bash", "-c", f'source "{ROOT}/tools/lib/common.sh" && {command}'], check=True)


def wine_environment(consent=True, **extra):
    environment = {name: value for name, value in os.environ.items() if name != "HIVETRIM_KIT_THROWAWAY"}
    environment["TZ"] = ZONE
    if consent:
        environment["HIVETRIM_KIT_THROWAWAY"] = "1"
    environment.update(extra)
    return environment


# The folder of C:\\ that the kit is unpacked into: a path with a blank.
PARENT = "kit check"
NOTIFICATIONS = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Notifications"
POLICY = r"HKLM\SOFTWARE\Policies\hivetrim"


class Kit:
    def __init__(self, folder_name, logs):
        self.logs = logs
        self.runs = 0
        self.drive_c = pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c"
        self.folder = self.drive_c / PARENT / folder_name
        self.windows_folder = f"C:\\{PARENT}\\{folder_name}"

    def wine(self, *arguments, check=True):
        result = subprocess.run(["wine", *arguments], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                errors="replace", timeout=600, env=wine_environment())
        if check and result.returncode != 0:
            fail(f"wine {' '.join(arguments)} exited with {result.returncode}\n{result.stdout}{result.stderr}")
        return result

    def key_export(self, key=NOTIFICATIONS):
        """The key as reg export writes it (UTF-16); None when it is absent."""
        exported = self.drive_c / "kit-check-key.reg"
        exported.unlink(missing_ok=True)
        result = self.wine("reg", "export", key, "C:\\kit-check-key.reg", "/y", check=False)
        if result.returncode != 0 or not exported.is_file():
            return None
        return exported.read_bytes()

    def key_state(self, key=NOTIFICATIONS):
        """The key's values, types and data as text; None when it is absent."""
        exported = self.key_export(key)
        return None if exported is None else exported.decode("utf-16")

    def keys_state(self):
        """The Notifications key and the policy key, each as key_state gives it."""
        return self.key_state(), self.key_state(POLICY)

    def command(self, *steps):
        line = f"{self.windows_folder}\\run-tests.cmd"
        return ["wine", "cmd", "/c", line, *(["--steps", ",".join(steps)] if steps else [])]

    def run(self, *steps, terminal=False, timeout=1800, cwd=None, **environment):
        command = self.command(*steps)
        if terminal:
            # script(1) gives the run a console; its own output goes to a file.
            command = ["script", "-qec", " ".join(f"'{word}'" for word in command), "/dev/null"]
        self.runs += 1
        log = self.logs / f"kit-run-{self.runs}.txt"
        with open(log, "wb") as output:
            result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT,
                                    timeout=timeout, cwd=cwd, env=wine_environment(**environment))
        return result.returncode, log.read_text(errors="replace")

    def summary(self):
        path = self.folder / "out" / "summary.txt"
        if not path.is_file():
            fail(f"the kit wrote no {path}")
        records = {}
        lines = path.read_text().replace("\r\n", "\n").splitlines()
        for line in lines[:-1]:
            match = re.fullmatch(r"(PASS|FAIL|SKIP) (\S+) \([0-9.]+ s\): (.*)", line)
            if match:
                records[match.group(2)] = (match.group(1), match.group(3))
        counts = re.fullmatch(r"(\d+) passed, (\d+) failed, (\d+) skipped", lines[-1])
        if not counts:
            fail(f"the last line of summary.txt is {lines[-1]!r}")
        return records, tuple(int(n) for n in counts.groups()), lines


def installed(kit):
    return (kit.drive_c / "Program Files" / "hivetrim" / "hivetrim.exe").exists() or \
        (kit.drive_c / "windows" / "system32" / "tasks" / "hivetrim").exists()


def check_refusals(kit, seeded):
    for environment, why in (({}, "without HIVETRIM_KIT_THROWAWAY"),
                             ({"HIVETRIM_KIT_THROWAWAY": "yes", "CI": "true", "GITHUB_ACTIONS": "true"},
                              "with HIVETRIM_KIT_THROWAWAY=yes, CI and GITHUB_ACTIONS")):
        status, output = kit.run(consent=False, **environment)
        if status != 2 or "HIVETRIM_KIT_THROWAWAY=1" not in output:
            fail(f"the kit run {why}: status {status}, expected 2 and a message naming the variable\n{output}")
        if kit.keys_state() != seeded:
            fail(f"the kit run {why} changed the Notifications key or the policy key")
        if (kit.folder / "out").exists() or (kit.folder / "state").exists():
            fail(f"the kit run {why} wrote out\\ or state\\")
    print("without consent (HIVETRIM_KIT_THROWAWAY=1 and nothing else): status 2, the key untouched")

    # What the lifecycle steps would upgrade or remove.
    msi = next(kit.folder.glob("hivetrim-*[0-9]-x64.msi"))
    task_xml = f"{kit.windows_folder}\\hivetrim-task.xml"
    for make, unmake, found in (
            (["msiexec", "/i", f"{kit.windows_folder}\\{msi.name}", "/qn"],
             ["msiexec", "/x", f"{kit.windows_folder}\\{msi.name}", "/qn"], "hivetrim is installed: hivetrim"),
            (["schtasks", "/Create", "/TN", "hivetrim", "/XML", task_xml, "/F"],
             ["schtasks", "/Delete", "/TN", "hivetrim", "/F"], "a task named hivetrim exists")):
        kit.wine(*make)
        # Started from a folder of its own: the kit writes nothing but into
        # its own out\\ and state\\, whatever folder it is started from.
        started_from = kit.logs / "started-from"
        shutil.rmtree(started_from, ignore_errors=True)
        started_from.mkdir()
        status, output = kit.run(cwd=started_from)
        kit.wine(*unmake)
        if status != 2 or found not in output:
            fail(f"the kit run with {' '.join(make[:2])}: status {status}, expected 2 and {found!r}\n{output}")
        if any(started_from.iterdir()):
            fail(f"the kit run that refused ({found}) wrote into the folder it was started from: "
                 f"{sorted(path.name for path in started_from.iterdir())}")
        if kit.keys_state() != seeded:
            fail(f"the kit run that refused ({found}) changed the Notifications key or the policy key")
    if installed(kit):
        fail("hivetrim is still installed after the refusals")
    print("with hivetrim installed, or a task named hivetrim: status 2, naming what it found, writing only into its "
          "out\\")


def check_full_run(kit, seeded):
    started = time.monotonic()
    status, output = kit.run(terminal=True)
    seconds = time.monotonic() - started
    if (kit.folder / "out").is_dir():
        shutil.copytree(kit.folder / "out", kit.logs / "full-run-out", dirs_exist_ok=True)
    records, (passed, failed, skipped), lines = kit.summary()
    if status != 0 or failed:
        fail(f"the kit ended with status {status}, {failed} failed:\n" + "\n".join(lines))
    if kit.keys_state() != seeded:
        fail("the Notifications key or the policy key differs after the kit's run from the seeded one")
    for name in MUST_PASS:
        if records.get(name, ("missing",))[0] != "PASS":
            fail(f"the step {name} did not pass: {records.get(name)}")
    for name, (outcome, reason) in records.items():
        if outcome != "SKIP":
            continue
        allowed = SKIPS.get(name)
        allowed = (allowed,) if isinstance(allowed, str) else allowed or ()
        if not any(reason.startswith(start) for start in allowed):
            fail(f"a skip that no gap of Wine explains: {name}: {reason}")
    junit = ElementTree.parse(kit.folder / "out" / "kit.xml").getroot().find("testsuite")
    if int(junit.get("tests")) != len(records) or int(junit.get("failures")) != failed or \
            int(junit.get("skipped")) != skipped:
        fail("out\\kit.xml does not count the steps as summary.txt does")
    missing = [name for name, (outcome, _) in records.items() if outcome == "PASS" and name.endswith("_test") and
               not (kit.folder / "out" / f"{name}.xml").is_file()]
    if missing:
        fail(f"no GoogleTest XML for {missing}")
    # The measured trim's row is one that docs/performance.md's generator
    # takes into its table of Windows runs.
    measured = records.get("measured-trim", ("?", ""))[1]
    marker = "the row for docs/performance.md: "
    if marker not in measured:
        fail(f"measured-trim printed no row for docs/performance.md: {measured}")
    try:
        bench_report.windows_rows([measured.split(marker, 1)[1]])
    except ValueError as error:
        fail(f"measured-trim's row does not fit docs/performance.md's table: {error}")
    check_release_notes(kit, lines)
    print(f"the kit under Wine: status 0, {passed} passed, {skipped} skipped (each for a gap of Wine), both keys as "
          f"seeded; {seconds:.0f} s")


def check_release_notes(kit, lines):
    """The release's text from this run's summary, as the workflow makes it
    from each runner's: the signatures, skipped here, are not named as
    checked; from a summary whose signatures step passed, they are."""
    results = kit.logs / "release-notes"
    shutil.rmtree(results, ignore_errors=True)
    skipped = next(line for line in lines if line.startswith("SKIP signatures "))
    passed = "PASS signatures (4.2 s): hivetrim.exe Valid; hivetrim-x64.msi Valid; "
    for runner, summary in (("windows-2022", lines), ("windows-2025", [passed if line == skipped else line
                                                                       for line in lines])):
        (results / f"kit-results-{runner}").mkdir(parents=True)
        (results / f"kit-results-{runner}" / "summary.txt").write_text("\r\n".join(summary) + "\r\n")
    text = subprocess.run([sys.executable, str(ROOT / "release" / "lib" / "release_notes.py"), "0.1.1", "false",
                           str(results)], check=True, capture_output=True, text=True).stdout
    if f"The Windows test kit on windows-2022: {lines[-1]}." not in text or \
            "The signatures were not checked on windows-2022 (skip: the kit was made from unsigned packages)" \
            not in text or "Valid) was checked on windows-2025." not in text or "NOT signed" not in text:
        fail(f"the release's text does not say what ran:\n{text}")
    print("the release's text names what ran: the counts, the signatures checked only where they were")


def build_planted():
    """hivetrim.exe from a copy of the sources with one planted change: the
    kept prefix's default is one value short. Its build folder stays for the
    next check."""
    source = ROOT / "build" / "windows-kit-planted" / "source"
    shutil.rmtree(source, ignore_errors=True)
    source.mkdir(parents=True)
    for name in ("CMakeLists.txt", "cmake", "src"):
        (shutil.copytree if (ROOT / name).is_dir() else shutil.copy2)(ROOT / name, source / name)
    options = source / "src" / "hivetrim" / "options.h"
    text = options.read_text()
    planted = text.replace("countValuesToSkipKey = 500;", "countValuesToSkipKey = 499;")
    if planted == text:
        fail(f"the planted fault found nothing to change in {options}")
    options.write_text(planted)
    build = ROOT / "build" / "windows-kit-planted" / "build"
    subprocess.run(["cmake", "-S", source, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    f"-DCMAKE_TOOLCHAIN_FILE={source / 'cmake' / 'mingw-w64-x86_64.cmake'}",
                    "-DHIVETRIM_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build, "--target", "hivetrim"], check=True, stdout=subprocess.DEVNULL)
    return build / "hivetrim.exe"


def check_planted_fault(kit, seeded, planted):
    exe = kit.folder / "hivetrim.exe"
    kept = exe.with_name("hivetrim.exe.release")
    shutil.move(exe, kept)
    shutil.copy2(planted, exe)
    try:
        status, output = kit.run("trim")
    finally:
        shutil.move(kept, exe)
    records, (_, failed, _), lines = kit.summary()
    trim = records.get("trim", ("?", ""))
    # The exe keeps 499: the value the trim step must name as missing is the
    # 500th seeded one, whatever the words around it.
    deleted = f"{KEPT - 1:016X}"
    if status != 1 or not failed or trim[0] != "FAIL" or deleted not in trim[1]:
        fail(f"with a hivetrim.exe that deletes the kept value {deleted} the kit ended with status {status}, "
             "expected its trim step to fail naming that value:\n" + "\n".join(lines))
    if kit.keys_state() != seeded:
        fail("the Notifications key or the policy key differs after the planted fault's run")
    print(f"a planted fault (one kept value deleted): the kit fails ({trim[1]})")


def check_cut_off(kit, seeded):
    """Every Wine process killed while the lifecycle step has hivetrim
    installed, the key trimmed and the policy key deleted; the next run
    undoes it all first."""
    log = kit.drive_c / "Program Files" / "hivetrim" / "hivetrim.log"
    process = subprocess.Popen(kit.command("msi-lifecycle"), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, env=wine_environment())
    deadline = time.monotonic() + 300
    while not log.exists() and process.poll() is None and time.monotonic() < deadline:
        time.sleep(0.02)
    session("wineserver -k || true")
    process.wait(timeout=60)
    session("ensure_wine_session")
    if not installed(kit) or kit.key_state() == seeded[0] or kit.key_state(POLICY) is not None:
        fail("the run was not cut off while hivetrim was installed, the key changed and the policy key deleted: "
             "the case shows nothing")
    status, output = kit.run("missing-key-message")
    records, (_, failed, _), lines = kit.summary()
    if status != 0 or failed:
        fail(f"the run after a cut-off run ended with status {status}:\n{output}")
    if not any(line.startswith("undone from a run that was cut off: product") for line in lines):
        fail("the run after a cut-off run does not say it removed the installed products:\n" + "\n".join(lines))
    if not any(line.startswith("undone from a run that was cut off: the policy key ") for line in lines):
        fail("the run after a cut-off run does not say it put the policy key back:\n" + "\n".join(lines))
    if installed(kit) or (kit.drive_c / "Program Files" / "hivetrim").exists():
        fail("the run after a cut-off run left hivetrim installed or its folder")
    if kit.keys_state() != seeded:
        fail("the Notifications key or the policy key is not as seeded after the run that undid a cut-off run")
    print("a run cut off with hivetrim installed, the key trimmed and the policy key deleted: the next run undoes "
          "it all first")


def check_untrusted_exports(kit, seeded):
    """A run that finds a cut-off run's export that it cannot trust: status 3,
    and nothing of the export, its SHA-256, the marker or the key changed."""
    state = kit.folder / "state"
    export, digest, marker = state / "notifications.reg", state / "notifications.reg.sha256", state / "changes.txt"
    good = kit.key_export()

    def utf16(text):
        return text.encode("utf-16-le")

    def sha256(data):
        return hashlib.sha256(data).hexdigest() + "\r\n"

    value = utf16('"a value of another name"=dword:00000007')
    if good is None or value not in good:
        fail("the seeded key's export holds no line for the value of another name")
    # The export without its last value line, and its SHA-256 as the kit
    # wrote it before the export was cut.
    cut = good[:good.rfind(utf16("\r\n"), 0, len(good) - 6) + 4]
    faults = (
        ("an export that reg import rejects", good.replace(utf16("Version 5.00"), utf16("Version 9.00")), None),
        ("an export cut short", cut, sha256(good)),
        ("a restore that leaves one value out", good.replace(value, utf16('"a value of another name"=hex:zz')), None),
    )
    for what, planted, planted_digest in faults:
        state.mkdir(exist_ok=True)
        export.write_bytes(planted)
        digest.write_bytes((planted_digest or sha256(planted)).encode())
        marker.write_bytes(f"folder {kit.windows_folder}\\out\\left-by-a-cut-off-run\n".encode())
        # The key as a step of the cut-off run left it.
        kit.wine(f"{kit.windows_folder}\\tools\\regtool.exe", "seed", "700")
        left = kit.key_state()
        status, output = kit.run("missing-key-message")
        if status != 3:
            fail(f"with {what} the kit ended with status {status}, expected 3:\n{output}")
        windows_export = f"{kit.windows_folder}\\state\\notifications.reg"
        if windows_export not in output or f'reg import "{windows_export}"' not in output:
            fail(f"with {what} the kit does not say where the export is and how to import it:\n{output}")
        if export.read_bytes() != planted or digest.read_bytes() != (planted_digest or sha256(planted)).encode() or \
                not marker.is_file():
            fail(f"with {what} the kit changed or removed the export, its SHA-256 or the marker")
        if kit.keys_state() != (left, seeded[1]):
            fail(f"with {what} the kit changed the key or the policy key")
        print(f"{what}: status 3, the export, its SHA-256, the marker and the key as they were")
    export.write_bytes(good)
    digest.write_bytes(sha256(good).encode())
    status, output = kit.run("missing-key-message")
    if status != 0 or kit.keys_state() != seeded:
        fail(f"with the export whole again the kit ended with status {status} and the keys not as seeded:\n{output}")
    print("with the export whole again, the next run put the key back from it")

    # The policy key's export that reg import rejects, left by a run cut off
    # while the key was deleted for its steps.
    policy_export, policy_digest = state / "policy.reg", state / "policy.reg.sha256"
    good_policy = kit.key_export(POLICY)
    planted = good_policy.replace(utf16("Version 5.00"), utf16("Version 9.00"))
    state.mkdir(exist_ok=True)
    policy_export.write_bytes(planted)
    policy_digest.write_bytes(sha256(planted).encode())
    marker.write_bytes(b"key HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\hivetrim\n")
    kit.wine("reg", "delete", POLICY, "/f", "/reg:64")
    status, output = kit.run("missing-key-message")
    windows_export = f"{kit.windows_folder}\\state\\policy.reg"
    if status != 3 or windows_export not in output or f'reg import "{windows_export}"' not in output:
        fail(f"with a policy key's export that reg import rejects the kit ended with status {status}, expected 3 "
             f"and where the export is and how to import it:\n{output}")
    if policy_export.read_bytes() != planted or policy_digest.read_bytes() != sha256(planted).encode() or \
            not marker.is_file() or kit.keys_state() != (seeded[0], None):
        fail("with a policy key's export that reg import rejects the kit changed or removed the export, its SHA-256, "
             "the marker or a key")
    print("a policy key's export that reg import rejects: status 3, the export, its SHA-256, the marker and the "
          "keys as they were")
    policy_export.write_bytes(good_policy)
    policy_digest.write_bytes(sha256(good_policy).encode())
    status, output = kit.run("missing-key-message")
    if status != 0 or kit.keys_state() != seeded:
        fail(f"with the policy key's export whole again the kit ended with status {status} and the keys not as "
             f"seeded:\n{output}")
    print("with the policy key's export whole again, the next run put the policy key back from it")


def main(kit_zip, work_dir):
    work_dir = pathlib.Path(work_dir).resolve()
    work_dir.mkdir(parents=True, exist_ok=True)
    prefix = pathlib.Path(os.environ["WINEPREFIX"])
    session("stop_wine_session")
    shutil.rmtree(prefix, ignore_errors=True)
    session("ensure_wine_session")
    with zipfile.ZipFile(kit_zip) as archive:
        [top] = {name.split("/")[0] for name in archive.namelist()}
        archive.extractall(prefix / "drive_c" / PARENT)
    kit = Kit(top, work_dir)
    # The runner names the exe to the e2e tests (HIVETRIM_E2E_EXE); a path of
    # the build tree left in a program is only noted.
    build_tree = str(ROOT / "build").encode()
    referring = sorted(str(path.relative_to(kit.folder)) for path in kit.folder.rglob("*")
                       if path.is_file() and build_tree in path.read_bytes())
    if referring:
        print(f"kit_check: note: these files of the kit hold the build tree's path {build_tree.decode()} "
              f"(unused when the kit runs): {referring}")
    if not (kit.folder / "run-tests.cmd").is_file():
        fail(f"the kit has no run-tests.cmd at its top ({top})")
    kit.wine(f"{kit.windows_folder}\\tools\\regtool.exe", "seed", str(SEEDED))
    kit.wine("reg", "add", NOTIFICATIONS, "/v", "a value of another name", "/t", "REG_DWORD", "/d", "7", "/f")
    # An administrator's policy key: were it in force during the steps, every
    # run would only count (and keep 700 values) and the trim steps would
    # fail.
    for name, kind, data in (("cleanup", "REG_DWORD", "0"), ("count-values-to-skip-key", "REG_SZ", "700"),
                             ("an administrator's note", "REG_BINARY", "0badf00d")):
        kit.wine("reg", "add", POLICY, "/v", name, "/t", kind, "/d", data, "/f", "/reg:64")
    kit.wine("reg", "add", POLICY + "\\below", "/v", "kept", "/t", "REG_DWORD", "/d", "1", "/f", "/reg:64")
    seeded = kit.keys_state()
    if seeded[0] is None or seeded[0].count("=hex:") != SEEDED:
        fail(f"seeding the key left {seeded[0]}")
    if seeded[1] is None or '"cleanup"=dword:00000000' not in seeded[1] or "\\below]" not in seeded[1]:
        fail(f"setting the policy key left {seeded[1]}")

    planted = build_planted()
    check_refusals(kit, seeded)
    check_full_run(kit, seeded)
    check_planted_fault(kit, seeded, planted)
    check_cut_off(kit, seeded)
    check_untrusted_exports(kit, seeded)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
