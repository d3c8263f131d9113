#!/usr/bin/env python3
"""Checks how tools/package and tools/build-msi fail, and what a run leaves
in a release folder that holds another version's packages.

  package_failure_check.py VERSION FILES_DIR WORK_DIR
      VERSION is the version that tools/package makes; FILES_DIR holds the
      files of its zip (for tools/build-msi). Each case runs tools/package
      into a folder of its own under WORK_DIR, beside a package of 0.1.0:
      - a run replaces only this version's zip, MSI and SHA256SUMS lines,
        and removes the staging folder that a killed run left;
      - a missing .pfx, a missing osslsigncode, a run stopped by SIGTERM, and
        a full disk (while staging, stripping, zipping, building the MSI)
        fail, say what failed, and leave neither this version's files and
        lines nor a staging folder;
      - two runs into one folder at once take turns;
      - tools/build-msi refuses a fourth version field.
      The full-disk cases run in a small tmpfs in a mount namespace of their
      own (unshare); where none can be made, they are reported as skipped.
"""
import hashlib
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
PACKAGE = ROOT / "tools" / "package"
OLDER = {"hivetrim-0.1.0-win64.zip": b"the zip of 0.1.0\n", "hivetrim-0.1.0-x64.msi": b"the MSI of 0.1.0\n",
         "notes.txt": b"not a package\n"}
SIGNING_VARIABLES = ("HIVETRIM_SIGN_PASSWORD", "HIVETRIM_SIGN_TIMESTAMP")


def fail(message):
    sys.exit(f"package_failure_check: {message}")


def sums_line(name, data):
    return f"{hashlib.sha256(data).hexdigest()}  {name}"


OLDER_SUMS = [sums_line(name, data) for name, data in OLDER.items() if name.startswith("hivetrim-")]


def environment(**changes):
    env = {name: value for name, value in os.environ.items() if name not in SIGNING_VARIABLES}
    env.update(changes)
    return env


def release_folder(folder):
    """A folder with 0.1.0's package, its SHA256SUMS lines and a file of someone else's."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    for name, data in OLDER.items():
        (folder / name).write_bytes(data)
    (folder / "SHA256SUMS").write_text("\n".join(OLDER_SUMS) + "\n")
    return folder


def package(output, *arguments, env=None, timeout=1800):
    return subprocess.run([str(PACKAGE), *arguments, "--output", str(output)], env=env or environment(),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)


class Release:
    def __init__(self, version):
        self.zip = f"hivetrim-{version}-win64.zip"
        self.msi = f"hivetrim-{version}-x64.msi"
        self.kit = f"hivetrim-{version}-windows-tests.zip"

    def check_kept(self, case, listing, sums_text, older_files=None):
        """The other version's files and lines are as they were, and no staging folder is left."""
        if any(name.startswith(".package.") for name in listing):
            fail(f"{case}: a staging folder is left: {sorted(listing)}")
        for name, data in OLDER.items():
            if name not in listing or (older_files is not None and older_files.get(name) != data):
                fail(f"{case}: {name}, which was not this run's, is gone or changed")
        lines = sums_text.splitlines()
        if lines[:len(OLDER_SUMS)] != OLDER_SUMS:
            fail(f"{case}: SHA256SUMS lost the lines of 0.1.0:\n{sums_text}")
        return lines[len(OLDER_SUMS):]

    def check_failed(self, case, result, expected_status, *words, listing, sums_text, older_files=None):
        if result.returncode != expected_status:
            fail(f"{case}: status {result.returncode}, expected {expected_status}\n{result.stdout}{result.stderr}")
        for text in (*words, "No package was written"):
            if text not in result.stderr:
                fail(f"{case}: the failure does not say {text!r}:\n{result.stderr}")
        rest = self.check_kept(case, listing, sums_text, older_files)
        if self.zip in listing or self.msi in listing or self.kit in listing or rest:
            fail(f"{case}: the failed run left this version's package: {sorted(listing)}\n{sums_text}")
        print(f"{case}: fails, says so, and leaves only the other version's files")

    def check_folder_failed(self, case, result, expected_status, folder, *words):
        sums = folder / "SHA256SUMS"
        self.check_failed(case, result, expected_status, *words, listing=os.listdir(folder),
                          sums_text=sums.read_text() if sums.exists() else "", older_files=older_files(folder))

    def check_packaged(self, case, result, folder):
        if result.returncode != 0:
            fail(f"{case}: tools/package failed:\n{result.stdout}{result.stderr}")
        listing = os.listdir(folder)
        rest = self.check_kept(case, listing, (folder / "SHA256SUMS").read_text(), older_files(folder))
        if sorted(line.split("  ", 1)[-1] for line in rest) != sorted([self.zip, self.msi, self.kit]):
            fail(f"{case}: SHA256SUMS lists {rest} for this version, expected one line each for {self.zip}, {self.msi}, "
                 f"{self.kit}")
        subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=folder, check=True)


def older_files(folder):
    """{name: bytes} of the other version's files that `folder` still holds."""
    return {name: (folder / name).read_bytes() for name in OLDER if (folder / name).exists()}


def path_without(program, farm):
    """A PATH on which every program of the current PATH but `program` is found."""
    shutil.rmtree(farm, ignore_errors=True)
    farm.mkdir(parents=True)
    for directory in os.environ["PATH"].split(os.pathsep):
        if not os.path.isdir(directory):
            continue
        for entry in os.scandir(directory):
            link = farm / entry.name
            if entry.name != program and not link.exists() and not link.is_symlink():
                link.symlink_to(entry.path)
    return str(farm)


def wait_for_staging(process, folder, timeout=600):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if any(name.startswith(".package.") for name in os.listdir(folder)):
            return
        if process.poll() is not None:
            fail(f"tools/package ended with {process.returncode} before it made its staging folder")
        time.sleep(0.01)
    fail("tools/package made no staging folder")


def check_killed_runs(release, work_dir):
    folder = release_folder(work_dir / "killed")
    process = subprocess.Popen([str(PACKAGE), "--output", str(folder)], env=environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    wait_for_staging(process, folder)
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    left = [name for name in os.listdir(folder) if name.startswith(".package.")]
    if not left:
        fail("a run killed with SIGKILL left no staging folder: the case shows nothing")
    release.check_packaged("the run after a killed run", package(folder), folder)
    print(f"a run killed with SIGKILL leaves {left[0]}; the next run removes it")

    process = subprocess.Popen([str(PACKAGE), "--output", str(folder)], env=environment(), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    wait_for_staging(process, folder)
    # As `kill PID` does: the script finishes the step it is in, then stops.
    os.kill(process.pid, signal.SIGTERM)
    stdout, stderr = process.communicate(timeout=600)
    if process.returncode != 128 + signal.SIGTERM:
        fail(f"a run stopped by SIGTERM ended with {process.returncode}, expected {128 + signal.SIGTERM}\n"
             f"{stdout}{stderr}")
    listing = os.listdir(folder)
    release.check_kept("a run stopped by SIGTERM", listing, (folder / "SHA256SUMS").read_text())
    if release.zip in listing or release.msi in listing or release.kit in listing:
        fail(f"a run stopped by SIGTERM left this version's package: {sorted(listing)}")
    print("a run stopped by SIGTERM removes its staging folder and this version's package")


def check_concurrent_runs(release, work_dir):
    folder = release_folder(work_dir / "concurrent")
    runs = [subprocess.Popen([str(PACKAGE), "--output", str(folder)], env=environment(), stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for _ in range(2)]
    for run in runs:
        stdout, stderr = run.communicate(timeout=1800)
        release.check_packaged("two runs at once", subprocess.CompletedProcess(run.args, run.returncode, stdout,
                                                                                stderr), folder)
    print("two runs into one folder at once: both succeed, one package, one line per file")


def check_build_msi(files_dir, work_dir):
    for version in ("0.1.1.1", "256.0.0", "1.2"):
        out = work_dir / f"refused-{version}.msi"
        result = subprocess.run([str(ROOT / "tools" / "build-msi"), str(files_dir), version, str(out)],
                                capture_output=True, text=True)
        if result.returncode != 2 or "MAJOR.MINOR.BUILD" not in result.stderr or out.exists():
            fail(f"tools/build-msi with version {version}: status {result.returncode}, "
                 f"MSI {'written' if out.exists() else 'not written'}\n{result.stderr}")
    print("tools/build-msi refuses a fourth version field (and a field out of range) and writes no MSI")


# Run in a mount namespace: a tmpfs of KiB at MOUNT, 0.1.0's files in
# MOUNT/out, then tools/package into it; what it printed and left is written
# beside MOUNT, which is on the real disk.
FULL_DISK_RUN = r"""
set -u
mount=$1 kib=$2 results=$3
shift 3
mount -t tmpfs -o size="${kib}k" hivetrim-full-disk "$mount" || exit 90
cp -a "$results/older" "$mount/out"
"$@" --output "$mount/out" >"$results/stdout" 2>"$results/stderr"
echo $? >"$results/status"
ls -A "$mount/out" >"$results/listing"
cat "$mount/out/SHA256SUMS" >"$results/sums" 2>/dev/null || : >"$results/sums"
"""

# Fills the file system of $HIVETRIM_FILL before it runs the real program
# for the subcommand that begins with $HIVETRIM_FILL_WHEN (all when empty).
FILLER = """#!/bin/sh
case " $* " in
  *" $HIVETRIM_FILL_WHEN "*) dd if=/dev/zero of="$HIVETRIM_FILL" bs=4096 2>/dev/null ;;
esac
exec {real} "$@"
"""


def namespace_command():
    for command in (["unshare", "-rm"], ["unshare", "-m"]):
        probe = subprocess.run([*command, "sh", "-c", "mount -t tmpfs -o size=64k t /mnt 2>/dev/null || "
                                "mount -t tmpfs -o size=64k t /tmp"], capture_output=True)
        if probe.returncode == 0:
            return command
    return None


def pages(size):
    return -(-size // 4096)


def check_full_disk(release, files_dir, work_dir):
    namespace = namespace_command()
    if namespace is None:
        print("full-disk cases SKIPPED: no mount namespace can be made here (unshare -rm and unshare -m refused)")
        return
    exe = ROOT / "build" / "windows" / "hivetrim.exe"
    strip = next(line.split("=", 1)[1] for line in (ROOT / "build" / "windows" / "CMakeCache.txt").read_text()
                 .splitlines() if line.startswith("CMAKE_STRIP:FILEPATH="))
    stripped = work_dir / "stripped.exe"
    subprocess.run([strip, "-o", str(stripped), str(exe)], check=True)
    staged_pages = pages(exe.stat().st_size) + sum(pages((files_dir / name).stat().st_size)
                                                   for name in ("README.md", "LICENSE", "hivetrim-task.xml"))
    older_pages = len(OLDER) + 1
    shims = work_dir / "shims"
    shims.mkdir(parents=True, exist_ok=True)
    for program in ("cmake", "wixl"):
        shim = shims / program
        shim.write_text(FILLER.format(real=shutil.which(program)))
        shim.chmod(0o755)

    cases = [
        ("a full disk while staging", 64, None, "staging the files"),
        # Room for the staged files, not for strip's stripped copy beside them.
        ("a full disk while stripping", 4 * (older_pages + staged_pages + pages(stripped.stat().st_size) // 2),
         None, "stripping"),
        ("a full disk while zipping", 8192, "tar", f"writing {release.zip}"),
        ("a full disk while building the MSI", 8192, "-o", f"building {release.msi}"),
    ]
    for case, kib, fill_when, words in cases:
        results = work_dir / case.replace(" ", "-")
        shutil.rmtree(results, ignore_errors=True)
        release_folder(results / "older")
        (results / "mount").mkdir()
        env = environment()
        if fill_when:
            env.update(PATH=f"{shims}{os.pathsep}{env['PATH']}", HIVETRIM_FILL=str(results / "mount" / "filler"),
                       HIVETRIM_FILL_WHEN=fill_when)
        ran = subprocess.run([*namespace, "bash", "-c", FULL_DISK_RUN, "-", str(results / "mount"), str(kib),
                              str(results), str(PACKAGE)], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                             text=True, timeout=1800)
        if ran.returncode != 0:
            fail(f"{case}: the mount namespace failed ({ran.returncode}):\n{ran.stderr}")
        result = subprocess.CompletedProcess(case, int((results / "status").read_text()),
                                             (results / "stdout").read_text(), (results / "stderr").read_text())
        release.check_failed(case, result, 1, words, listing=(results / "listing").read_text().split(),
                             sums_text=(results / "sums").read_text())


def main(version, files_dir, work_dir):
    files_dir = pathlib.Path(files_dir).resolve()
    work_dir = pathlib.Path(work_dir).resolve()
    shutil.rmtree(work_dir, ignore_errors=True)
    work_dir.mkdir(parents=True)
    release = Release(version)

    folder = release_folder(work_dir / "release")
    (folder / ".package.left-by-a-killed-run").mkdir()
    release.check_packaged("into a folder with 0.1.0", package(folder), folder)
    print("--output into a folder with another version: replaces only this version's files and lines, and "
          "removes a killed run's staging folder")

    release.check_folder_failed("--sign with a missing .pfx", package(folder, "--sign", str(work_dir / "none.pfx")),
                                2, folder, "no certificate file")
    release.check_packaged("again into that folder", package(folder), folder)
    certificate = work_dir / "any.pfx"
    certificate.write_bytes(b"not read: osslsigncode is missing first")
    release.check_folder_failed(
        "--sign without osslsigncode",
        package(folder, "--sign", str(certificate), env=environment(PATH=path_without("osslsigncode",
                                                                                      work_dir / "path"))),
        1, folder, "osslsigncode", "not on PATH")

    check_killed_runs(release, work_dir)
    check_concurrent_runs(release, work_dir)
    check_build_msi(files_dir, work_dir)
    check_full_disk(release, files_dir, work_dir)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
