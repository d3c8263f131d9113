#!/usr/bin/env python3
"""Checks how tools/package and release/build-msi fail, and what a run leaves
in a release folder that holds another version's packages.

  package_failure_check.py VERSION FILES_DIR WORK_DIR
      VERSION is the version that tools/package makes; FILES_DIR holds the
      files of its zip (for release/build-msi). Each case runs tools/package
      into a folder of its own under WORK_DIR, beside a package of 0.1.0 and
      (but for the first) an earlier package of this version:
      - a run replaces only this version's zip, MSI, SHA256SUMS lines and
        source record, and removes the staging folder that a killed run left;
      - the source record is the commit, the commit with a hash of the
        changes that are not committed, or a hash of the files of a tree
        outside git (a copy, also inside a checkout), each step of a small
        checkout's changes checked;
      - an earlier package of this version from another commit, from a
        changed tree (made for real, from this checkout with a staged
        deletion in an index of its own) replaced from the same commit as it
        is or with other changes, and this checkout's package replaced from
        a changed tree, are refused, naming both states, and replaced with
        --replace;
      - a missing .pfx, a missing osslsigncode, a run stopped by SIGTERM or
        by SIGINT (as Ctrl-C), one interrupted while it waits for the
        folder's lock, a read-only folder, and a full disk (while staging,
        stripping, zipping, building the MSI) fail, say what failed or what
        was interrupted, and leave the folder as it was;
      - into an output folder that did not exist, a run that fails and one
        stopped by SIGINT remove it and the folder above it that they made,
        and a run that waits for the lock of a folder whose maker removes it
        makes it again;
      - two runs into one folder at once take turns, round after round;
      - release/build-msi refuses a fourth version field.
      The wrong password and the refusing time-stamp server are
      signing_check.py's. The read-only and full-disk cases run in a mount
      namespace of their own (unshare); where none can be made, they are
      reported as skipped.
"""
import fcntl
import hashlib
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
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


def release_folder(folder, earlier=None):
    """A folder with 0.1.0's package, its SHA256SUMS lines and a file of someone else's, and `earlier`
    ({name: bytes}: this version's files from an earlier run) with their lines."""
    shutil.rmtree(folder, ignore_errors=True)
    folder.mkdir(parents=True)
    lines = list(OLDER_SUMS)
    for name, data in {**OLDER, **(earlier or {})}.items():
        (folder / name).write_bytes(data)
    lines += [sums_line(name, data) for name, data in (earlier or {}).items() if not name.endswith(".source")]
    (folder / "SHA256SUMS").write_text("\n".join(lines) + "\n")
    return folder


def snapshot(folder):
    """{name: bytes} of every file in `folder`, and the names of the staging folders in it."""
    folder = pathlib.Path(folder)
    return ({path.name: path.read_bytes() for path in folder.iterdir() if path.is_file()},
            sorted(path.name for path in folder.iterdir() if path.name.startswith(".package.")))


def default_sigint():
    """In the child: SIGINT as a terminal's Ctrl-C finds it, also when this check runs in the background, where
    it is ignored (and bash cannot trap a signal that was ignored when it started)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def started(output, **streams):
    """tools/package into `output`, started in a process group of its own."""
    return subprocess.Popen([str(PACKAGE), "--output", str(output)], env=environment(), stdin=subprocess.DEVNULL,
                            text=True, start_new_session=True, preexec_fn=default_sigint, **streams)


def package(output, *arguments, env=None, timeout=1800):
    return subprocess.run([str(PACKAGE), *arguments, "--output", str(output)], env=env or environment(),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=timeout)


class Release:
    def __init__(self, version):
        self.zip = f"hivetrim-{version}-win64.zip"
        self.msi = f"hivetrim-{version}-x64.msi"
        self.kit = f"hivetrim-{version}-windows-tests.zip"
        # This version's packages, each with its line in SHA256SUMS.
        self.packages = [self.zip, self.msi, self.kit]
        self.source = f"hivetrim-{version}.source"
        self.state = None  # the checkout's state, as the first run records it

    def earlier(self, state=None):
        """Stand-ins for this version's package as an earlier run from `state` made it."""
        return {**{name: f"an earlier {name}\n".encode() for name in self.packages},
                self.source: f"{state or self.state}\n".encode()}

    def check_unchanged(self, case, before, after):
        """A run that did not succeed left the folder as it was: no file made, changed or removed."""
        files, staging = after
        if staging:
            fail(f"{case}: a staging folder is left: {staging}")
        if files != before[0]:
            changed = sorted(name for name in set(files) | set(before[0]) if files.get(name) != before[0].get(name))
            fail(f"{case}: the run that failed made, changed or removed {changed}")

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

    def check_failed(self, case, result, expected_status, *words, before, after):
        check_says_failed(case, result, expected_status, *words)
        self.check_unchanged(case, before, after)
        print(f"{case}: fails, says so, and leaves the folder as it was, this version's earlier package too")

    def check_folder_failed(self, case, folder, expected_status, *words, arguments=(), env=None):
        """Runs tools/package into `folder`, which must fail and leave it as it was."""
        before = snapshot(folder)
        result = package(folder, *arguments, env=env)
        self.check_failed(case, result, expected_status, *words, before=before, after=snapshot(folder))

    def check_packaged(self, case, result, folder, state=None):
        """The run succeeded as a run from `state` (by default the checkout's state, as the first run found it)."""
        if result.returncode != 0:
            fail(f"{case}: tools/package failed:\n{result.stdout}{result.stderr}")
        listing = os.listdir(folder)
        rest = self.check_kept(case, listing, (folder / "SHA256SUMS").read_text(), older_files(folder))
        if sorted(line.split("  ", 1)[-1] for line in rest) != sorted(self.packages):
            fail(f"{case}: SHA256SUMS lists {rest} for this version, expected one line each for {self.packages}")
        subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=folder, check=True)
        recorded = (folder / self.source).read_text().strip()
        if state is not None:
            if recorded != state:
                fail(f"{case}: {self.source} says {recorded!r}, expected {state!r}")
        elif self.state is None:
            self.state = recorded
        elif recorded != self.state:
            fail(f"{case}: {self.source} says {recorded!r}, the earlier runs said {self.state!r}")
        return recorded


def check_says_failed(case, result, expected_status, *words):
    """The run ended with `expected_status`, saying `words`, that it wrote no package and that the folder is as it
    was, and nothing of a failed clean-up or of a broken script."""
    if result.returncode != expected_status:
        fail(f"{case}: status {result.returncode}, expected {expected_status}\n{result.stdout}{result.stderr}")
    for text in (*words, "No package was written", "is as it was"):
        if text not in result.stderr:
            fail(f"{case}: the failure does not say {text!r}:\n{result.stderr}")
    for text in ("could not remove", "could not be removed", ": line ", "command not found", "No such file"):
        if text in result.stderr:
            fail(f"{case}: the failure says {text!r}:\n{result.stderr}")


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
    """Waits until the run stages its files. Not just until its staging
    folder exists: that is the moment mktemp ends, and a signal that meets a
    child ending by itself is one bash takes as the child's to handle (it
    runs no trap), so the run would go on as if it had not been sent."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        names = os.listdir(folder) if folder.is_dir() else []  # a folder the run makes itself
        staging = [folder / name for name in names if name.startswith(".package.")]
        if any(path.is_dir() and any(path.iterdir()) for path in staging):
            return
        if process.poll() is not None:
            fail(f"tools/package ended with {process.returncode} before it made its staging folder")
        time.sleep(0.01)
    fail("tools/package made no staging folder")


def check_killed_runs(release, work_dir):
    folder = release_folder(work_dir / "killed", release.earlier())
    process = started(folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_for_staging(process, folder)
    os.killpg(process.pid, signal.SIGKILL)
    process.wait()
    left = [name for name in os.listdir(folder) if name.startswith(".package.")]
    if not left:
        fail("a run killed with SIGKILL left no staging folder: the case shows nothing")
    release.check_packaged("the run after a killed run", package(folder), folder)
    print(f"a run killed with SIGKILL leaves {left[0]}; the next run removes it")

    # As `kill PID` does: the script finishes the step it is in, then stops;
    # and as Ctrl-C does, to the whole process group.
    for name, number, send in (("SIGTERM", signal.SIGTERM, os.kill), ("SIGINT", signal.SIGINT, os.killpg)):
        case = f"a run stopped by {name}"
        before = snapshot(folder)
        process = started(folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        wait_for_staging(process, folder)
        send(process.pid, number)
        stdout, stderr = process.communicate(timeout=600)
        result = subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)
        release.check_failed(case, result, 128 + number, f"interrupted by {name} while ", before=before,
                             after=snapshot(folder))


def started_waiting(folder, case):
    """tools/package into `folder`, whose lock the caller holds, once it says that it waits for it; and what it
    said on standard error until then."""
    process = started(folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # It says that it waits, on standard error, before it waits.
    waiting = ""
    deadline = time.monotonic() + 600
    while "waiting for the other run into" not in waiting:
        if process.poll() is not None or time.monotonic() > deadline:
            fail(f"{case}: tools/package did not wait for the folder's lock:\n{waiting}{process.stderr.read()}")
        waiting += process.stderr.readline()
    return process, waiting


def check_made_folder(release, work_dir):
    """An output folder that did not exist: a run into it that fails, or is stopped as by Ctrl-C while it stages
    its files, removes it and the folder above it that it made, and says that the folder is as it was; a run that
    waits for the lock of a folder whose maker removes it (a run of another checkout that failed) makes it again
    and packages."""
    parent = work_dir / "made"
    for case, arguments, stopped, status, words in (
            ("a run with a missing .pfx into a folder that did not exist", ("--sign", str(work_dir / "none.pfx")),
             False, 2, ("no certificate file",)),
            ("a run stopped by SIGINT while staging into a folder that did not exist", (), True, 130,
             ("interrupted by SIGINT while ",)),
    ):
        shutil.rmtree(parent, ignore_errors=True)
        parent.mkdir(parents=True)
        folder = parent / "new folder" / "out"
        if stopped:
            process = started(folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            wait_for_staging(process, folder)
            os.killpg(process.pid, signal.SIGINT)
            stdout, stderr = process.communicate(timeout=600)
            result = subprocess.CompletedProcess(process.args, process.returncode, stdout, stderr)
        else:
            result = package(folder, *arguments)
        check_says_failed(case, result, status, *words, f"{folder} is as it was")
        left = sorted(str(path.relative_to(parent)) for path in parent.rglob("*"))
        if left:
            fail(f"{case}: the run left {left}\n{result.stderr}")
        print(f"{case}: fails, says so, and removes the folder and the one above it, which it made")

    case = "a run waiting for the lock of a folder that its maker removes"
    shutil.rmtree(parent, ignore_errors=True)
    folder = parent / "out"
    folder.mkdir(parents=True)
    lock = os.open(folder, os.O_RDONLY)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        process, waiting = started_waiting(folder, case)
        folder.rmdir()
    finally:
        os.close(lock)
    stdout, stderr = process.communicate(timeout=1800)
    if process.returncode != 0:
        fail(f"{case}: status {process.returncode}\n{stdout}{waiting}{stderr}")
    made = sorted(os.listdir(folder))
    if made != sorted([*release.packages, "SHA256SUMS", release.source]):
        fail(f"{case}: the folder holds {made}")
    subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=folder, check=True)
    print(f"{case}: makes the folder again and packages into it")


def check_interrupted_wait(release, work_dir):
    """Ctrl-C while the run waits for the lock of the folder, which another run holds."""
    folder = release_folder(work_dir / "waiting", release.earlier())
    before = snapshot(folder)
    lock = os.open(folder, os.O_RDONLY)
    try:
        fcntl.flock(lock, fcntl.LOCK_EX)
        process, waiting = started_waiting(folder, "a run interrupted while it waits for the folder's lock")
        time.sleep(0.5)
        os.killpg(process.pid, signal.SIGINT)
        stdout, stderr = process.communicate(timeout=600)
        # Still holding the lock: whatever changed, the interrupted run did it.
        after = snapshot(folder)
    finally:
        os.close(lock)
    result = subprocess.CompletedProcess(process.args, process.returncode, stdout, waiting + stderr)
    release.check_failed("a run interrupted while it waits for the folder's lock", result, 130,
                         "interrupted by SIGINT while waiting for the other run into", before=before, after=after)


def check_concurrent_runs(release, work_dir, rounds=3):
    for number in range(rounds):
        folder = release_folder(work_dir / "concurrent", release.earlier() if number % 2 else None)
        runs = [subprocess.Popen([str(PACKAGE), "--output", str(folder)], env=environment(),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                for _ in range(2)]
        for run in runs:
            stdout, stderr = run.communicate(timeout=1800)
            release.check_packaged(f"two runs at once, round {number + 1}",
                                   subprocess.CompletedProcess(run.args, run.returncode, stdout, stderr), folder)
    print(f"two runs into one folder at once, {rounds} rounds: both succeed, one package, one line per file, "
          "every file listed there")


def described(state):
    """A state of the source record as the refusal names it."""
    if state.startswith("outside-git+files-"):
        return f"a tree outside git (its files hashed {state.removeprefix('outside-git+files-')})"
    commit, changed, changes = state.partition("+changes-")
    return f"commit {commit} with changes not committed (hashed {changes})" if changed else f"commit {commit}"


def source_state(tree, env=None):
    """The state of `tree` that tools/package records, as it finds it in `env`."""
    return subprocess.run(["bash", "-c", 'source "$1" && source_state "$2"', "-",
                           str(ROOT / "release" / "lib" / "source_state.sh"), str(tree)],
                          env=env, check=True, capture_output=True, text=True).stdout.strip()


def check_source_states(work_dir):
    """What the source record says of a small checkout, step by step: one state for each content of the tree,
    whatever the index holds, and none of the files that git ignores."""
    checkout = work_dir / "states" / "checkout"
    checkout.mkdir(parents=True)

    def git(*arguments):
        return subprocess.run(["git", "-C", str(checkout), "-c", "user.name=check", "-c", "user.email=check@invalid",
                               *arguments], check=True, capture_output=True, text=True).stdout.strip()

    def write(name, text):
        (checkout / name).parent.mkdir(parents=True, exist_ok=True)
        (checkout / name).write_text(text)

    git("init", "-q")
    write(".gitignore", "build/\nignored.txt\n")
    write("a.txt", "one\n")
    git("add", "-A")
    git("commit", "-q", "-m", "first")
    commit = git("rev-parse", "HEAD")
    changed = {}  # a step's name: its state, of the steps that change the tree
    # (step, how it changes the tree, the state: the commit, a new state of changes, or that of an earlier step)
    steps = [
        ("clean", lambda: None, "commit"),
        ("an ignored file and a build folder", lambda: (write("ignored.txt", "x\n"), write("build/out", "x\n")),
         "commit"),
        ("a.txt changed", lambda: write("a.txt", "two\n"), "new"),
        ("a.txt changed otherwise", lambda: write("a.txt", "three\n"), "new"),
        ("a.txt as changed first, and staged", lambda: (write("a.txt", "two\n"), git("add", "a.txt")),
         "a.txt changed"),
        ("a.txt as committed again", lambda: git("checkout", "-q", "HEAD", "--", "a.txt"), "commit"),
        ("a new file that is not ignored", lambda: write("b.txt", "new\n"), "new"),
        ("that file with other contents", lambda: write("b.txt", "newer\n"), "new"),
        ("a.txt deleted, b.txt gone", lambda: ((checkout / "b.txt").unlink(), (checkout / "a.txt").unlink()), "new"),
    ]
    for step, change, expected in steps:
        change()
        state = source_state(checkout)
        if expected == "commit":
            if state != commit:
                fail(f"source state, {step}: {state!r}, expected the commit {commit}")
        elif expected == "new":
            if not state.startswith(f"{commit}+changes-") or state in changed.values():
                fail(f"source state, {step}: {state!r}, expected a state of changes of its own, not one of "
                     f"{changed}")
            changed[step] = state
        elif state != changed[expected]:
            fail(f"source state, {step}: {state!r}, expected {changed[expected]!r}, as when {expected}")
        print(f"source state, {step}: {state}")
    git("checkout", "-q", "HEAD", "--", "a.txt")

    # A copy is no checkout, also inside one (as build/ of a checkout holds
    # copies): its files make its state, wherever it is.
    copies = [checkout / "copy", work_dir / "states" / "elsewhere"]
    for copy in copies:
        shutil.copytree(checkout, copy, ignore=shutil.ignore_patterns(".git", "copy"))
    states = [source_state(copy) for copy in copies]
    # What builds and checks write there is none of its sources.
    for written in ("build/out", "tools/__pycache__/a.cpython-311.pyc"):
        (copies[1] / written).parent.mkdir(parents=True, exist_ok=True)
        (copies[1] / written).write_text("written\n")
    states.append(source_state(copies[1]))
    (copies[1] / "a.txt").write_text("one, changed\n")
    states.append(source_state(copies[1]))
    if not all(state.startswith("outside-git+files-") for state in states) or len(set(states[:3])) != 1 or \
            states[3] == states[0]:
        fail(f"source state of copies: {states}, expected the same state of files for the same files, "
             "written ones or not, another for a changed one")
    print(f"source state of a copy, in a checkout or not: {states[0]}; changed: {states[3]}")


def changed_tree(work_dir, name, dropped):
    """An environment in which tools/package finds this checkout changed, for real, without a change to its files:
    in an index of its own, `dropped` is removed (a staged deletion, and the file untracked)."""
    env = environment(GIT_INDEX_FILE=str(work_dir / f"{name}.index"))
    for command in (["read-tree", "HEAD"], ["rm", "--cached", "-q", dropped]):
        subprocess.run(["git", "-C", str(ROOT), *command], env=env, check=True, capture_output=True)
    return env


def check_other_state(release, work_dir):
    other_commit = "0123456789abcdef0123456789abcdef01234567"
    folder = release_folder(work_dir / "other-state", release.earlier(other_commit))
    release.check_folder_failed("this version's package from another commit", folder, 1,
                                f"made from commit {other_commit},", f"this checkout is at {described(release.state)}:",
                                "--replace")
    release.check_packaged("the same with --replace", package(folder, "--replace"), folder)
    print("this version's package from another commit: refused naming both commits; replaced with --replace")

    if release.state.startswith("outside-git+"):
        print("this version's package from a changed tree: skipped (this tree is outside git)")
        return
    commit = release.state.partition("+changes-")[0]
    first = changed_tree(work_dir, "first-change", "README.md")
    second = changed_tree(work_dir, "second-change", "LICENSE")
    states = [source_state(ROOT, env) for env in (first, second)]
    if not all(state.startswith(f"{commit}+changes-") for state in states) or len({*states, release.state}) != 3:
        fail(f"the changed trees' states {states} are not two states of changes of {commit} of their own, "
             f"beside {release.state}")

    folder = release_folder(work_dir / "changed-tree")
    release.check_packaged("a package from a changed tree", package(folder, env=first), folder, states[0])
    clean = "the same commit, clean" if release.state == commit else "the same commit with the changes it has"
    for case, env, state in ((clean, None, release.state), ("the same commit with other changes", second, states[1])):
        release.check_folder_failed(f"this version's package from a changed tree, replaced from {case}", folder, 1,
                                    f"made from {described(states[0])},", f"this checkout is at {described(state)}:",
                                    "--replace", env=env)
    release.check_packaged("the same with --replace", package(folder, "--replace", env=second), folder, states[1])

    # And the other way: a package of the checkout as it is, replaced from a changed tree.
    folder = release_folder(work_dir / "into-changed-tree", release.earlier())
    release.check_folder_failed("this version's package from the checkout, replaced from a changed tree", folder, 1,
                                f"made from {described(release.state)},", f"this checkout is at {described(states[0])}:",
                                "--replace", env=first)
    print("this version's package from a changed tree: refused when replaced from the same commit "
          f"({'clean' if release.state == commit else 'with other changes'}) and from other changes, naming both "
          "states; replaced with --replace; a package of the checkout refused when replaced from a changed tree")



def check_build_msi(files_dir, work_dir):
    for version in ("0.1.1.1", "256.0.0", "1.2"):
        out = work_dir / f"refused-{version}.msi"
        result = subprocess.run([str(ROOT / "release" / "build-msi"), str(files_dir), version, str(out)],
                                capture_output=True, text=True)
        if result.returncode != 2 or "MAJOR.MINOR.BUILD" not in result.stderr or out.exists():
            fail(f"release/build-msi with version {version}: status {result.returncode}, "
                 f"MSI {'written' if out.exists() else 'not written'}\n{result.stderr}")
    print("release/build-msi refuses a fourth version field (and a field out of range) and writes no MSI")


# Run in a mount namespace: a tmpfs of KiB at MOUNT with RESULTS/older,
# that is 0.1.0's files and this version's earlier ones, copied into
# MOUNT/out, or with KiB "read-only", RESULTS/older bound read-only at MOUNT/out;
# then tools/package into it. What it printed and left is written beside
# MOUNT, which is on the real disk.
FULL_DISK_RUN = r"""
set -u
mount=$1 kib=$2 results=$3
shift 3
if [ "$kib" = read-only ]; then
  mkdir "$mount/out" && mount --bind "$results/older" "$mount/out" &&
    mount -o remount,ro,bind "$mount/out" || exit 90
else
  mount -t tmpfs -o size="${kib}k" hivetrim-full-disk "$mount" || exit 90
  cp -a "$results/older" "$mount/out"
fi
"$@" --output "$mount/out" >"$results/stdout" 2>"$results/stderr"
echo $? >"$results/status"
cp -a "$mount/out" "$results/after"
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
        print("read-only and full-disk cases SKIPPED: no mount namespace can be made here (unshare -rm and unshare -m refused)")
        return
    exe = ROOT / "build" / "windows" / "hivetrim.exe"
    strip = next(line.split("=", 1)[1] for line in (ROOT / "build" / "windows" / "CMakeCache.txt").read_text()
                 .splitlines() if line.startswith("CMAKE_STRIP:FILEPATH="))
    stripped = work_dir / "stripped.exe"
    subprocess.run([strip, "-o", str(stripped), str(exe)], check=True)
    staged_pages = pages(exe.stat().st_size) + sum(pages(path.stat().st_size) for path in files_dir.rglob("*")
                                                   if path.is_file() and path.name != "hivetrim.exe")
    older_pages = len(OLDER) + len(release.earlier()) + 1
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
        ("a read-only folder", "read-only", None, "making a staging folder"),
    ]
    for case, kib, fill_when, words in cases:
        results = work_dir / case.replace(" ", "-")
        shutil.rmtree(results, ignore_errors=True)
        release_folder(results / "older", release.earlier())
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
        release.check_failed(case, result, 1, words, before=snapshot(results / "older"),
                             after=snapshot(results / "after"))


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
    release.check_packaged("again, over this version's package from the same state", package(folder), folder)

    release.check_folder_failed("--sign with a missing .pfx", folder, 2, "no certificate file",
                                arguments=("--sign", str(work_dir / "none.pfx")))
    certificate = work_dir / "any.pfx"
    certificate.write_bytes(b"not read: osslsigncode is missing first")
    release.check_folder_failed("--sign without osslsigncode", folder, 1, "osslsigncode", "not on PATH",
                                arguments=("--sign", str(certificate)),
                                env=environment(PATH=path_without("osslsigncode", work_dir / "path")))

    check_source_states(work_dir)
    check_other_state(release, work_dir)
    check_killed_runs(release, work_dir)
    check_made_folder(release, work_dir)
    check_interrupted_wait(release, work_dir)
    check_concurrent_runs(release, work_dir)
    check_build_msi(files_dir, work_dir)
    check_full_disk(release, files_dir, work_dir)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
