#!/usr/bin/env python3
"""Checks the messages of the commits made since CONTRIBUTING.md gave the
convention for them, for tools/lint.

  commit_subjects.py [ROOT]

The convention (CONTRIBUTING.md, the section headed RULE_LINE): a subject of
at most 72 characters, then a blank line, then the detail. The commits read
are those that descend from the commit that added RULE_LINE to
CONTRIBUTING.md, up to HEAD, merge commits too; the earlier ones are left as
they are, as history is not rewritten. So are the commits of a branch that
was made before the rule and merged after it (they do not descend from it),
though not the commit that merges them. A commit breaks the convention when
its subject, the message's first line, has more than 72 characters (not
bytes) or is empty, or when a second line follows the subject without a
blank line between them. Prints each such commit and exits 1 if there is
one. In a shallow clone that lacks the commit that added the rule, it says
so and checks nothing; so outside a git checkout.
"""
import pathlib
import subprocess
import sys

RULE_FILE = "CONTRIBUTING.md"
RULE_LINE = "## Commit messages"
MAX_SUBJECT = 72


def git(root, *arguments):
    return subprocess.run(["git", "-C", str(root), *arguments], capture_output=True, text=True, encoding="utf-8",
                          errors="replace")


def shallow_boundary(root):
    """The commits at which a shallow clone's history is cut; none for a whole one."""
    path = git(root, "rev-parse", "--git-path", "shallow").stdout.strip()
    shallow = pathlib.Path(path) if pathlib.Path(path).is_absolute() else pathlib.Path(root) / path
    return set(shallow.read_text().split()) if shallow.is_file() else set()


def rule_commit(root):
    """The commit that added RULE_LINE to RULE_FILE, the earliest if it was added again later; None if none did."""
    found = git(root, "log", "--reverse", "--format=%H", "-S", RULE_LINE, "--", RULE_FILE)
    if found.returncode != 0:
        sys.exit(f"commit_subjects: git log failed:\n{found.stderr}")
    commits = found.stdout.split()
    return commits[0] if commits else None


def problems(message):
    """What a commit message breaks of the convention."""
    lines = message.split("\n")
    subject = lines[0]
    found = []
    if not subject.strip():
        found.append("its subject is empty")
    elif len(subject) > MAX_SUBJECT:
        found.append(f"its subject has {len(subject)} characters, more than {MAX_SUBJECT}")
    if len(lines) > 1 and lines[1].strip():
        found.append("no blank line between its subject and the detail")
    return found


def main(root):
    root = pathlib.Path(root).resolve()
    top = git(root, "rev-parse", "--show-toplevel")
    if top.returncode != 0 or pathlib.Path(top.stdout.strip()).resolve() != root:
        print(f"lint: commit messages not checked: {root} is no git checkout")
        return 0
    rule_file = root / RULE_FILE
    if RULE_LINE not in rule_file.read_text(encoding="utf-8").splitlines():
        print(f"lint: {RULE_FILE} has no line {RULE_LINE!r}, which the commit message check starts after "
              "(tools/lib/commit_subjects.py)", file=sys.stderr)
        return 1
    commit = rule_commit(root)
    if commit is None:
        print(f"lint: commit messages not checked: no commit has added {RULE_LINE!r} to {RULE_FILE} yet")
        return 0
    # A shallow clone's oldest commits seem to add every file they hold.
    if commit in shallow_boundary(root):
        print(f"lint: commit messages not checked: this shallow clone's history is cut before it shows which "
              f"commit added {RULE_LINE!r} to {RULE_FILE} (git fetch --unshallow fetches the rest)")
        return 0
    listed = git(root, "log", "--ancestry-path", "--format=%H%n%B%x00", f"{commit}..HEAD")
    if listed.returncode != 0:
        sys.exit(f"commit_subjects: git log failed:\n{listed.stderr}")
    findings = 0
    checked = 0
    for record in listed.stdout.split("\x00"):
        record = record.lstrip("\n")
        if not record:
            continue
        name, _, message = record.partition("\n")
        checked += 1
        subject = message.split("\n", 1)[0]
        for problem in problems(message):
            findings += 1
            print(f"lint: commit {name[:12]}: {problem}: {subject}", file=sys.stderr)
    if findings:
        print(f"lint: a commit message is a subject of at most {MAX_SUBJECT} characters, a blank line and the "
              f"detail ({RULE_FILE}); reword such a commit before its branch is merged", file=sys.stderr)
    else:
        print(f"commit messages: {checked} since {commit[:12]}, which added the rule, follow it")
    return 1 if findings else 0


if __name__ == "__main__":
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1] if len(sys.argv) == 2 else pathlib.Path(__file__).resolve().parents[2]))
