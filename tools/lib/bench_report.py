#!/usr/bin/env python3
"""Turns the raw results of tools/bench into docs/performance.md and the data
of its plot, and prints the tables.

    bench_report.py RESULTS_DIR REPORT.md PLOT.dat
    bench_report.py --windows-section REPORT.md

RESULTS_DIR holds machine.txt (key=value lines), host.txt and
wine_counted.txt (trim_bench lines), wine.txt (one line per timed run),
wine_startup.txt (one line per start-up run) and wine_policy.txt (one
policy_read_bench line with the policy key absent, one with it set).
The report's last section, the Windows runs, comes from
bench/windows_runs.txt: the rows that the Windows test kit's measured-trim
step prints, one a line, added by whoever ran the kit. --windows-section
writes that section alone into an existing REPORT.md, in place of the one
there, without measuring anything.
"""

import statistics
import sys
from dataclasses import dataclass
from pathlib import Path

KEPT = 500
WINDOW = 1000
HOST_CALL_TARGET = 1.0  # to four places
# hivetrim.exe / reference under Wine, by key size.
WINE_RATIO_TARGETS = {500: 1.2, 20_000: 1.3, 100_000: 1.1}
HOST_MEMORY_TARGET_MIB = 256
WINE_MEMORY_TARGET_MIB = 64
HOST_MEMORY_SIZE = 1_000_000
WINE_TARGET_SIZE = 100_000
WINDOWS_RUNS = Path(__file__).resolve().parents[2] / "bench" / "windows_runs.txt"
WINDOWS_HEADING = "## Windows: the test kit's measured trim"
# The cells of a row that the kit's measured-trim step prints.
WINDOWS_HEADER = ["Windows", "build", "processor", "logical processors",
                  "500 values: hivetrim / reference (hivetrim s / reference s)", "20,000 values", "100,000 values",
                  "kit version", "date"]


def parse_pairs(line):
    pairs = {}
    for field in line.split():
        key, _, value = field.partition("=")
        pairs[key] = value
    return pairs


def read_lines(path):
    if not path.exists():
        return []
    return [parse_pairs(line) for line in path.read_text().splitlines() if line.strip()]


def read_machine(path):
    machine = {}
    for line in path.read_text().splitlines():
        key, _, value = line.partition("=")
        machine[key] = value
    return machine


def mib(kilobytes):
    return int(kilobytes) / 1024


def thousands(number):
    return f"{int(number):,}"


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def expected_left(size):
    return min(int(size), KEPT)


def host_rows(lines):
    rows = []
    for r in lines:
        rows.append([
            thousands(r["values"]),
            f'{float(r["wall_s"]):.2f}',
            thousands(r["queries"]),
            thousands(r["enumerations"]),
            thousands(r["deletions"]),
            thousands(r["failed_deletions"]),
            f'{float(r["ratio_to_floor"]):.4f}',
            thousands(r["full_passes"]),
            thousands(r["end_of_list_passes"]),
            f'{r["peak_threads"]} ({r["pool_size"]})',
            f'{r["peak_queued"]} ({r["queue_capacity"]})',
            f'{mib(r["peak_rss_kb"]):.1f}',
            f'{mib(r["seeded_peak_rss_kb"]):.1f}',
            "yes" if int(r["remaining"]) == expected_left(r["values"]) else f'NO ({r["remaining"]})',
        ])
    return rows


HOST_HEADER = ["values", "wall s", "queries", "enumerations", "deletions", "failed deletions", "calls / floor",
               "full-window passes", "endOfList passes", "peak pool threads (size)",
               "peak queued deletion workers (capacity)", "peak RSS MiB", "seeded fake alone MiB", "500 left"]


def wine_summary(runs):
    by_size = {}
    for r in runs:
        by_size.setdefault(int(r["size"]), {}).setdefault(int(r["run"]), {})[r["tool"]] = r
    summary = []
    for size in sorted(by_size):
        per_run = by_size[size]

        def walls(tool):
            return [float(run[tool]["wall_s"]) for run in per_run.values() if tool in run]

        def peaks(tool):
            return [mib(run[tool]["peak_rss_kb"]) for run in per_run.values() if tool in run]

        ratios = [float(run["hivetrim"]["wall_s"]) / float(run["reference"]["wall_s"])
                  for run in per_run.values() if "hivetrim" in run and "reference" in run]
        correct = all(int(r["remaining"]) == expected_left(size) for run in per_run.values() for r in run.values())
        statuses = all(r["status"] == "0" for run in per_run.values() for r in run.values())
        summary.append({
            "size": size,
            "runs": len(per_run),
            "hivetrim": statistics.median(walls("hivetrim")),
            "reference": statistics.median(walls("reference")),
            "regedit": statistics.median(walls("regedit")),
            "ratio": statistics.median(ratios),
            "ratio_min": min(ratios),
            "ratio_max": max(ratios),
            "regedit_ratio": statistics.median(
                [float(run["regedit"]["wall_s"]) / float(run["reference"]["wall_s"]) for run in per_run.values()]),
            "hivetrim_rss": max(peaks("hivetrim")),
            "reference_rss": max(peaks("reference")),
            "regedit_rss": max(peaks("regedit")),
            "correct": correct and statuses,
        })
    return summary


# The programs of the start-up rounds, in the order each round runs them:
# the executable each runs, and what it is.
STARTUP_PROGRAMS = {
    "minimal_start": ("minimal_start.exe", "a program that only starts and ends (kernel32 and the C runtime)"),
    "minimal_start_shell32": ("minimal_start_shell32.exe", "the same, importing CommandLineToArgvW from shell32"),
    "reference_trim": ("reference_trim.exe", f"the reference, {KEPT} values"),
    "hivetrim": ("hivetrim.exe", f"hivetrim.exe, {KEPT} values"),
    "hivetrim_policy": ("hivetrim.exe", f"hivetrim.exe again, {KEPT} values, the policy key holding its four values "
                        "(at their defaults)"),
}


def startup_summary(lines):
    """Per program its median and range; per round the differences and ratios
    that compare programs run one right after the other."""
    walls = {}
    rounds = {}
    for r in lines:
        walls.setdefault(r["program"], []).append(float(r["wall_s"]))
        rounds.setdefault(int(r["run"]), {})[r["program"]] = float(r["wall_s"])

    def within(first, second, compare):
        return [compare(run[first], run[second]) for run in rounds.values() if first in run and second in run]

    return {
        "rounds": len(rounds),
        "walls": walls,
        "shell32_cost": within("minimal_start_shell32", "minimal_start", lambda a, b: a - b),
        "hivetrim_ratio": within("hivetrim", "reference_trim", lambda a, b: a / b),
        "hivetrim_over_minimal": within("hivetrim", "minimal_start", lambda a, b: a - b),
        "policy_cost": within("hivetrim_policy", "hivetrim", lambda a, b: a - b),
        "statuses_ok": all(r["status"] == "0" for r in lines),
    }


def policy_read_lines(startup, policy_reads):
    """What the settings from policy cost a run of 500 values, beside the run
    without the key: the whole run's difference within each round, and the
    read alone, timed in process."""
    lines = []
    if startup["policy_cost"]:
        costs = [cost * 1000 for cost in startup["policy_cost"]]
        lines.append(f"- With the policy key holding its four values, a run takes {statistics.median(costs):+.1f} ms "
                     f"against the run without the key (rounds {min(costs):+.1f} to {max(costs):+.1f} ms; "
                     f"`hivetrim.exe` alone: {statistics.median(startup['walls']['hivetrim']) * 1000:.0f} ms): the "
                     "read of the key and the `settings from policy` record, within the noise of a process start.")
    reads = {r["key"]: r for r in policy_reads if r.get("status") == "0"}
    if "absent" in reads and "four_values" in reads:
        lines.append(f"- The read alone (`policy_read_bench.exe`, {reads['absent']['iterations']} times in one "
                     f"process): {float(reads['four_values']['per_read_us']):.0f} µs with the four values (one open "
                     f"and four value reads), {float(reads['absent']['per_read_us']):.0f} µs without the key (one "
                     "failed open).")
    return lines


def startup_section(startup, machine, policy_reads=()):
    if not startup["rounds"]:
        return []
    rows = [[f"`{executable}`", what, f"{statistics.median(startup['walls'][program]):.3f}",
             f"{min(startup['walls'][program]):.3f}–{max(startup['walls'][program]):.3f}"]
            for program, (executable, what) in STARTUP_PROGRAMS.items() if program in startup["walls"]]
    lines = [
        "### Start-up under Wine",
        "",
        f"{startup['rounds']} rounds on one key of {KEPT} values, which no run changes (nothing is deleted), "
        "each round running the programs one right after the other. Each figure is a median over the "
        "rounds; the differences and ratios are medians of those within each round.",
        "",
        table(["program", "what it is", "median wall s", "fastest–slowest s"], rows),
        "",
    ]
    if startup["shell32_cost"]:
        lines.append(f"- Importing shell32 adds {statistics.median(startup['shell32_cost']) * 1000:.0f} ms to a "
                     "program's start: Wine loads shell32 and the user-interface libraries it imports. "
                     "hivetrim.exe splits its command line itself (`text::splitCommandLine`) and imports "
                     "neither.")
    if startup["hivetrim_ratio"]:
        ratios = startup["hivetrim_ratio"]
        lines.append(f"- hivetrim.exe / reference: {statistics.median(ratios):.2f} (rounds "
                     f"{min(ratios):.2f}–{max(ratios):.2f}). Beyond the minimal program hivetrim.exe takes "
                     f"{statistics.median(startup['hivetrim_over_minimal']) * 1000:.0f} ms: the count, the "
                     f"{KEPT} passes that shrink the window, the thread pool and the log file.")
    lines += policy_read_lines(startup, policy_reads)
    values_left = machine.get("startup_remaining", "?")
    lines.append(f"- Every run's status was 0: {'yes' if startup['statuses_ok'] else '**no**'}; values left "
                 f"after the rounds: {values_left}.")
    lines.append("")
    return lines


def windows_rows(lines):
    """The rows among `lines` (those of bench/windows_runs.txt): each a
    Markdown row as the kit printed it, with the cells of WINDOWS_HEADER;
    blank lines and lines starting with # are skipped. Raises ValueError for
    a row with other cells."""
    rows = []
    for number, line in enumerate(lines, 1):
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        cells = [cell.strip() for cell in line.strip("|").split("|")]
        if not (line.startswith("|") and line.endswith("|")) or len(cells) != len(WINDOWS_HEADER) or \
                not all(cells):
            raise ValueError(f"line {number} is no row of {len(WINDOWS_HEADER)} cells as the kit prints it: {line}")
        rows.append(cells)
    return rows


def windows_section(rows):
    lines = [
        WINDOWS_HEADING,
        "",
        "The Windows test kit's `measured-trim` step (docs/windows-testing.md) runs hivetrim.exe and the reference "
        "trimmer on the real registry of a Windows machine, each on a key freshly seeded, in 5 pairs that take "
        "turns at going first, at 500, 20,000 and 100,000 values, and prints the medians as one row of this "
        "table in `out\\summary.txt`. Whoever runs the kit adds that row to `bench/windows_runs.txt`; "
        "`./tools/bench` (or `tools/lib/bench_report.py --windows-section docs/performance.md`) puts it here.",
        "",
    ]
    if rows:
        lines.append(table(WINDOWS_HEADER, rows))
    else:
        lines.append("No row yet: the kit has run only under Wine, and the table is empty until it runs on Windows.")
    return lines + [""]


def windows_runs_section():
    return windows_section(windows_rows(WINDOWS_RUNS.read_text().splitlines()))


def replace_windows_section(report_path):
    text = Path(report_path).read_text()
    start = text.find(WINDOWS_HEADING)
    before = text if start < 0 else text[:start]
    end = -1 if start < 0 else text.find("\n## ", start + len(WINDOWS_HEADING))
    after = "" if end < 0 else text[end + 1:]
    section = "\n".join(windows_runs_section())
    Path(report_path).write_text(before.rstrip("\n") + "\n\n" + section + after)


@dataclass
class Results:
    """The raw results of one run of tools/bench, read and summarised."""
    machine: dict  # machine.txt
    host: list  # host.txt, a row per trim_bench run
    wine_runs: list  # wine.txt, a row per timed run
    counted: list  # wine_counted.txt
    startup: dict  # startup_summary of wine_startup.txt
    policy_reads: list  # wine_policy.txt
    latency: str  # the host runs' latency per call, µs
    host_plain: list  # the host rows without latency
    host_latency: list  # and those with it
    wine: list  # wine_summary of the timed runs, one per key size


def read_results(folder):
    machine = read_machine(folder / "machine.txt")
    host = read_lines(folder / "host.txt")
    wine_runs = read_lines(folder / "wine.txt")
    return Results(
        machine=machine,
        host=host,
        wine_runs=wine_runs,
        counted=read_lines(folder / "wine_counted.txt"),
        startup=startup_summary(read_lines(folder / "wine_startup.txt")),
        policy_reads=read_lines(folder / "wine_policy.txt"),
        latency=machine.get("latency_us", "?"),
        host_plain=[r for r in host if r["latency_us"] == "0"],
        host_latency=[r for r in host if r["latency_us"] != "0"],
        wine=wine_summary(wine_runs),
    )


def write_plot(plot_path, wine):
    """The median wall times by key size, which tools/bench's gnuplot draws."""
    plot_path.write_text("# values hivetrim reference regedit (median wall seconds)\n" + "".join(
        f'{w["size"]} {w["hivetrim"]:.3f} {w["reference"]:.3f} {w["regedit"]:.3f}\n' for w in wine))


def verdict(ok):
    return "holds" if ok else "**missed**"


def summary_at(wine, size):
    return next(w for w in wine if w["size"] == size)


TARGETS_HEADER = ["target", "wanted", "measured", ""]


def target_rows(results):
    return speed_target_rows(results) + bound_target_rows(results)


def speed_target_rows(results):
    """The registry calls against their floor, and the wall times against
    the reference's and the regedit script's."""
    worst_call_ratio = max(float(r["ratio_to_floor"]) for r in results.host)
    targets = [
        ["registry calls / floor, fake registry, every size, with and without latency",
         f"{HOST_CALL_TARGET:.4f}", f"{worst_call_ratio:.4f} at worst",
         verdict(round(worst_call_ratio, 4) <= HOST_CALL_TARGET)],
    ]
    for w in results.wine:
        wanted = WINE_RATIO_TARGETS.get(w["size"])
        if wanted is None:
            continue
        targets.append([
            f'wall time hivetrim.exe / reference, Wine, {thousands(w["size"])} values', f"≤ {wanted}",
            f'{w["ratio"]:.2f} (median; runs {w["ratio_min"]:.2f}–{w["ratio_max"]:.2f})',
            verdict(w["ratio"] <= wanted)])
    below_regedit = all(w["hivetrim"] < w["regedit"] for w in results.wine)
    targets.append([
        "wall time hivetrim.exe below the regedit script, Wine, every size", "below",
        "; ".join(f'{thousands(w["size"])}: {w["hivetrim"]:.2f} s against {w["regedit"]:.2f} s'
                  for w in results.wine),
        verdict(below_regedit)])
    return targets


def bound_target_rows(results):
    """The peak memory, the pool and its queue within their bounds, and the
    values that every run left."""
    host_million = [r for r in results.host if int(r["values"]) == HOST_MEMORY_SIZE]
    host_million_rss = max(mib(r["peak_rss_kb"]) for r in host_million)
    wine_target = summary_at(results.wine, WINE_TARGET_SIZE)
    all_counted = results.host + results.counted
    threads_ok = all(int(r["peak_threads"]) <= int(r["pool_size"]) for r in all_counted)
    queue_ok = all(int(r["peak_queued"]) <= int(r["queue_capacity"]) for r in all_counted)
    left_ok = (all(int(r["remaining"]) == expected_left(r["values"]) for r in all_counted)
               and all(w["correct"] for w in results.wine))
    return [
        [f"peak memory, host, {thousands(HOST_MEMORY_SIZE)} values", f"≤ {HOST_MEMORY_TARGET_MIB} MiB",
         f"{host_million_rss:.1f} MiB (the seeded fake alone: "
         f'{max(mib(r["seeded_peak_rss_kb"]) for r in host_million):.1f} MiB)',
         verdict(host_million_rss <= HOST_MEMORY_TARGET_MIB)],
        [f"peak memory of hivetrim.exe, Wine, flat up to {thousands(WINE_TARGET_SIZE)} values",
         f"≤ {WINE_MEMORY_TARGET_MIB} MiB",
         "; ".join(f'{thousands(w["size"])}: {w["hivetrim_rss"]:.1f} MiB' for w in results.wine) + " (highest run)",
         verdict(wine_target["hivetrim_rss"] <= WINE_MEMORY_TARGET_MIB)],
        ["pool threads never more than the pool's size", "≤ pool size",
         "every run" if threads_ok else "exceeded", verdict(threads_ok)],
        ["queued deletion workers bounded", "≤ queue capacity", "every run" if queue_ok else "exceeded", verdict(queue_ok)],
        ["the first 500 values left, status 0", "every run", "every run" if left_ok else "not every run",
         verdict(left_ok)],
    ]


def call_note_lines(host):
    """Above the floor by the failed deletions alone: say so beside the
    targets."""
    worst = max(host, key=lambda r: float(r["ratio_to_floor"]))
    if round(float(worst["ratio_to_floor"]), 4) <= HOST_CALL_TARGET:
        return []
    beyond = [r for r in host if round(float(r["ratio_to_floor"]), 4) > HOST_CALL_TARGET]
    only_failures = all(int(r["queries"]) + int(r["enumerations"]) + int(r["deletions"]) - int(r["floor"])
                        == int(r["failed_deletions"]) for r in beyond)
    return [
        f'Calls / floor misses 1.0000 by {float(worst["ratio_to_floor"]) - 1:.4f} at worst '
        f'({thousands(worst["values"])} values, latency {worst["latency_us"]} µs: '
        f'{thousands(worst["failed_deletions"])} failed deletions of {thousands(worst["deletions"])}). '
        + ("Every call above the floor is a failed deletion: " if only_failures else "")
        + "a pass lists names whose deletion a worker of the pass before is still making, and of two "
        "deletions of one name the later fails (see *Where the time goes* below).",
        "",
    ]


def noise_lines(wine_runs):
    """How far the reference alone moved at the largest size: the noise that
    every ratio there carries."""
    largest_reference = [float(r["wall_s"]) for r in wine_runs
                         if r["tool"] == "reference" and int(r["size"]) == WINE_TARGET_SIZE]
    if not largest_reference:
        return []
    return [f"At this load the reference alone took {min(largest_reference):.2f}–"
            f"{max(largest_reference):.2f} s for the same {thousands(WINE_TARGET_SIZE)} values over the runs; "
            "the ratios at the larger sizes carry that noise.", ""]


def measured_lines(machine):
    """When, at which commit and on what the figures were measured."""
    cores = machine.get("cores", "?")
    threads_per_core = machine.get("threads_per_core", "?")
    hypervisor = machine.get("hypervisor", "")
    memory_gib = int(machine.get("memory_kb", "0")) / 1024 / 1024
    return [
        f'Measured by `./tools/bench` on {machine.get("date", "?")}, at commit {machine.get("commit", "?")}.',
        "",
        f'Machine: {machine.get("cpu", "?")}, {machine.get("cpus", "?")} CPUs ({cores} cores, '
        f'{threads_per_core} thread(s) per core{", " + hypervisor + " guest" if hypervisor else ""}), '
        f'{memory_gib:.1f} GiB memory; {machine.get("kernel", "?")}; {machine.get("wine", "?")}; '
        f'{machine.get("compiler", "?")}; {machine.get("cross_compiler", "?")}. Load average when the run '
        f'began: {machine.get("load", "?")}, when it ended: {machine.get("load_end", "?")}. The runs were pinned to CPUs {machine.get("cpus_allowed", "?")}. The '
        "thread pool has one thread per CPU the system reports, 2 to 8: Wine reports the CPUs the process may "
        "use, the host's C++ runtime every CPU of the machine (the tables give the pool's size). The machine is "
        "shared, so wall times carry noise; each Wine ratio compares runs made one right after the other.",
        "",
    ]


def host_section(results):
    return [
        "## Host: the fake registry",
        "",
        "`trim_bench N [latency]` seeds the fake registry of the tests with N values named like the real "
        "key's, runs `ClearValues` with the default settings on the thread pool the program uses (its default "
        "size and queue), and counts every registry call. Each row is a fresh process. *Calls / floor* divides "
        "the queries, enumerations and deletions by the calls no run can avoid: the count's query; per listing, "
        "its query and, unless that query already showed fewer values than the window (such a pass ends with "
        "`endOfList` at its query), one enumeration per name found past the kept prefix (the names before it "
        "are never dispatched), plus the enumeration that ran past the last value for a key that lost values "
        "since the query; and one deletion per value removed. Deletions that fail, because a later pass listed "
        "a name whose deletion was still pending and another worker got to it first, are above the floor. "
        "*Seeded fake alone* is the peak RSS right after seeding, before the trim.",
        "",
        "Without latency (the fake answers at once):",
        "",
        table(HOST_HEADER, host_rows(results.host_plain)),
        "",
        f"With a latency of {results.latency} µs per call (the fake spins outside its lock, so calls from the loop "
        "and the workers overlap, as on a real registry):",
        "",
        table(HOST_HEADER, host_rows(results.host_latency)),
        "",
    ]


WINE_HEADER = ["values", "hivetrim.exe s", "reference s", "regedit script s", "hivetrim / reference",
               "regedit / reference", "hivetrim.exe peak MiB", "reference peak MiB", "regedit peak MiB",
               "500 left, status 0"]


def wine_rows(wine):
    return [[
        thousands(w["size"]), f'{w["hivetrim"]:.2f}', f'{w["reference"]:.2f}', f'{w["regedit"]:.2f}',
        f'{w["ratio"]:.2f} ({w["ratio_min"]:.2f}–{w["ratio_max"]:.2f})', f'{w["regedit_ratio"]:.2f}',
        f'{w["hivetrim_rss"]:.1f}', f'{w["reference_rss"]:.1f}', f'{w["regedit_rss"]:.1f}',
        "yes" if w["correct"] else "NO",
    ] for w in wine]


def wine_section(results):
    runs = results.machine.get("runs", "?")
    return [
        "## Wine: the real hivetrim.exe",
        "",
        f"Each run seeds the key afresh with `regtool.exe seed N` before each program. Medians of {runs} runs; "
        "the ratios are medians of the ratios within each run, with their range. The programs:",
        "",
        "- **hivetrim.exe**, as built, with the defaults.",
        "- **reference**: `bench/reference_trim.cpp`, one thread: lists every name once, then deletes every value "
        "past the first 500 in listing order, and prints the time each of the two took.",
        "- **regedit script**: `bench/regedit_trim.sh`, an administrator's way: `regedit /e` exports the key, the "
        "script writes a `.reg` file with a `\"name\"=-` line for every value past the first 500, `regedit /s` "
        "imports it.",
        "",
        "Wall time is taken around each whole process, Wine's start included (about 0.05 s with the session "
        "running). Peak memory is GNU time's maximum resident set size of the wine process that runs the "
        "program (for the script, of the largest process it starts). It includes Wine's own runtime: the "
        "reference at 500 values shows that base.",
        "",
        table(WINE_HEADER, wine_rows(results.wine)),
        "",
        "### Where the time goes under Wine",
        "",
        *time_analysis_lines(results),
        "",
    ]


def time_analysis_lines(results):
    """Where the time goes: the smallest key shows what a run costs when
    nothing is deleted, the reference's own timings split the largest key's
    run into listing and deleting, and the counted run gives the calls."""
    smallest = results.wine[0]
    smallest_counted = next((r for r in results.counted if int(r["values"]) == smallest["size"]), None)
    largest_counted = next((r for r in results.counted if int(r["values"]) == WINE_TARGET_SIZE), None)
    if not (smallest_counted and largest_counted):
        return []
    return [
        idle_passes_line(smallest, smallest_counted),
        *listing_and_deleting_lines(results, largest_counted),
        pending_passes_line(largest_counted),
        f'- Once the last value is gone the run goes on for {float(largest_counted["tail_s"]):.2f} s: the '
        f'{largest_counted["end_of_list_passes"]} passes that shrink the window, one query each.',
    ]


def idle_passes_line(smallest, smallest_counted):
    """What a run costs when it deletes nothing."""
    small_queries = int(smallest_counted["queries"])
    small_trim = float(smallest_counted["wall_s"])
    return (
        f'- With {thousands(smallest["size"])} values nothing is deleted. The '
        f'{smallest_counted["end_of_list_passes"]} passes that shrink the window cost their query alone: '
        f'{thousands(small_queries)} queries and {thousands(smallest_counted["enumerations"])} enumerations, '
        f'{small_trim:.3f} s in the counted run (about {small_trim / small_queries * 1e6:.0f} µs a query). '
        f'hivetrim.exe takes {smallest["hivetrim"]:.2f} s against the reference\'s {smallest["reference"]:.2f} s; '
        'the rest of both is Wine starting the process, and for hivetrim.exe its log file (see *Start-up under '
        'Wine* below).')


def listing_and_deleting_lines(results, largest_counted):
    """The largest key's run split into listing and deleting by the
    reference's own timings, where it printed them."""
    ref_runs = [r for r in results.wine_runs if r["tool"] == "reference" and int(r["size"]) == WINE_TARGET_SIZE
                and "list_s" in r]
    if not ref_runs:
        return []
    listing = statistics.median(float(r["list_s"]) for r in ref_runs)
    deleting = statistics.median(float(r["delete_s"]) for r in ref_runs)
    deleted = int(ref_runs[0]["deleted"])
    wine_target = summary_at(results.wine, WINE_TARGET_SIZE)
    return [
        f'- With {thousands(WINE_TARGET_SIZE)} values the reference spends {listing:.2f} s listing '
        f'({thousands(WINE_TARGET_SIZE)} enumerations, {listing / WINE_TARGET_SIZE * 1e6:.0f} µs each) and '
        f'{deleting:.2f} s deleting ({thousands(deleted)} deletions, {deleting / deleted * 1e6:.0f} µs each '
        'on average; a deletion near the front of a large key moves the rest of the key\'s value array): '
        'one round trip to wineserver after another. hivetrim.exe lists on its loop\'s thread while '
        f'{largest_counted["peak_threads"]} pool threads delete, so their round trips overlap, and takes '
        f'{wine_target["hivetrim"]:.2f} s for more calls than the reference makes. wineserver still handles '
        'the requests one at a time, which bounds what more threads could gain.',
    ]


def pending_passes_line(largest_counted):
    """The passes beyond the least that the largest key needs: the waste
    that names still pending deletion make."""
    full = int(largest_counted["full_passes"])
    least = -(-(WINE_TARGET_SIZE - KEPT) // (WINDOW - KEPT))
    failed = int(largest_counted["failed_deletions"])
    loop_calls = int(largest_counted["queries"]) + int(largest_counted["enumerations"])
    extra_calls = (full - least) * (WINDOW - KEPT + 1)
    return (
        f'- Its loop makes {thousands(largest_counted["queries"])} queries and '
        f'{thousands(largest_counted["enumerations"])} enumerations: {thousands(full)} full-window passes, each '
        f'reading the names past the kept prefix (at most {WINDOW - KEPT}), where {thousands(least)} would do. '
        f'The other {thousands(full - least)} passes listed names whose deletion was still pending: '
        f'{thousands(failed)} deletions failed because another worker had just made them, and each such '
        'failure ends its chunk, leaving the chunk\'s other names to a later pass. That is the largest waste '
        f'left, about {thousands(extra_calls)} calls ({extra_calls / loop_calls * 100:.0f} % of the loop\'s), '
        'and it overlaps the deletions; a pass may not wait for workers, so it stays.')


COUNTED_HEADER = ["values", "wall s", "after the last deletion s", "queries", "enumerations", "deletions",
                  "failed deletions", "calls / floor", "full-window passes", "endOfList passes",
                  "peak pool threads (size)", "peak queued deletion workers (capacity)", "peak working set MiB"]


def counted_rows(counted):
    return [[
        thousands(r["values"]), f'{float(r["wall_s"]):.2f}', f'{float(r["tail_s"]):.2f}', thousands(r["queries"]),
        thousands(r["enumerations"]), thousands(r["deletions"]), thousands(r["failed_deletions"]),
        f'{float(r["ratio_to_floor"]):.4f}', thousands(r["full_passes"]), thousands(r["end_of_list_passes"]),
        f'{r["peak_threads"]} ({r["pool_size"]})', f'{r["peak_queued"]} ({r["queue_capacity"]})',
        f'{mib(r["peak_rss_kb"]):.1f}',
    ] for r in counted]


def counted_section(counted):
    return [
        "### The same trimming, counted call by call under Wine",
        "",
        "`trim_bench.exe` runs the same `ClearValues` on the Wine registry with the registry calls counted, once "
        "per size. *After the last deletion* is the time the run goes on once the last value is gone: the "
        "shrinking passes.",
        "",
        table(COUNTED_HEADER, counted_rows(counted)),
        "",
    ]


def every_run_section(wine_runs):
    rows = [[thousands(r["size"]), r["run"], r["tool"], f'{float(r["wall_s"]):.2f}',
             f'{mib(r["peak_rss_kb"]):.1f}', r["status"], r["remaining"]] for r in wine_runs]
    return [
        "### Every run",
        "",
        table(["values", "run", "program", "wall s", "peak MiB", "status", "values left"], rows),
        "",
    ]


def report_lines(results, targets):
    """docs/performance.md, a line at a time."""
    return [
        "# Performance",
        "",
        *measured_lines(results.machine),
        *noise_lines(results.wine_runs),
        "![Wall time against key size under Wine](performance.png)",
        "",
        "## Targets",
        "",
        table(TARGETS_HEADER, targets),
        "",
        *call_note_lines(results.host),
        "What a run prints and which values remain are covered by the unit and end-to-end tests "
        "(`tests/unit/trim_test.cpp`, `tests/e2e/`), which `./tools/test` runs.",
        "",
        *host_section(results),
        *wine_section(results),
        *startup_section(results.startup, results.machine, results.policy_reads),
        *counted_section(results.counted),
        *every_run_section(results.wine_runs),
        *windows_runs_section(),
    ]


def print_tables(results, targets):
    """The report's tables, for whoever runs tools/bench."""
    print("Host, fake registry, no latency")
    print(table(HOST_HEADER, host_rows(results.host_plain)))
    print(f"\nHost, fake registry, {results.latency} us per call")
    print(table(HOST_HEADER, host_rows(results.host_latency)))
    print("\nWine, hivetrim.exe against the reference and the regedit script")
    print(table(WINE_HEADER, wine_rows(results.wine)))
    print("\nWine, counted")
    print(table(COUNTED_HEADER, counted_rows(results.counted)))
    print()
    print("\n".join(startup_section(results.startup, results.machine, results.policy_reads)))
    print("Targets")
    print(table(TARGETS_HEADER, targets))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--windows-section":
        replace_windows_section(sys.argv[2])
        return
    results_dir, report_path, plot_path = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    results = read_results(results_dir)
    write_plot(plot_path, results.wine)
    targets = target_rows(results)
    report_path.write_text("\n".join(report_lines(results, targets)))
    print_tables(results, targets)


if __name__ == "__main__":
    main()
