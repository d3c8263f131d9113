#!/usr/bin/env python3
"""Checks the scheduled-task commands that README.md gives administrators.

  scheduled_task_check.py syntax README.md
      The one-line `schtasks /Create ...` command uses only switches of
      schtasks /Create, each with a valid value.
  scheduled_task_check.py wine README.md docs/hivetrim-task.xml [WINE]
      The XML form is registered for real by Wine's schtasks, and removed
      again, through the command WINE (default: wine).
"""
import re
import subprocess
import sys

SWITCHES_WITH_VALUES = {"/TN", "/TR", "/SC", "/ST", "/RU", "/RL", "/XML", "/MO", "/SD", "/RP", "/D", "/ET"}
FLAG_SWITCHES = {"/F", "/Z", "/NP"}
SCHEDULES = {"MINUTE", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "ONCE", "ONSTART", "ONLOGON", "ONIDLE", "ONEVENT"}
RUN_LEVELS = {"LIMITED", "HIGHEST"}


def windows_split(command_line):
    """Splits a command line as the Windows C runtime does (quotes, \\" escapes)."""
    arguments, current, quoted, in_argument, i = [], [], False, False, 0
    while i < len(command_line):
        c = command_line[i]
        if c == "\\":
            j = i
            while j < len(command_line) and command_line[j] == "\\":
                j += 1
            backslashes = j - i
            if j < len(command_line) and command_line[j] == '"':
                current.append("\\" * (backslashes // 2))
                if backslashes % 2:
                    current.append('"')
                    i = j + 1
                else:
                    i = j
                in_argument = True
                continue
            current.append("\\" * backslashes)
            i, in_argument = j, True
            continue
        if c == '"':
            quoted, in_argument = not quoted, True
        elif c in " \t" and not quoted:
            if in_argument:
                arguments.append("".join(current))
                current, in_argument = [], False
        else:
            current.append(c)
            in_argument = True
        i += 1
    if in_argument:
        arguments.append("".join(current))
    return arguments


def readme_commands(readme, pattern):
    text = open(readme, encoding="utf-8").read()
    return [line.strip() for line in text.splitlines() if re.match(pattern, line.strip(), re.IGNORECASE)]


def check_syntax(readme):
    commands = readme_commands(readme, r"schtasks /Create /TN \S+ /TR ")
    if not commands:
        sys.exit("README.md gives no one-line schtasks /Create command")
    for command in commands:
        arguments = windows_split(command)
        if arguments[:2] != ["schtasks", "/Create"]:
            sys.exit(f"not a schtasks /Create command: {command}")
        values = {}
        i = 2
        while i < len(arguments):
            switch = arguments[i].upper()
            if switch in FLAG_SWITCHES:
                values[switch] = True
                i += 1
            elif switch in SWITCHES_WITH_VALUES:
                if i + 1 >= len(arguments) or arguments[i + 1].startswith("/"):
                    sys.exit(f"{switch} needs a value: {command}")
                values[switch] = arguments[i + 1]
                i += 2
            else:
                sys.exit(f"schtasks /Create has no switch {arguments[i]}: {command}")
        for needed in ("/TN", "/TR", "/SC"):
            if needed not in values:
                sys.exit(f"{needed} is missing: {command}")
        if values["/SC"].upper() not in SCHEDULES:
            sys.exit(f"/SC {values['/SC']} is not a schedule: {command}")
        if "/ST" in values and not re.fullmatch(r"([01]\d|2[0-3]):[0-5]\d", values["/ST"]):
            sys.exit(f"/ST needs HH:mm: {command}")
        if "/RL" in values and values["/RL"].upper() not in RUN_LEVELS:
            sys.exit(f"/RL {values['/RL']} is not a run level: {command}")
        if len(values["/TR"]) > 261 or not values["/TR"].lower().endswith("hivetrim.exe"):
            sys.exit(f"/TR must name hivetrim.exe in at most 261 characters: {command}")
        if re.search(r'[<>:"/\\|?*]', values["/TN"]):
            sys.exit(f"/TN holds a character a task name cannot: {command}")
    print(f"{len(commands)} schtasks command(s) in {readme}: syntax OK")


def check_with_wine(readme, task_xml, wine):
    commands = readme_commands(readme, r"schtasks /Create /TN \S+ /XML ")
    if not commands:
        sys.exit("README.md gives no schtasks /Create /XML command")
    for command in commands:
        arguments = windows_split(command)
        xml_index = [a.upper() for a in arguments].index("/XML") + 1
        arguments[xml_index] = "Z:" + task_xml.replace("/", "\\")
        task_name = arguments[arguments.index("/TN") + 1]
        subprocess.run([wine] + arguments, check=True)
        subprocess.run([wine, "schtasks", "/Delete", "/TN", task_name, "/F"], check=True)
    print(f"{len(commands)} schtasks /XML command(s) in {readme}: registered by Wine's schtasks")


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "syntax":
        check_syntax(sys.argv[2])
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "wine":
        check_with_wine(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) == 5 else "wine")
    else:
        sys.exit(__doc__)
