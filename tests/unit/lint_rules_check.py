#!/usr/bin/env python3
"""Checks tools/lint's own checks on planted faults: the include table of
docs/architecture.md (tools/lib/include_rules.py), the versions that
README.md and CHANGELOG.md name (tools/lib/version_names.py) and the
messages of the commits since CONTRIBUTING.md gave their convention
(tools/lib/commit_subjects.py).

  lint_rules_check.py WORK_DIR
"""
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[2]
INCLUDE_RULES = ROOT / "tools" / "lib" / "include_rules.py"
VERSION_NAMES = ROOT / "tools" / "lib" / "version_names.py"
COMMIT_SUBJECTS = ROOT / "tools" / "lib" / "commit_subjects.py"
sys.path.insert(0, str(COMMIT_SUBJECTS.parent))
import commit_subjects  # noqa: E402  (the rule's line and the longest subject)


def fail(message):
    sys.exit(f"lint_rules_check: {message}")


def run(script, root):
    return subprocess.run([sys.executable, str(script), str(root)], capture_output=True, text=True)


def expect(case, result, findings):
    """`findings`: the FILE:LINE texts the check must name, none for a pass."""
    if (result.returncode != 0) != bool(findings):
        fail(f"{case}: status {result.returncode}\n{result.stderr}")
    named = re.findall(r"^lint: ([^: ]+:\d+):", result.stderr, re.MULTILINE)
    if sorted(named) != sorted(findings):
        fail(f"{case}: named {named}, expected {findings}\n{result.stderr}")
    print(f"lint_rules_check: {case}: {'names ' + ', '.join(findings) if findings else 'passes'}")


# (case, {path: text}, the lines named): each tree beside the real docs/architecture.md.
INCLUDE_CASES = [
    ("every include allowed", {
        "src/text/utf.h": '#pragma once\n#include "base/result.h"\n',
        "src/platform/console_win32.cpp": '#include <windows.h>\n#include "text/utf.h"\n',
        "tests/e2e/a_test.cpp": '#include <windows.h>\n#include "hivetrim/hivetrim.h"\n#include "version.h"\n',
    }, []),
    ("a lower layer includes a higher one", {
        "src/base/result.h": '#pragma once\n\n#include <string>\n#include "text/utf.h"\n',
    }, ["src/base/result.h:4"]),
    ("a portable file includes windows.h", {
        "src/logging/sink.cpp": '#include "logging/logger.h"\n#include <windows.h>\n',
    }, ["src/logging/sink.cpp:2"]),
    ("main.cpp includes more than the real services", {
        "src/main.cpp": '#include "platform/win32.h"\n#include "run_flow.h"\n#include "hivetrim/hivetrim.h"\n',
    }, ["src/main.cpp:3"]),
    ("only the log sharing test includes the Win32 file system", {
        "tests/e2e/log_sharing_e2e_test.cpp": '#include "e2e_harness.h"\n#include "platform/win32.h"\n',
        "tests/e2e/c_test.cpp": '#include "e2e_harness.h"\n#include "platform/win32.h"\n',
    }, ["tests/e2e/c_test.cpp:2"]),
    ("an e2e test includes a fake", {
        "tests/e2e/b_test.cpp": '#include "test_text.h"\n#include "fake_registry.h"\n',
    }, ["tests/e2e/b_test.cpp:2"]),
]
SUPPORT = ["src/base/result.h", "src/text/utf.h", "src/platform/win32.h", "src/run_flow.h", "src/logging/logger.h",
           "src/hivetrim/hivetrim.h", "src/version.h.in", "tests/support/test_text.h",
           "tests/fakes/fake_registry.h", "tests/e2e/e2e_harness.h"]


def check_include_rules(work):
    expect("the include table on this tree", run(INCLUDE_RULES, ROOT), [])
    for number, (case, files, findings) in enumerate(INCLUDE_CASES):
        tree = work / f"include-{number}"
        shutil.rmtree(tree, ignore_errors=True)
        (tree / "docs").mkdir(parents=True)
        shutil.copy(ROOT / "docs" / "architecture.md", tree / "docs")
        for path in SUPPORT:
            (tree / path).parent.mkdir(parents=True, exist_ok=True)
            (tree / path).write_text("#pragma once\n")
        for path, text in files.items():
            (tree / path).parent.mkdir(parents=True, exist_ok=True)
            (tree / path).write_text(text)
        subprocess.run(["git", "init", "-q", str(tree)], check=True)
        subprocess.run(["git", "-C", str(tree), "add", "-A"], check=True)
        expect(case, run(INCLUDE_RULES, tree), findings)


CMAKE = "cmake_minimum_required(VERSION 3.25)\nproject(hivetrim VERSION {} LANGUAGES CXX)\n"
README = ("# hivetrim\n\n```\nhivetrim v{0}\n```\n\nhivetrim-{0}-x64.msi, file version `{0}.0`.\n\n"
          "## 0.0.9\n\nBuilt with clang 14.0.6 and WiX version 3.11.2 for Windows 10.0.17763.1.\n")
# (case, project version, README.md's version, CHANGELOG.md, the lines named)
VERSION_CASES = [
    ("all at the project's version", "0.1.2", "0.1.2", "# Changelog\n\n## 0.1.2 (in preparation)\n\n"
     "- hivetrim-0.1.2-win64.zip\n\n## 0.1.1\n\n- hivetrim v0.1.1\n", []),
    ("the version raised, the texts not", "0.1.3", "0.1.2", "# Changelog\n\n## 0.1.2\n\n- x\n",
     ["README.md:4", "README.md:7", "CHANGELOG.md:3"]),
    ("an Unreleased entry above an older release", "0.1.3", "0.1.3", "# Changelog\n\n## Unreleased\n\n- x\n\n"
     "## 0.1.2\n", []),
    ("an Unreleased entry above the project's own version", "0.1.2", "0.1.2", "# Changelog\n\n## Unreleased\n\n"
     "## 0.1.2\n", ["CHANGELOG.md:5"]),
    ("the top entry names another package", "0.1.2", "0.1.2", "# Changelog\n\n## 0.1.2\n\n"
     "- hivetrim-0.1.1-x64.msi\n", ["CHANGELOG.md:5"]),
    ("a package's source record and a banner that ends a sentence", "0.1.2", "0.1.2", "# Changelog\n\n"
     "## 0.1.2\n\n- `hivetrim-0.1.1.source` beside SHA256SUMS\n- It prints hivetrim v0.1.1.\n",
     ["CHANGELOG.md:5", "CHANGELOG.md:6"]),
    ("the top entry headed with another version", "0.1.2", "0.1.2", "# Changelog\n\n## 0.1.1 (in preparation)\n\n"
     "- hivetrim-0.1.2-x64.msi\n", ["CHANGELOG.md:3"]),
    # Whose a number in prose or of four fields is, nothing says: they are
    # not read, hivetrim's own file version included.
    ("other products' versions, prose and four-field numbers", "0.1.2", "0.1.2", "# Changelog\n\n## 0.1.2\n\n"
     "- Windows Installer 5.0, clang 14 (clang 14.0.6), WiX version 3.11.2, Wine 8.0.2.\n"
     "- Tested on Windows 10.0.17763.1 with the Windows SDK 10.0.22621.0; file version `0.1.1.7`.\n"
     "- The version, 0.1.1, and `hivetrim-2024-03-05T14-07-09.123.log`, a backup of the log.\n"
     "\n### 0.1.1\n", []),
]


def check_version_names(work):
    # Not this tree's README.md and CHANGELOG.md: tools/lint checks them, and a
    # copy whose version was raised (release/checks/version_raise_check.sh) must fail it
    # and pass the tests.
    for number, (case, project, readme, changelog, findings) in enumerate(VERSION_CASES):
        tree = work / f"version-{number}"
        shutil.rmtree(tree, ignore_errors=True)
        tree.mkdir(parents=True)
        (tree / "CMakeLists.txt").write_text(CMAKE.format(project))
        (tree / "README.md").write_text(README.format(readme))
        (tree / "CHANGELOG.md").write_text(changelog)
        expect(case, run(VERSION_NAMES, tree), findings)


LONGEST = commit_subjects.MAX_SUBJECT
# (case, message, caught): the commits made after the rule.
COMMIT_CASES = [
    ("a subject, a blank line and the detail", "Add a.txt\n\nThe detail.\n", False),
    ("a subject alone", "Add b.txt\n", False),
    ("a subject of the longest length", "S" * LONGEST + "\n\nThe detail.\n", False),
    ("a subject one character longer", "L" * (LONGEST + 1) + "\n\nThe detail.\n", True),
    # Characters, not bytes: each of these takes two in UTF-8.
    ("the longest subject, in characters that take two bytes", "\u00e9" * LONGEST + "\n", False),
    ("the detail on the subject's next line", "Add c.txt\nbecause the detail starts here\n", True),
]


def commit_checkout(tree):
    """A checkout whose history has a long subject before the rule, the rule's commit, the cases' commits and
    the merge of a branch made before the rule; returns {case: commit} of the cases and of the commits before
    the rule."""
    shutil.rmtree(tree, ignore_errors=True)
    tree.mkdir(parents=True)

    def git(*arguments):
        return subprocess.run(["git", "-C", str(tree), "-c", "user.name=check", "-c", "user.email=check@invalid",
                               *arguments], check=True, capture_output=True, text=True).stdout.strip()

    def commit(message):
        (tree / "message").write_text(message, encoding="utf-8")
        git("commit", "-q", "--allow-empty", "-F", str(tree / "message"))
        return git("rev-parse", "HEAD")

    git("init", "-q", "-b", "main")
    (tree / "CONTRIBUTING.md").write_text("# Contributing\n")
    git("add", "CONTRIBUTING.md")
    commits = {"a long subject before the rule": commit("Before the rule: " + "o" * LONGEST + "\n")}
    git("checkout", "-q", "-b", "older")
    commits["a long subject on a branch made before the rule"] = commit("On an older branch: " + "b" * LONGEST)
    git("checkout", "-q", "main")
    (tree / "CONTRIBUTING.md").write_text(f"# Contributing\n\n{commit_subjects.RULE_LINE}\n\nShort subjects.\n")
    git("add", "CONTRIBUTING.md")
    commit("Give the convention of commit messages\n\nThe detail.\n")
    for case, message, _ in COMMIT_CASES:
        commits[case] = commit(message)
    git("merge", "-q", "--no-ff", "-m", "Merge branch 'older'", "older")
    commits["the merge of that branch"] = git("rev-parse", "HEAD")
    return commits


def check_commit_subjects(work):
    result = run(COMMIT_SUBJECTS, ROOT)
    if result.returncode != 0:
        fail(f"the commit messages of this tree: status {result.returncode}\n{result.stdout}{result.stderr}")
    print(f"lint_rules_check: the commit messages of this tree: {result.stdout.strip()}")

    tree = work / "commits"
    commits = commit_checkout(tree)
    result = run(COMMIT_SUBJECTS, tree)
    named = set(re.findall(r"^lint: commit ([0-9a-f]+):", result.stderr, re.MULTILINE))
    caught = {commits[case][:12] for case, _, bad in COMMIT_CASES if bad}
    if result.returncode != 1 or named != caught:
        wrong = sorted(case for case, commit in commits.items() if (commit[:12] in named) != (commit[:12] in caught))
        fail(f"commit messages: status {result.returncode}, wrongly named or not named: {wrong}\n{result.stderr}")
    for case, _, bad in COMMIT_CASES:
        print(f"lint_rules_check: commit messages, {case}: {'caught' if bad else 'passes'}")
    print("lint_rules_check: commit messages before the rule, and of a branch made before it, are not read")

    # Its one commit seems to add CONTRIBUTING.md, the rule's line and all.
    shallow = work / "commits-shallow"
    shutil.rmtree(shallow, ignore_errors=True)
    subprocess.run(["git", "clone", "-q", "--depth", "1", tree.as_uri(), str(shallow)], check=True,
                   capture_output=True)
    result = run(COMMIT_SUBJECTS, shallow)
    if result.returncode != 0 or "not checked: this shallow clone's history is cut" not in result.stdout:
        fail(f"commit messages in a shallow clone: status {result.returncode}\n{result.stdout}{result.stderr}")
    print(f"lint_rules_check: commit messages in a shallow clone: skipped, saying: {result.stdout.strip()}")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    work_dir = pathlib.Path(sys.argv[1]).resolve()
    work_dir.mkdir(parents=True, exist_ok=True)
    check_include_rules(work_dir)
    check_version_names(work_dir)
    check_commit_subjects(work_dir)
