#!/usr/bin/env python3
"""Checks that the relative links of Markdown pages resolve inside a folder.

  link_check.py check ROOT [PAGE...]
      Every relative link and image of each PAGE (a path under ROOT; by
      default every *.md file under ROOT) names a file or folder inside ROOT,
      and every anchor (#heading) names a heading of its page by GitHub's
      rule for heading anchors. ROOT is an unpacked package, so the README
      and the pages it ships must link only to what ships with them, or the
      source tree, where the same links must resolve as the repository's
      page shows them.
  link_check.py faults ROOT WORK_DIR
      Plants each fault of FAULTS in a copy of ROOT under WORK_DIR and
      requires `check` to find it.

Links inside code (fenced blocks and `spans`) are not links; links with a
scheme (https:, mailto:) and absolute paths are not checked.
"""
import pathlib
import re
import shutil
import sys
import urllib.parse

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
# [text](target "title") and ![alt](target); the text may hold one level of
# brackets, as a link around an image does.
INLINE_LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_DEFINITION = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+\"[^\"]*\")?\s*$")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text):
    """The lines of `text` outside fenced code blocks, with their numbers."""
    fenced = None
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if match:
            if fenced is None:
                fenced = match.group(1)
            elif match.group(1) == fenced:
                fenced = None
            continue
        if fenced is None:
            yield number, line


def heading_text(markdown):
    """A heading's text as it is rendered: code, links and emphasis as their text."""
    text = re.sub(r"`+([^`]*)`+", r"\1", markdown)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return re.sub(r"(\*+|(?<!\w)_+|_+(?!\w))", "", text)


def slug(text):
    """GitHub's anchor of a heading: lower case, without punctuation other
    than hyphens and underscores, each blank a hyphen."""
    kept = "".join(ch for ch in text.lower() if ch.isalnum() or ch in " -_")
    return kept.replace(" ", "-")


def anchors(page):
    """The anchors of a page's headings; a repeated heading gets -1, -2, ..."""
    found, seen = set(), {}
    for _, line in prose_lines(page.read_text(encoding="utf-8")):
        # A blockquote or list item is no heading.
        match = HEADING.match(line)
        if not match:
            continue
        base = slug(heading_text(match.group(2)))
        count = seen.get(base, 0)
        seen[base] = count + 1
        found.add(base if count == 0 else f"{base}-{count}")
    return found


def links(page):
    """(line number, target) of every link of `page` outside code."""
    for number, line in prose_lines(page.read_text(encoding="utf-8")):
        prose = CODE_SPAN.sub("", line)
        definition = REFERENCE_DEFINITION.match(prose)
        if definition:
            yield number, definition.group(1)
            continue
        for match in INLINE_LINK.finditer(prose):
            yield number, match.group(1)


def problems(root, pages):
    root = pathlib.Path(root).resolve()
    found = []
    anchor_cache = {}
    for page in pages:
        page = pathlib.Path(page).resolve()
        label = page.relative_to(root).as_posix()
        for number, target in links(page):
            if not target or SCHEME.match(target) or target.startswith("/"):
                continue
            path_part, _, fragment = target.partition("#")
            path_part = urllib.parse.unquote(path_part)
            destination = (page.parent / path_part).resolve() if path_part else page
            where = f"{label}:{number}: {target}"
            if destination != root and root not in destination.parents:
                found.append(f"{where}: leads out of {root}")
                continue
            if not destination.exists():
                found.append(f"{where}: {destination.relative_to(root).as_posix()} is not there")
                continue
            if fragment:
                if destination.suffix.lower() != ".md" or not destination.is_file():
                    found.append(f"{where}: an anchor into a file that has no headings")
                    continue
                if destination not in anchor_cache:
                    anchor_cache[destination] = anchors(destination)
                if urllib.parse.unquote(fragment) not in anchor_cache[destination]:
                    found.append(f"{where}: {destination.relative_to(root).as_posix()} has no heading "
                                 f"#{fragment}")
    return found


def markdown_pages(root, names):
    root = pathlib.Path(root)
    if names:
        return [root / name for name in names]
    return sorted(root.rglob("*.md"))


def check(root, names=()):
    pages = markdown_pages(root, names)
    if not pages:
        sys.exit(f"link_check: no Markdown page in {root}")
    found = problems(root, pages)
    if found:
        sys.exit("link_check: links that do not resolve inside " + str(root) + ":\n  " + "\n  ".join(found))
    print(f"link_check: every relative link of {len(pages)} pages in {root} resolves")


def append(path, text):
    with open(path, "a", encoding="utf-8") as page:
        page.write(text)


def replace_first_link(path, old, new):
    text = path.read_text(encoding="utf-8")
    if old not in text:
        raise ValueError(f"{path} holds no {old!r} to plant a fault in")
    path.write_text(text.replace(old, new, 1), encoding="utf-8")


def first_docs_page(root):
    pages = sorted((pathlib.Path(root) / "docs").glob("*.md"))
    if not pages:
        raise ValueError(f"{root}/docs holds no page")
    return pages[0]


# Each fault, planted in a copy of the package's folder, that `check` must find.
FAULTS = [
    ("a shipped page missing", lambda root: first_docs_page(root).unlink()),
    ("the changelog missing beside the README", lambda root: (root / "CHANGELOG.md").unlink()),
    ("the task definition missing beside the README", lambda root: (root / "hivetrim-task.xml").unlink()),
    ("a dead link in the changelog", lambda root: append(root / "CHANGELOG.md", "\n[gone](docs/gone.md)\n")),
    ("a link to a page that is not shipped", lambda root: append(root / "README.md", "\n[map](docs/no-such-page.md)\n")),
    ("an anchor that no heading makes",
     lambda root: append(root / "README.md", "\n[here](#no-such-heading)\n")),
    ("an anchor into another page that it lacks",
     lambda root: append(root / "README.md", f"\n[there](docs/{first_docs_page(root).name}#no-such-heading)\n")),
    ("a link out of the package", lambda root: append(root / "README.md", "\n[source](../CMakeLists.txt)\n")),
    ("a dead link in a shipped page", lambda root: append(first_docs_page(root), "\n[gone](gone.md)\n")),
    ("a heading renamed under its anchor",
     lambda root: replace_first_link(root / "README.md", "## Removing it", "## Removal")),
]


def faults(root, work_dir):
    root, work_dir = pathlib.Path(root), pathlib.Path(work_dir)
    check(root)
    missed = []
    for name, plant in FAULTS:
        copy = work_dir / re.sub(r"\W+", "-", name)
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(root, copy)
        plant(copy)
        if not problems(copy, markdown_pages(copy, ())):
            missed.append(name)
    if missed:
        sys.exit("link_check: planted faults not caught: " + ", ".join(missed))
    print(f"link_check: all {len(FAULTS)} planted faults caught")


def main(arguments):
    if len(arguments) >= 2 and arguments[0] == "check":
        check(arguments[1], arguments[2:])
    elif len(arguments) == 3 and arguments[0] == "faults":
        faults(arguments[1], arguments[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
