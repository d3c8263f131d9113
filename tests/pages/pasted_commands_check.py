#!/usr/bin/env python3
"""Checks the event queries and the backup line that README.md, the pages
and the Group Policy texts give administrators to paste (the scheduled
task's lines have scheduled_task_check.py, the event source's msi_check.py).

  pasted_commands_check.py rules FILE...
      In the fenced code of each Markdown FILE, and in every line of any
      other FILE (such as an ADML's explain texts): every Get-WinEvent that
      reads events selects hivetrim's by the XPath
      *[System[Provider[@Name='hivetrim']]] (-FilterXPath, or -FilterXml),
      never by -FilterHashtable or -ProviderName, which find nothing where
      the source is not registered; none hides its errors
      (-ErrorAction SilentlyContinue), and a block that asks other hosts
      (-ComputerName) stops on the error and catches it, to name the host;
      every reg export of the Notifications key writes with /y, to a file
      named after the host (%COMPUTERNAME%) in hivetrim's folder, which only
      administrators can write to.
  pasted_commands_check.py faults
      Shows that `rules` finds each fault of FAULTS.
  pasted_commands_check.py wine README.md WINE
      The README's reg export line, run as it stands in a batch file by
      Wine's cmd through the command WINE (default: wine), twice: the second
      export replaces the first and ends, where one without /y waits at its
      prompt for ever; reg import of the file brings back a value deleted
      after the export.
"""
import pathlib
import re
import subprocess
import sys
import tempfile

XPATH = "*[System[Provider[@Name='hivetrim']]]"
NOTIFICATIONS_KEY = r"HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion\Notifications"
EXPORT = re.compile(r'reg export\s+"?' + re.escape(NOTIFICATIONS_KEY) + r'"?\s', re.IGNORECASE)
BACKUP_FOLDER = "%ProgramFiles%\\hivetrim\\"
FENCE = re.compile(r"^\s*(```|~~~)")
# A value for the round trip, named like the key's own.
PROBE_VALUE = "00000000000000f1"
PROMPT_TIMEOUT = 120


def code_blocks(path, text):
    """The blocks of code in `text`: each a list of (line number, line)."""
    if path.suffix.lower() != ".md":
        return [list(enumerate(text.splitlines(), 1))]
    blocks, block, fence = [], None, None
    for number, line in enumerate(text.splitlines(), 1):
        match = FENCE.match(line)
        if match and fence is None:
            fence, block = match.group(1), []
        elif match and match.group(1) == fence:
            blocks.append(block)
            fence, block = None, None
        elif block is not None:
            block.append((number, line))
    return blocks


def findings(path, text):
    found = []
    for block in code_blocks(pathlib.Path(path), text):
        asks_hosts = False
        for number, line in block:
            where = f"{path}:{number}"
            if "Get-WinEvent" in line and not re.search(r"-List(Log|Provider)\b", line):
                if re.search(r"-FilterHashtable|-ProviderName|ProviderName\s*=", line):
                    found.append(f"{where}: Get-WinEvent selects by the provider's registration, not by {XPATH}")
                elif XPATH not in line:
                    found.append(f"{where}: Get-WinEvent without -FilterXPath \"{XPATH}\"")
                asks_hosts = asks_hosts or "-ComputerName" in line
            if re.search(r"-ErrorAction\s+SilentlyContinue|-ea\s+0\b", line, re.IGNORECASE):
                found.append(f"{where}: an error hidden (-ErrorAction SilentlyContinue)")
            if EXPORT.search(line):
                if not re.search(r"\s/y\s*$", line):
                    found.append(f"{where}: reg export without /y waits at a prompt when the file exists")
                if "%COMPUTERNAME%" not in line:
                    found.append(f"{where}: reg export to a file not named after the host")
                if BACKUP_FOLDER.lower() not in line.lower():
                    found.append(f"{where}: reg export outside {BACKUP_FOLDER}, where another user may write")
        if asks_hosts:
            code = "\n".join(line for _, line in block)
            if not re.search(r"-ErrorAction\s+Stop", code) or not re.search(r"\bcatch\b", code):
                found.append(f"{path}:{block[0][0]}: a loop over hosts that does not stop on and catch a host's "
                             f"error, so a host that could not be asked goes unnamed")
    return found


def rules(files):
    found = [finding for path in files for finding in findings(path, pathlib.Path(path).read_text(encoding="utf-8"))]
    if found:
        sys.exit("pasted_commands_check:\n  " + "\n  ".join(found))
    print(f"pasted_commands_check: the event queries and backup lines of {len(files)} files select, report and "
          f"overwrite as they should")


# Each fault, a page's code block that `rules` must find fault with.
FAULTS = [
    ("a collector query by provider name",
     "Get-WinEvent -FilterHashtable @{LogName='ForwardedEvents'; ProviderName='hivetrim'}"),
    ("a query without the XPath", "Get-WinEvent -LogName Application -MaxEvents 1"),
    ("a hidden error",
     f"Get-WinEvent -ComputerName $_ -LogName Application -FilterXPath \"{XPATH}\" -ErrorAction SilentlyContinue"),
    ("a loop that drops a host it could not ask",
     f"Get-Content hosts.txt | ForEach-Object {{\n  Get-WinEvent -ComputerName $_ -LogName Application "
     f"-FilterXPath \"{XPATH}\" -MaxEvents 1\n}}"),
    ("an export that prompts",
     f'reg export "{NOTIFICATIONS_KEY}" "%ProgramFiles%\\hivetrim\\notifications-%COMPUTERNAME%.reg"'),
    ("an export of one name for every host",
     f'reg export "{NOTIFICATIONS_KEY}" "%ProgramFiles%\\hivetrim\\notifications.reg" /y'),
    ("an export into a folder that every user may write to",
     f'reg export "{NOTIFICATIONS_KEY}" %SystemRoot%\\Temp\\notifications-%COMPUTERNAME%.reg /y'),
]


def faults():
    missed = [name for name, code in FAULTS if not findings(pathlib.Path("planted.md"), f"```\n{code}\n```\n")]
    if missed:
        sys.exit("pasted_commands_check: planted faults not found: " + ", ".join(missed))
    print(f"pasted_commands_check: all {len(FAULTS)} planted faults found")


def run_batch(wine, folder, name, lines):
    """Runs `lines` as a batch file under Wine's cmd: its status, or None
    when it had not ended after PROMPT_TIMEOUT seconds."""
    batch = pathlib.Path(folder) / f"{name}.cmd"
    batch.write_text("@echo off\r\n" + "".join(line + "\r\n" for line in lines), encoding="ascii")
    windows_batch = "Z:" + str(batch.resolve()).replace("/", "\\")
    try:
        # Its prompt, repeated for ever on an ended input, must not fill a pipe.
        return subprocess.run([wine, "cmd", "/c", windows_batch], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=PROMPT_TIMEOUT).returncode
    except subprocess.TimeoutExpired:
        return None


def check_with_wine(readme, wine):
    lines = [line.strip() for line in pathlib.Path(readme).read_text(encoding="utf-8").splitlines()
             if EXPORT.match(line.strip())]
    if len(lines) != 1:
        sys.exit(f"pasted_commands_check: {readme} gives {len(lines)} reg export lines of the key, expected one")
    export = lines[0]
    target = re.fullmatch(r'reg export\s+"[^"]+"\s+("[^"]+"|\S+)(\s+/y)?', export, re.IGNORECASE)
    if not target:
        sys.exit(f"pasted_commands_check: cannot tell the file of {export!r}")
    folder = target.group(1).strip('"').rsplit("\\", 1)[0]
    with tempfile.TemporaryDirectory() as scratch:
        setup = [f'if not exist "{folder}" mkdir "{folder}"',
                 f'reg add "{NOTIFICATIONS_KEY}" /v {PROBE_VALUE} /t REG_BINARY /d 01 /f >nul']
        if run_batch(wine, scratch, "setup", setup) != 0:
            sys.exit(f"pasted_commands_check: could not make {folder} and the key's value {PROBE_VALUE}")
        try:
            for attempt in ("first", "second"):
                status = run_batch(wine, scratch, f"export-{attempt}", [export])
                if status is None:
                    sys.exit(f"pasted_commands_check: {readme}'s {export!r} had not ended after {PROMPT_TIMEOUT} s "
                             f"the {attempt} time: it waits at a prompt")
                if status != 0:
                    sys.exit(f"pasted_commands_check: {readme}'s {export!r} exited with {status} the {attempt} time")
            restore = [f'reg delete "{NOTIFICATIONS_KEY}" /v {PROBE_VALUE} /f >nul',
                       f"reg import {target.group(1)} 2>nul",
                       f'reg query "{NOTIFICATIONS_KEY}" /v {PROBE_VALUE} >nul']
            if run_batch(wine, scratch, "restore", restore) != 0:
                sys.exit(f"pasted_commands_check: reg import {target.group(1)} did not bring {PROBE_VALUE} back")
        finally:
            # The folder goes only when it is empty: when this made it.
            run_batch(wine, scratch, "clean-up", [f"del {target.group(1)} 2>nul", f'rd "{folder}" 2>nul',
                                                  f'reg delete "{NOTIFICATIONS_KEY}" /v {PROBE_VALUE} /f >nul 2>nul'])
    print(f"pasted_commands_check: {readme}'s reg export ran twice under Wine, and its file brings a value back")


if __name__ == "__main__":
    if len(sys.argv) >= 3 and sys.argv[1] == "rules":
        rules(sys.argv[2:])
    elif sys.argv[1:] == ["faults"]:
        faults()
    elif len(sys.argv) in (3, 4) and sys.argv[1] == "wine":
        check_with_wine(sys.argv[2], sys.argv[3] if len(sys.argv) == 4 else "wine")
    else:
        sys.exit(__doc__)
