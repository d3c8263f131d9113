#!/usr/bin/env python3
"""The text of a release: whether its packages are signed, and what the
Windows test kit ran and showed on each runner, from the kit's summaries.

    release_notes.py VERSION SIGNED RESULTS_DIR

SIGNED is "true" when the packages were signed. RESULTS_DIR holds a folder
per runner, kit-results-<runner>, each with the kit's summary.txt (the
workflow's artifacts). The signatures are named as checked only where the
kit's signatures step passed; where it skipped, the text says so and why.
Exits 1, naming what is missing, when a runner's summary is missing or
cannot be read.
"""
import pathlib
import re
import sys

RECORD = re.compile(r"(PASS|FAIL|SKIP) (\S+) \([0-9.]+ s\): (.*)")
COUNTS = re.compile(r"(\d+) passed, (\d+) failed, (\d+) skipped")


def read_summary(path):
    """The steps' outcomes and reasons, and the last line's counts."""
    lines = path.read_text(errors="replace").replace("\r\n", "\n").splitlines()
    if not lines or not COUNTS.fullmatch(lines[-1]):
        raise ValueError(f"{path} does not end with the kit's counts")
    steps = {}
    for line in lines[:-1]:
        match = RECORD.fullmatch(line)
        if match:
            steps[match.group(2)] = (match.group(1), match.group(3))
    return steps, lines[-1]


def notes(version, signed, results):
    runners = sorted(folder for folder in results.iterdir() if folder.name.startswith("kit-results-"))
    if not runners:
        raise ValueError(f"{results} holds no kit-results-<runner> folder")
    text = [f"hivetrim {version}."]
    if signed:
        text.append("hivetrim.exe and the MSI are signed (Authenticode, SHA-256).")
    else:
        text.append("These packages are NOT signed: the repository held no signing certificate when they were "
                    "made. Check them against SHA256SUMS.")
    checked, unchecked = [], []
    for folder in runners:
        runner = folder.name[len("kit-results-"):]
        summary = folder / "summary.txt"
        if not summary.is_file():
            raise ValueError(f"the kit's summary from {runner} is missing ({summary})")
        steps, counts = read_summary(summary)
        text.append(f"The Windows test kit on {runner}: {counts}.")
        outcome, reason = steps.get("signatures", ("SKIP", "the kit ran no signatures step"))
        (checked if outcome == "PASS" else unchecked).append((runner, outcome, reason))
    if checked:
        text.append("Windows' verdict on the signatures of hivetrim.exe and the MSI (Get-AuthenticodeSignature: "
                    f"Valid) was checked on {', '.join(runner for runner, _, _ in checked)}.")
    for runner, outcome, reason in unchecked:
        text.append(f"The signatures were not checked on {runner} ({outcome.lower()}: {reason}).")
    text.append("What each step shows: docs/windows-testing.md.")
    return " ".join(text)


def main(version, signed, results):
    try:
        print(notes(version, signed == "true", pathlib.Path(results)))
    except (OSError, ValueError) as error:
        sys.exit(f"release_notes: {error}")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
