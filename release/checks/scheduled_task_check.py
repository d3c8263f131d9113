#!/usr/bin/env python3
"""Checks the scheduled-task commands that README.md gives administrators.

  scheduled_task_check.py syntax README.md [PAGE...]
      Each one-line `schtasks /Create ...` command of README.md (which gives
      one at least) and of each PAGE uses only switches of schtasks /Create,
      each with a valid value, and runs the exe where the MSI installs it.
  scheduled_task_check.py wine README.md [--source] TASK.xml [WINE]
      The XML form is registered for real by Wine's schtasks, and removed
      again, through the command WINE (default: wine).
  scheduled_task_check.py definition [--source] TASK.xml
      The task definition (the one the zip ships and the MSI installs and
      registers): encoded as Task Scheduler writes one (UTF-16 LE with a
      byte-order mark, declared UTF-16, CR LF), and its triggers, account,
      limits and command.

TASK.xml is a shipped definition; with --source it is the UTF-8 source
hivetrim-task.xml, and what is checked is the bytes that packaging
makes of it (release/task_definition.py).
"""
import datetime
import pathlib
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "release"))
from task_definition import BYTE_ORDER_MARK, SHIPPED_DECLARATION, windows_bytes  # noqa: E402

SWITCHES_WITH_VALUES = {"/TN", "/TR", "/SC", "/ST", "/RU", "/RL", "/XML", "/MO", "/SD", "/RP", "/D", "/ET"}
FLAG_SWITCHES = {"/F", "/Z", "/NP"}
SCHEDULES = {"MINUTE", "HOURLY", "DAILY", "WEEKLY", "MONTHLY", "ONCE", "ONSTART", "ONLOGON", "ONIDLE", "ONEVENT"}
RUN_LEVELS = {"LIMITED", "HIGHEST"}
TASK_NAMESPACE = {"t": "http://schemas.microsoft.com/windows/2004/02/mit/task"}
# The command of every hivetrim task: Task Scheduler expands the variable
# when the task starts (and cmd when a command line holds it), so it names
# the exe where the MSI installs it, in ProgramFiles64Folder, wherever that
# folder lies.
TASK_COMMAND = "%ProgramFiles%\\hivetrim\\hivetrim.exe"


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


def check_syntax(readme, pages=()):
    commands = readme_commands(readme, r"schtasks /Create /TN \S+ /TR ")
    if not commands:
        sys.exit("README.md gives no one-line schtasks /Create command")
    for page in pages:
        commands += readme_commands(page, r"schtasks /Create /TN \S+ /TR ")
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
        program = values["/TR"]
        if program.startswith('"'):
            program, quote, rest = program[1:].partition('"')
            if not quote or rest:
                sys.exit(f"/TR must be one quoted path: {command}")
        elif " " in program:
            sys.exit(f"/TR holds a path with a blank that is not quoted: {command}")
        if len(values["/TR"]) > 261 or program.lower() != TASK_COMMAND.lower():
            sys.exit(f"/TR must name {TASK_COMMAND} (as the task definition does): {command}")
        if re.search(r'[<>:"/\\|?*]', values["/TN"]):
            sys.exit(f"/TN holds a character a task name cannot: {command}")
    print(f"{len(commands)} schtasks command(s) in {', '.join(map(str, (readme, *pages)))}: syntax OK")


def check_with_wine(readme, task_xml, wine):
    commands = readme_commands(readme, r"schtasks /Create /TN \S+ /XML ")
    if not commands:
        sys.exit("README.md gives no schtasks /Create /XML command")
    for command in commands:
        arguments = windows_split(command)
        xml_index = [a.upper() for a in arguments].index("/XML") + 1
        arguments[xml_index] = "Z:" + str(pathlib.Path(task_xml).resolve()).replace("/", "\\")
        task_name = arguments[arguments.index("/TN") + 1]
        subprocess.run([wine] + arguments, check=True)
        subprocess.run([wine, "schtasks", "/Delete", "/TN", task_name, "/F"], check=True)
    print(f"{len(commands)} schtasks /XML command(s) in {readme}: {task_xml} registered by Wine's schtasks")


def check_encoding(data, task_xml):
    """Checks that `data`, the bytes of `task_xml`, are encoded as Task
    Scheduler writes a definition, and returns its text."""
    if not data.startswith(BYTE_ORDER_MARK):
        sys.exit(f"{task_xml}: task definition encoding: does not begin with the UTF-16 LE byte-order mark FF FE "
                 f"(begins with {data[:4].hex(' ')})")
    try:
        text = data[len(BYTE_ORDER_MARK):].decode("utf-16-le")
    except UnicodeDecodeError as error:
        sys.exit(f"{task_xml}: task definition encoding: not UTF-16 LE: {error}")
    if not text.startswith(SHIPPED_DECLARATION):
        sys.exit(f"{task_xml}: task definition encoding: the declaration is {text.splitlines()[0]!r}, "
                 f"expected {SHIPPED_DECLARATION!r}")
    if re.search(r"(?<!\r)\n|\r(?!\n)", text):
        sys.exit(f"{task_xml}: task definition encoding: a line does not end in CR LF")
    return text


def check_definition(task_xml, data=None):
    """Checks the shipped task definition `task_xml` (or its bytes `data`)
    and returns the command it runs."""
    if data is None:
        data = pathlib.Path(task_xml).read_bytes()
    check_encoding(data, task_xml)
    task = ElementTree.fromstring(data)

    def text(path):
        element = task.find(path, TASK_NAMESPACE)
        if element is None or element.text is None:
            sys.exit(f"{task_xml}: no {path}")
        return element.text.strip()

    triggers = task.find("t:Triggers", TASK_NAMESPACE)
    kinds = sorted(child.tag.split("}")[1] for child in triggers)
    if kinds != ["BootTrigger", "CalendarTrigger"]:
        sys.exit(f"{task_xml}: triggers {kinds}, expected one at system start and one calendar trigger")
    delay = re.fullmatch(r"PT(\d+)M", text("t:Triggers/t:BootTrigger/t:Delay"))
    if not delay or not 1 <= int(delay.group(1)) <= 10:
        sys.exit(f"{task_xml}: the start trigger needs a delay of a few minutes")
    start = datetime.datetime.fromisoformat(text("t:Triggers/t:CalendarTrigger/t:StartBoundary"))
    # A start in the future would hold the daily runs back until then.
    if start.time() != datetime.time(3, 0) or start >= datetime.datetime.now():
        sys.exit(f"{task_xml}: the calendar trigger must start at 03:00 on a past day, not {start}")
    if text("t:Triggers/t:CalendarTrigger/t:ScheduleByDay/t:DaysInterval") != "1":
        sys.exit(f"{task_xml}: the calendar trigger must repeat daily")
    expected = {
        "t:Principals/t:Principal/t:UserId": "S-1-5-18",  # the local system account
        "t:Principals/t:Principal/t:RunLevel": "HighestAvailable",
        "t:Settings/t:MultipleInstancesPolicy": "IgnoreNew",
        "t:Settings/t:ExecutionTimeLimit": "PT1H",
        "t:Settings/t:DisallowStartIfOnBatteries": "false",
        "t:Settings/t:StopIfGoingOnBatteries": "false",
        "t:Actions/t:Exec/t:Command": TASK_COMMAND,
    }
    for path, value in expected.items():
        if text(path) != value:
            sys.exit(f"{task_xml}: {path} is {text(path)!r}, expected {value!r}")
    return text("t:Actions/t:Exec/t:Command")


def shipped_file(arguments, scratch):
    """The shipped definition that `arguments` ([--source] TASK.xml ...)
    name, and the arguments after it."""
    if arguments[:1] != ["--source"]:
        return arguments[0], arguments[1:]
    source = pathlib.Path(arguments[1])
    shipped = pathlib.Path(scratch) / "converted" / source.name
    shipped.parent.mkdir()
    shipped.write_bytes(windows_bytes(source.read_text(encoding="utf-8")))
    return str(shipped), arguments[2:]


def main(arguments):
    with tempfile.TemporaryDirectory() as scratch:
        if len(arguments) >= 2 and arguments[0] == "syntax":
            check_syntax(arguments[1], arguments[2:])
        elif arguments[:1] == ["definition"] and len(arguments) in (2, 3):
            task_xml, rest = shipped_file(arguments[1:], scratch)
            if rest:
                sys.exit(__doc__)
            command = check_definition(task_xml)
            print(f"{' '.join(arguments[1:])}: encoded as Task Scheduler writes it; runs {command}")
        elif arguments[:1] == ["wine"] and len(arguments) in (3, 4, 5):
            task_xml, rest = shipped_file(arguments[2:], scratch)
            if len(rest) > 1:
                sys.exit(__doc__)
            check_with_wine(arguments[1], task_xml, rest[0] if rest else "wine")
        else:
            sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
