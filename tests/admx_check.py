#!/usr/bin/env python3
"""Checks the Group Policy templates (hivetrim.admx and en-US/hivetrim.adml)
against Microsoft's ADMX schema and against the exe whose settings they
write, under Wine in the prefix $WINEPREFIX (its session started).

  admx_check.py check POLICIES_DIR EXE
      POLICIES_DIR holds hivetrim.admx and en-US/hivetrim.adml (the zip's or
      the MSI's policies folder). Both are valid against the schema in
      tests/admx_schema/; every string and presentation that the ADMX names
      is in the ADML, and each presentation's controls are its policy's
      elements; every policy is a machine policy of one key, which
      Intune's ADMX ingestion accepts; every value it writes is named as
      an option of EXE's usage listing (`EXE -h`), each option by one policy,
      a number by a decimal element whose editor starts at the option's
      default, a boolean by the values 0 and 1.
  admx_check.py faults POLICIES_DIR EXE WORK_DIR
      Plants one fault at a time in copies of the templates under WORK_DIR
      and shows that `check` names it, under its item and no other.

The schema needs Debian's python3-xmlschema, for Debian's /usr/bin/python3.
"""
import pathlib
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ElementTree

TESTS = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(TESTS))
from msi_check import start_failed, windows_path  # noqa: E402

try:
    import xmlschema
except ImportError:
    sys.exit(f"admx_check: {sys.executable} has no xmlschema module (Debian: apt-get install python3-xmlschema, "
             f"for /usr/bin/python3)")

SCHEMA = TESTS / "admx_schema" / "PolicyDefinitionFiles.xsd"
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


class Findings:
    def __init__(self):
        self.faults = []

    def fault(self, item, message):
        assert item in ITEMS, item
        self.faults.append((item, message))

    def items(self):
        return sorted({item for item, _ in self.faults})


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


def check_keys(findings, template):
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
    findings = Findings()
    check_schema(findings, admx, adml)
    try:
        template = Template(admx)
        check_strings_and_presentations(findings, template, adml)
        check_keys(findings, template)
        check_values(findings, template, adml, options)
    except ElementTree.ParseError as error:
        findings.fault("schema", f"not XML: {error}")
    return findings


def report(findings):
    for item, message in findings.faults:
        print(f"admx_check: [{item}] {message}", file=sys.stderr)


def main_check(folder, exe):
    findings = check(folder, exe, exe_options(exe))
    report(findings)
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
    failures, caught = [], set()
    for number, (name, item, file_name, pattern, replacement) in enumerate(FAULTS, 1):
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
        if findings.items() != [item]:
            report(findings)
            failures.append(f"planted {name}: the check named {findings.items() or 'nothing'}, expected [{item}]")
        else:
            caught.add(item)
            print(f"admx_check: planted {name}: caught, [{item}]")
        shutil.rmtree(copy)
    missing = set(ITEMS) - caught
    if missing:
        failures.append(f"no planted fault was caught for {sorted(missing)}")
    if failures:
        sys.exit("admx_check: " + "\n".join(failures))
    print(f"admx_check: {len(FAULTS)} planted faults, each caught by the item it belongs to")


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "check":
        main_check(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 5 and sys.argv[1] == "faults":
        main_faults(*sys.argv[2:])
    else:
        sys.exit(__doc__)
