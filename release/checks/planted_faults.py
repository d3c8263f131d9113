"""What the checks with planted faults share: the faults that a check finds,
each under the item of the check that it belongs to, and the verdict that
each planted fault is caught by its own item and by no other."""
import sys


class Findings:
    def __init__(self, items):
        self.known = items
        self.faults = []

    def fault(self, item, message):
        assert item in self.known, item
        self.faults.append((item, message))

    def items(self):
        return sorted({item for item, _ in self.faults})

    def report(self, check):
        for item, message in self.faults:
            print(f"{check}: [{item}] {message}", file=sys.stderr)


def caught_each(check, faults, items, findings_of):
    """Shows that each planted fault of `faults` ((name, item, ...)) is caught
    by its item alone, and that every one of `items` catches one:
    findings_of(number, fault) plants the fault in a copy and returns the
    check's Findings there. Ends the process naming what was not caught."""
    failures, caught = [], set()
    for number, fault in enumerate(faults, 1):
        name, item = fault[0], fault[1]
        findings = findings_of(number, fault)
        if findings.items() != [item]:
            findings.report(check)
            failures.append(f"planted {name}: the check named {findings.items() or 'nothing'}, expected [{item}]")
        else:
            caught.add(item)
            print(f"{check}: planted {name}: caught, [{item}]")
    missing = set(items) - caught
    if missing:
        failures.append(f"no planted fault was caught for {sorted(missing)}")
    if failures:
        sys.exit(f"{check}: " + "\n".join(failures))
    print(f"{check}: {len(faults)} planted faults, each caught once by the item it belongs to")
