#!/usr/bin/env python3
"""Checks the Group Policy templates (hivetrim.admx and en-US/hivetrim.adml)
against Microsoft's ADMX schema and against the exe whose settings they
write, under Wine in the prefix $WINEPREFIX (its session started).

  admx_check.py check POLICIES_DIR EXE
      POLICIES_DIR holds hivetrim.admx and en-US/hivetrim.adml (the zip's or
      the MSI's policies folder). Both are valid against the schema in
      release/checks/admx_schema/; every string and presentation that the ADMX names
      is in the ADML, and each presentation's controls are its policy's
      elements; every policy is a machine policy of the one key that EXE
      names, which Intune's ADMX ingestion accepts; every value it writes is named as
      an option of EXE's usage listing (`EXE -h`), each option by one policy,
      a number by a decimal element whose editor starts at the option's
      default, a boolean by the values 0 and 1.
  admx_check.py faults POLICIES_DIR EXE WORK_DIR
      Plants one fault at a time in copies of the templates under WORK_DIR
      and shows that `check` names it, under its item and no other.
  admx_check.py wine POLICIES_DIR EXE WORK_DIR
      The round trip: for each policy, the registry values that Group Policy
      writes for it (read from the template) are imported into the prefix's
      HKLM\\Software\\Policies\\hivetrim; a copy of EXE in WORK_DIR runs on a
      seeded Notifications key, and its log's "settings from policy" record
      shows each value in force, with the run's outcome: the largest numbers
      the template allows are read as they are, the smallest ones are
      accepted by a trim, a number below a minimum ends the run before any
      deletion, and "count only" enabled counts while disabled trims.

The schema needs Debian's python3-xmlschema, for Debian's /usr/bin/python3.
"""
import pathlib
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

CHECKS = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(CHECKS))
from msi_check import start_failed, windows_path, wine  # noqa: E402
from planted_faults import Findings, caught_each  # noqa: E402

try:
    import xmlschema
except ImportError:
    sys.exit(f"admx_check: {sys.executable} has no xmlschema module (Debian: apt-get install python3-xmlschema, "
             f"for /usr/bin/python3)")

SCHEMA = CHECKS / "admx_schema" / "PolicyDefinitionFiles.xsd"
NAMESPACE = "http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions"
PD = {"pd": NAMESPACE}
ADMX_NAME = "hivetrim.admx"
ADML_NAME = pathlib.Path("en-US") / "hivetrim.adml"
# Where Intune's ADMX ingestion refuses to write ("Win32 and Desktop Bridge
# app ADMX policy Ingestion"): a template that writes there cannot be
# imported.
REFUSED_KEYS = ("system", "software\\microsoft", "software\\policies\\microsoft")
# A decimal element stores a REG_DWORD: its widest range, which says "no
# upper limit" for a setting whose trim sets none.
DWORD_MAX = 4294967295
ITEMS = ("schema", "strings", "presentations", "machine policy and key", "value names", "numbers")
ATTEMPTS = 3


def read_templates(folder):
    folder = pathlib.Path(folder)
    return folder / ADMX_NAME, folder / ADML_NAME


def wine_run(*arguments):
    """Runs a program under Wine: (status, standard output, standard error).
    A Wine process that never got to run its program is tried again."""
    for _ in range(ATTEMPTS):
        result = subprocess.run(["wine", *arguments], stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                errors="replace", timeout=600)
        if not start_failed(result):
            break
    return result.returncode, result.stdout.replace("\r\n", "\n"), result.stderr.replace("\r\n", "\n")


class Option:
    def __init__(self, name, kind, default):
        self.name, self.kind, self.default = name, kind, default


def exe_options(exe):
    """{name: Option} of the usage listing that `exe -h` prints (an int option's
    line ends in "int"; its default is "(default N)", else the zero value)."""
    status, _, listing = wine_run(str(exe), "-h")
    if status != 0:
        sys.exit(f"admx_check: {exe} -h exited with {status}:\n{listing}")
    options = {}
    lines = listing.splitlines()
    for number, line in enumerate(lines):
        entry = re.fullmatch(r"  -(\S+)( int)?", line)
        if not entry:
            continue
        usage = lines[number + 1] if number + 1 < len(lines) else ""
        default = re.search(r" \(default (.*)\)$", usage)
        kind = "int" if entry.group(2) else "bool"
        options[entry.group(1)] = Option(entry.group(1), kind,
                                         default.group(1) if default else ("0" if kind == "int" else "false"))
    if not options:
        sys.exit(f"admx_check: {exe} -h lists no option:\n{listing}")
    return options


def exe_reads_key(exe, key):
    """Whether `exe` names `key` as a text (UTF-16 or UTF-8), in any letter
    case, as the registry compares key names."""
    image = pathlib.Path(exe).read_bytes().lower()
    return key.lower().encode("utf-16-le") in image or key.lower().encode() in image


def references(root, kind):
    """Every $(kind.id) that an attribute of `root` names, with its element."""
    for element in root.iter():
        for value in element.attrib.values():
            for reference in re.findall(rf"\$\({kind}\.([^)]*)\)", value):
                yield reference, element


class Template:
    """The policies of an ADMX file, with what each writes."""

    def __init__(self, admx):
        self.root = ElementTree.parse(admx).getroot()
        self.policies = self.root.findall("pd:policies/pd:policy", PD)

    @staticmethod
    def elements(policy):
        found = policy.find("pd:elements", PD)
        return list(found) if found is not None else []


def local(element):
    return element.tag.rpartition("}")[2]


def check_schema(findings, admx, adml):
    schema = xmlschema.XMLSchema(str(SCHEMA))
    for path in (admx, adml):
        for error in schema.iter_errors(str(path)):
            findings.fault("schema", f"{path.name}: {error.reason} at {error.path}")


def check_strings_and_presentations(findings, template, adml):
    resources = ElementTree.parse(adml).getroot()
    strings = [string.get("id") for string in resources.iterfind(".//pd:stringTable/pd:string", PD)]
    presentations = {presentation.get("id"): presentation
                     for presentation in resources.iterfind(".//pd:presentationTable/pd:presentation", PD)}
    for name, element in references(template.root, "string"):
        if name not in strings:
            findings.fault("strings", f"{local(element)} {element.get('name') or element.get('id')} names the "
                                      f"string {name}, which the ADML lacks")
    for name in {name for name in strings if strings.count(name) > 1}:
        findings.fault("strings", f"the ADML has the string {name} {strings.count(name)} times")
    for policy in template.policies:
        elements = {element.get("id"): local(element) for element in Template.elements(policy)}
        reference = re.fullmatch(r"\$\(presentation\.(.*)\)", policy.get("presentation", ""))
        if not reference:
            if elements:
                findings.fault("presentations", f"policy {policy.get('name')} has elements and no presentation")
            continue
        presentation = presentations.get(reference.group(1))
        if presentation is None:
            findings.fault("presentations", f"policy {policy.get('name')} names the presentation "
                                            f"{reference.group(1)}, which the ADML lacks")
            continue
        controls = {control.get("refId"): local(control) for control in presentation if control.get("refId")}
        for element, kind in elements.items():
            expected = {"decimal": "decimalTextBox", "longDecimal": "longDecimalTextBox"}.get(kind)
            if controls.get(element) != expected:
                findings.fault("presentations", f"policy {policy.get('name')}: its {kind} {element} is shown by "
                                                f"{controls.get(element)}, expected {expected}")
        for control in set(controls) - set(elements):
            findings.fault("presentations", f"presentation {reference.group(1)} shows {control}, which is no "
                                            f"element of policy {policy.get('name')}")


def policy_keys(policy):
    """Every key that `policy` writes: its own and its elements' own."""
    yield policy.get("key", "")
    for element in Template.elements(policy):
        if element.get("key"):
            yield element.get("key")


def check_keys(findings, template, exe):
    keys = set()
    for policy in template.policies:
        name = policy.get("name")
        if policy.get("class") != "Machine":
            findings.fault("machine policy and key", f"policy {name} is of class {policy.get('class')}, not "
                                                     f"Machine: hivetrim reads HKEY_LOCAL_MACHINE only")
        for key in policy_keys(policy):
            keys.add(key.lower())
            lowered = key.lower().rstrip("\\")
            if any(lowered == refused or lowered.startswith(refused + "\\") for refused in REFUSED_KEYS):
                findings.fault("machine policy and key", f"policy {name} writes under {key}, where Intune's ADMX "
                                                         f"ingestion refuses to write")
            if not exe_reads_key(exe, key):
                findings.fault("machine policy and key", f"policy {name} writes under {key}, which "
                                                         f"{pathlib.Path(exe).name} does not name")
    if len(keys) > 1:
        findings.fault("machine policy and key", f"the policies write under {len(keys)} keys: {sorted(keys)}")


def written_values(policy):
    """(value name, what writes it) of every value that `policy` writes."""
    if policy.get("valueName"):
        yield policy.get("valueName"), policy
    for element in Template.elements(policy):
        yield element.get("valueName"), element


def presentation_defaults(adml):
    resources = ElementTree.parse(adml).getroot()
    return {control.get("refId"): control.get("defaultValue", "1")
            for control in resources.iterfind(".//pd:presentationTable/pd:presentation/pd:decimalTextBox", PD)}


def decimal_value(value):
    """The number that a <value>-like element (enabledValue, disabledValue)
    writes, or None when it writes something else."""
    if value is None:
        return None
    number = value.find("pd:decimal", PD)
    return int(number.get("value")) if number is not None else None


def check_values(findings, template, adml, options):
    written = {}
    defaults = presentation_defaults(adml)
    for policy in template.policies:
        name = policy.get("name")
        for value_name, source in written_values(policy):
            written.setdefault(value_name, []).append(name)
            option = options.get(value_name)
            if option is None:
                findings.fault("value names", f"policy {name} writes {value_name}, which is no option of the exe "
                                              f"({', '.join(sorted(options))})")
                continue
            if source is policy:
                values = {decimal_value(policy.find("pd:enabledValue", PD)),
                          decimal_value(policy.find("pd:disabledValue", PD))}
                if option.kind != "bool" or values != {0, 1}:
                    findings.fault("value names", f"policy {name} writes {value_name} (an {option.kind} option) as "
                                                  f"{sorted(values, key=str)} when enabled and disabled, expected "
                                                  f"a boolean's 0 and 1")
                continue
            if local(source) != "decimal" or option.kind != "int":
                findings.fault("value names", f"policy {name} writes {value_name} (an {option.kind} option) by a "
                                              f"{local(source)} element")
                continue
            low, high = int(source.get("minValue", "0")), int(source.get("maxValue", "9999"))
            if high != DWORD_MAX:
                findings.fault("numbers", f"policy {name}: {value_name} stops at {high}, but the trim sets it no "
                                          f"upper limit ({DWORD_MAX} is a REG_DWORD's largest)")
            if source.get("required") != "true":
                findings.fault("numbers", f"policy {name}: enabled, it may leave {value_name} without a value")
            # An element without its control is the presentations' fault.
            default = defaults.get(source.get("id"), option.default)
            if default != option.default or not low <= int(option.default) <= high:
                findings.fault("numbers", f"policy {name}: its editor starts {value_name} at {default} in "
                                          f"[{low}, {high}], but the exe's default is {option.default}")
    for value_name, policies in written.items():
        if len(policies) > 1:
            findings.fault("value names", f"{value_name} is written by {len(policies)} policies: {policies}")
    for value_name in sorted(set(options) - set(written)):
        findings.fault("value names", f"no policy sets the option {value_name}")


def check(folder, exe, options):
    admx, adml = read_templates(folder)
    findings = Findings(ITEMS)
    check_schema(findings, admx, adml)
    try:
        template = Template(admx)
        check_strings_and_presentations(findings, template, adml)
        check_keys(findings, template, exe)
        check_values(findings, template, adml, options)
    except ElementTree.ParseError as error:
        findings.fault("schema", f"not XML: {error}")
    return findings


def main_check(folder, exe):
    findings = check(folder, exe, exe_options(exe))
    findings.report("admx_check")
    if findings.faults:
        sys.exit(f"admx_check: {len(findings.faults)} fault(s) in the templates in {folder}")
    print(f"admx_check: {', '.join(ITEMS)}: OK for the templates in {folder}")


# Planted faults: (name, the item that must catch it, the file, the text
# replaced and its replacement, a regular expression).
FAULTS = [
    ("a misspelt value name", "value names", ADMX_NAME,
     r'valueName="count-values-to-read"', 'valueName="count-values-to-raed"'),
    ("a missing string", "strings", ADML_NAME, r'\s*<string id="ValuesPerChunk">[^<]*</string>', ""),
    ("the key under Software\\Policies\\Microsoft", "machine policy and key", ADMX_NAME,
     r'key="Software\\Policies\\hivetrim"', r'key="Software\\Policies\\Microsoft\\hivetrim"'),
    ("a user policy", "machine policy and key", ADMX_NAME, r'class="Machine"', 'class="User"'),
    ("a misspelt attribute", "schema", ADMX_NAME, r'minValue="1"', 'minvalue="1"'),
    ("a missing presentation", "presentations", ADML_NAME,
     r'<presentation id="ValuesToRead">', '<presentation id="ValuesToReed">'),
    ("a presentation of another element", "presentations", ADML_NAME,
     r'refId="ValuesPerChunk"', 'refId="ValuesPerChunks"'),
    ("an option without a policy", "value names", ADMX_NAME,
     r'\s*<policy name="CountOnly".*?</policy>', ""),
    ("a boolean written as 2", "value names", ADMX_NAME, r'<decimal value="1"/>', '<decimal value="2"/>'),
    ("an editor that starts away from the default", "numbers", ADML_NAME,
     r'defaultValue="500"', 'defaultValue="501"'),
    ("an upper limit of 9999", "numbers", ADMX_NAME, r'maxValue="4294967295"', 'maxValue="9999"'),
]


def main_faults(folder, exe, work_dir):
    options = exe_options(exe)
    work_dir = pathlib.Path(work_dir)

    def findings_of(number, fault):
        name, _, file_name, pattern, replacement = fault
        copy = work_dir / f"fault-{number:02}"
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(folder, copy)
        path = copy / file_name
        text, replaced = re.subn(pattern, lambda _: replacement, path.read_text(encoding="utf-8"), count=1,
                                 flags=re.DOTALL)
        if replaced != 1:
            sys.exit(f"admx_check: planting {name}: {file_name} holds no {pattern!r}")
        path.write_text(text, encoding="utf-8")
        findings = check(copy, exe, options)
        shutil.rmtree(copy)
        return findings

    caught_each("admx_check", FAULTS, ITEMS, findings_of)


# The round trip.
NOTIFICATIONS_KEY = r"SOFTWARE\Microsoft\Windows NT\CurrentVersion\Notifications"
SEEDED = 600
# The two settings whose order the template cannot say: the run must keep
# no more values than it reads.
KEEP, READ = "count-values-to-skip-key", "count-values-to-read"
BOOLEAN_TEXT = {0: "false", 1: "true"}
FIELD = re.compile(r'([^\s=]+)=("(?:[^"\\]|\\.)*"|\S*)')


class Write:
    """A registry value that Group Policy writes: its key, name, type and data."""

    def __init__(self, key, name, kind, data):
        self.key, self.name, self.kind, self.data = key, name, kind, data

    def reg_line(self):
        if self.kind == "REG_DWORD":
            return f'"{self.name}"=dword:{self.data:08x}'
        if self.kind == "REG_QWORD":
            return f'"{self.name}"=hex(b):' + ",".join(f"{byte:02x}" for byte in self.data.to_bytes(8, "little"))
        return f'"{self.name}"="{self.data}"'

    def shown(self, options):
        """The value as the run's record shows it: as the command line writes it."""
        option = options.get(self.name)
        if option is not None and option.kind == "bool":
            return BOOLEAN_TEXT.get(int(self.data), str(self.data))
        return str(self.data)


def value_write(key, name, value):
    """The write of a <value>-like element (enabledValue, disabledValue)."""
    child = next(iter(value))
    if local(child) == "decimal":
        return Write(key, name, "REG_DWORD", int(child.get("value")))
    if local(child) == "longDecimal":
        return Write(key, name, "REG_QWORD", int(child.get("value")))
    if local(child) == "string":
        return Write(key, name, "REG_SZ", child.text or "")
    return None  # <delete/>


def policy_writes(policy, enabled, numbers):
    """The values that Group Policy writes for `policy`, enabled or disabled,
    with `numbers` ({element id: number}) typed into its elements. Disabled,
    a policy's elements are deleted."""
    key = policy.get("key")
    state = policy.find("pd:enabledValue" if enabled else "pd:disabledValue", PD)
    writes = []
    if state is not None:
        write = value_write(key, policy.get("valueName"), state)
        if write:
            writes.append(write)
    for element in Template.elements(policy) if enabled else []:
        if local(element) not in ("decimal", "longDecimal"):
            sys.exit(f"admx_check: the round trip knows no {local(element)} element ({element.get('id')})")
        kind = "REG_SZ" if element.get("storeAsText") == "true" else {"decimal": "REG_DWORD",
                                                                       "longDecimal": "REG_QWORD"}[local(element)]
        writes.append(Write(element.get("key", key), element.get("valueName"), kind, numbers[element.get("id")]))
    return writes


def numbered(policy, pick):
    """{element id: pick(element)} for the number elements of `policy`."""
    return {element.get("id"): pick(element) for element in Template.elements(policy)}


def bounds(element):
    return int(element.get("minValue", "0")), int(element.get("maxValue", "9999"))


def seeded_names():
    return [f"{number:016x}" for number in range(1, SEEDED + 1)]


def import_state(work_dir, keys, writes):
    """Imports, as one .reg file of Windows' own form (UTF-16 with a
    byte-order mark), the policy keys with exactly `writes` and the
    Notifications key with SEEDED values."""
    lines = ["Windows Registry Editor Version 5.00", ""]
    for key in sorted(keys):
        lines += [f"[-HKEY_LOCAL_MACHINE\\{key}]", "", f"[HKEY_LOCAL_MACHINE\\{key}]"]
        lines += [write.reg_line() for write in writes if write.key.lower() == key.lower()]
        lines.append("")
    lines += [f"[-HKEY_LOCAL_MACHINE\\{NOTIFICATIONS_KEY}]", "", f"[HKEY_LOCAL_MACHINE\\{NOTIFICATIONS_KEY}]"]
    lines += [f'"{name}"=dword:00000001' for name in seeded_names()]
    path = pathlib.Path(work_dir) / "state.reg"
    path.write_bytes(b"\xff\xfe" + ("\r\n".join(lines) + "\r\n").encode("utf-16-le"))
    wine("reg", "import", windows_path(path))


def key_count():
    listing = wine("reg", "query", "HKLM\\" + NOTIFICATIONS_KEY)
    return len(re.findall(r"^\s+[0-9a-f]{16}\s+REG_", listing, re.MULTILINE))


def unquoted(text):
    if text.startswith('"'):
        return re.sub(r"\\(.)", r"\1", text[1:-1])
    return text


def log_records(log):
    """The records of a log file, each {key: value}."""
    if not log.is_file():
        return []
    return [{key: unquoted(value) for key, value in FIELD.findall(line)}
            for line in log.read_text(encoding="utf-8", errors="replace").splitlines()]


class Case:
    """One run: the policies' states, the command line, and what must follow."""

    def __init__(self, name, writes, arguments, status, deletes, fatal_names=()):
        self.name, self.writes, self.arguments = name, writes, arguments
        self.status, self.deletes, self.fatal_names = status, deletes, fatal_names


def round_trip_cases(template, options):
    policies = template.policies
    numbers = [policy for policy in policies if Template.elements(policy)]
    switches = [policy for policy in policies if not Template.elements(policy)]
    cases = []
    # The largest numbers the editor lets through are read as they are
    # (a REG_DWORD is unsigned); counting only, so that no limit between
    # two settings applies.
    for policy in numbers:
        writes = policy_writes(policy, True, numbered(policy, lambda element: bounds(element)[1]))
        cases.append(Case(f"{policy.get('name')} at its largest", writes, ["-cleanup=false"], 0, False))
    # The smallest numbers are a trim the exe accepts, with every switch
    # disabled.
    writes = [write for policy in numbers
              for write in policy_writes(policy, True, numbered(policy, lambda element: bounds(element)[0]))]
    writes += [write for policy in switches for write in policy_writes(policy, False, {})]
    cases.append(Case("every number at its smallest, trimming", writes, [], 0, True))
    # Below its smallest, a number ends the run before anything is deleted.
    for policy in numbers:
        for element in Template.elements(policy):
            low = bounds(element)[0]
            if low > 0:
                writes = policy_writes(policy, True, {element.get("id"): low - 1})
                cases.append(Case(f"{policy.get('name')} below its smallest", writes, [], 1, False,
                                  [element.get("valueName")]))
    # Each switch enabled and disabled: "Count only, never delete" enabled
    # counts, disabled trims.
    for policy in switches:
        for enabled in (True, False):
            writes = policy_writes(policy, enabled, {})
            counts_only = any(write.shown(options) == "false" for write in writes)
            cases.append(Case(f"{policy.get('name')} {'enabled' if enabled else 'disabled'}", writes, [], 0,
                              not counts_only))
    # Keeping more values than a pass reads, which the template cannot
    # refuse, is refused by the run, and nothing is deleted.
    keep = [policy for policy in numbers if any(element.get("valueName") == KEEP
                                                for element in Template.elements(policy))]
    for policy in keep:
        writes = policy_writes(policy, True, numbered(policy, lambda element: int(options[READ].default) + 1))
        cases.append(Case(f"{policy.get('name')} above the values to read", writes, [], None, False))
    return cases


def run_case(case, exe, work_dir, keys, options):
    """The faults of one case's run, as text."""
    import_state(work_dir, keys, case.writes)
    log = exe.parent / "hivetrim.log"
    log.unlink(missing_ok=True)
    status, _, errors = wine_run(str(exe), *case.arguments)
    records = log_records(log)
    faults = []
    if case.status is None:
        if status == 0:
            faults.append("the run was not refused")
    elif status != case.status:
        faults.append(f"status {status}, expected {case.status}")
    settings = [record for record in records if record.get("msg") == "settings from policy"]
    counts = [number for number, record in enumerate(records)
              if record.get("msg", "").startswith("Notifications key count")]
    if case.status == 0:
        expected = {write.name: write.shown(options) for write in case.writes}
        shown = {key: value for key, value in settings[0].items()
                 if key not in ("time", "level", "msg", "event")} if len(settings) == 1 else None
        if shown != expected:
            faults.append(f"{len(settings)} 'settings from policy' records, showing {shown}, expected one "
                          f"showing {expected}")
        elif not counts or records.index(settings[0]) > counts[0]:
            faults.append("the 'settings from policy' record does not come before the first count")
        trimmed = any(record.get("msg", "").startswith("Notifications key count before cleaning")
                      for record in records)
        if trimmed != case.deletes:
            faults.append("the run trimmed" if trimmed else "the run did not trim")
    for name in case.fatal_names:
        fatal = [record for record in records if record.get("level") == "fatal"]
        if len(fatal) != 1 or name not in fatal[0].get("msg", ""):
            faults.append(f"fatal records {[record.get('msg') for record in fatal]}, expected one naming {name}")
    left = key_count()
    kept = min(SEEDED, int(next((write.data for write in case.writes if write.name == KEEP),
                                options[KEEP].default)))
    if left != (kept if case.deletes else SEEDED):
        faults.append(f"the key holds {left} values, expected {kept if case.deletes else SEEDED}")
    if faults:
        faults.append(f"standard error:\n{errors}")
    return faults


def main_wine(folder, exe, work_dir):
    options = exe_options(exe)
    template = Template(read_templates(folder)[0])
    keys = {key for policy in template.policies for key in policy_keys(policy)}
    work_dir = pathlib.Path(work_dir)
    shutil.rmtree(work_dir, ignore_errors=True)
    (work_dir / "run").mkdir(parents=True)
    copy = work_dir / "run" / "hivetrim.exe"
    shutil.copy(exe, copy)
    failures = []
    try:
        for case in round_trip_cases(template, options):
            faults = run_case(case, copy, work_dir, keys, options)
            if faults:
                failures.append(f"{case.name}: " + "; ".join(faults))
            else:
                print(f"admx_check: round trip, {case.name}: in force")
    finally:
        for key in keys:
            wine("reg", "delete", "HKLM\\" + key, "/f", expect=(0, 1))
    if failures:
        sys.exit("admx_check: round trip:\n" + "\n".join(failures))
    print(f"admx_check: every policy of {folder} in force in {exe}'s runs")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        main_check(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "faults":
        main_faults(*sys.argv[2:])
    elif len(sys.argv) == 5 and sys.argv[1] == "wine":
        main_wine(*sys.argv[2:])
    else:
        sys.exit(__doc__)
