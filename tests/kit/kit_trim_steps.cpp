// The steps of the trim on Windows' registry: its listing order, a plain
// trim, a trim beside a writer, the message for a missing key, and measured
// trims.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <set>
#include <thread>

#include "kit_steps.h"

namespace kit {
namespace {

double secondsOf(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string registryText(const wchar_t* key, const wchar_t* name) {
  wchar_t value[512];
  DWORD size = sizeof value;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return "";
  return fromWide(value);
}

// The machine as the row of the table names it: the Windows edition and
// release, its build, the processor and its logical processors.
struct Machine {
  std::string windows;
  std::string build;
  std::string processor;
  unsigned cores = 0;
};

Machine thisMachine() {
  const wchar_t* version = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  Machine machine;
  machine.windows = registryText(version, L"ProductName");
  std::string release = registryText(version, L"DisplayVersion");
  if (release.empty()) release = registryText(version, L"ReleaseId");
  if (release.empty()) release = registryText(version, L"CSDVersion");
  if (!release.empty()) machine.windows += " " + release;
  machine.build = registryText(version, L"CurrentBuildNumber");
  DWORD revision = 0;
  DWORD size = sizeof revision;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, version, L"UBR", RRF_RT_REG_DWORD, nullptr, &revision, &size) == ERROR_SUCCESS) {
    machine.build += "." + std::to_string(revision);
  }
  machine.processor = registryText(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"ProcessorNameString");
  while (!machine.processor.empty() && machine.processor.back() == ' ') machine.processor.pop_back();
  machine.processor.erase(0, machine.processor.find_first_not_of(' '));
  machine.cores = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return machine;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A cell of a Markdown table: no bar, no line break.
std::string cell(std::string text) {
  for (char& c : text) {
    if (c == '|' || c == '\r' || c == '\n') c = ' ';
  }
  return text.empty() ? "?" : text;
}

}  // namespace

// A trim of a seeded key, no other program writing: what is left is the
// first 500 names as the registry listed them before the trim, in their
// places. A kept value that is missing is named.
std::string trimStep(Kit& kit) {
  constexpr std::size_t kSeeded = 3000;
  const std::wstring folder = kit.sandbox("trim");
  seedKey(kSeeded);
  const std::vector<std::wstring> listed = e2e::notifications::names();
  require(listed.size() == kSeeded, "the seeded key lists " + std::to_string(listed.size()) + " values");
  const ProcessResult run = runHivetrim(folder + L"\\hivetrim.exe");
  require(run.status == 0, "hivetrim exited with " + std::to_string(run.status) + ": " + run.output);
  const std::vector<std::wstring> left = e2e::notifications::names();
  const std::set<std::wstring> present(left.begin(), left.end());
  std::string missing;
  for (std::size_t i = 0; i < kKept; ++i) {
    if (present.count(listed[i]) == 0) missing += (missing.empty() ? "" : ", ") + fromWide(listed[i]);
  }
  require(missing.empty(), "the trim deleted kept values: " + missing + " (" + std::to_string(left.size()) +
                               " values left, the first 500 listed before the trim expected)");
  require(left.size() == kKept, std::to_string(left.size()) + " values left, expected " + std::to_string(kKept));
  for (std::size_t i = 0; i < kKept; ++i) {
    require(left[i] == listed[i],
            "position " + std::to_string(i) + " lists " + fromWide(left[i]) + ", expected " + fromWide(listed[i]));
  }
  return "the first 500 of the 3000 values listed before the trim are left, in their places";
}

// A trim while this runner keeps adding values whose names sort before the
// seeded ones: on Windows, which lists values in the order they were added,
// the kept prefix is the first 500 added, and every value added during the
// trim comes after it (a trim that went by name order would keep the
// writer's). The step counts the values added between the trim's start and
// its end: none, and it shows nothing.
std::string trimUnderWriterStep(Kit& kit) {
  if (kit.wine) {
    skip(
        "Wine lists values sorted by name, Windows in insertion order, which the kept prefix under a writer "
        "needs; the trim step runs here");
  }
  constexpr std::size_t kSeeded = 3000;
  const std::wstring folder = kit.sandbox("trim-under-writer");
  seedKey(kSeeded);
  const auto writerName = [](std::size_t number) {
    wchar_t name[40];
    swprintf(name, 40, L"!added-during-trim-%06zu", number);
    return std::wstring(name);
  };
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> added{0};
  std::string writerFailure;
  std::thread writer([&] {
    try {
      while (!stop) {
        e2e::notifications::addValue(writerName(added));
        ++added;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    } catch (const std::exception& error) {
      writerFailure = error.what();
    }
  });
  for (int i = 0; i < 1000 && added == 0 && writerFailure.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::size_t atStart = added;
  const ProcessResult run = runHivetrim(folder + L"\\hivetrim.exe");
  const std::size_t atEnd = added;
  stop = true;
  writer.join();
  require(writerFailure.empty(), "the writer failed: " + writerFailure);
  require(run.status == 0, "hivetrim exited with " + std::to_string(run.status) + ": " + run.output);
  require(atEnd > atStart, "the writer added no value between the trim's start and its end: the step showed nothing");
  const std::vector<std::wstring> left = e2e::notifications::names();
  const std::vector<std::wstring> kept = support::numberedNames<wchar_t>(kKept);
  require(left.size() >= kKept,
          std::to_string(left.size()) + " values left, expected at least " + std::to_string(kKept));
  for (std::size_t i = 0; i < kKept; ++i) {
    require(left[i] == kept[i], "position " + std::to_string(i) + " lists " + fromWide(left[i]) + ", expected " +
                                    fromWide(kept[i]) + ", the " + std::to_string(i + 1) + ". value added");
  }
  std::size_t writersLeft = 0;
  for (std::size_t i = kKept; i < left.size(); ++i) {
    require(left[i].rfind(L"!added-during-trim-", 0) == 0,
            "the seeded value " + fromWide(left[i]) + " is left past the kept 500");
    ++writersLeft;
  }
  return "the first 500 values added are kept, in their places, while the writer added " +
         std::to_string(atEnd - atStart) + " values during the trim (" + std::to_string(atStart) + " before it; " +
         std::to_string(writersLeft) + " of the writer's left after it)";
}

// Windows lists values in the order they were added.
std::string listingOrderStep(Kit& kit) {
  if (kit.wine) skip("Wine lists values sorted by name, Windows in insertion order");
  const std::wstring folder = kit.sandbox("listing-order");
  seedKey(kKept + 100);
  const std::vector<std::wstring> late = {L"!added-late-1", L"0-added-late-2", L"AAAA-added-late-3"};
  for (const std::wstring& name : late) e2e::notifications::addValue(name);
  const std::vector<std::wstring> names = e2e::notifications::names();
  require(names.size() == kKept + 100 + late.size(), "the key holds " + std::to_string(names.size()) + " values");
  for (std::size_t i = 0; i < late.size(); ++i) {
    require(names[kKept + 100 + i] == late[i], "a value added after seeding is listed at another place than last");
  }
  const ProcessResult run = runHivetrim(folder + L"\\hivetrim.exe");
  require(run.status == 0, "hivetrim exited with " + std::to_string(run.status));
  requireKeptPrefix(kKept + 100, "after the trim");
  require(e2e::notifications::count() == kKept, "the trim left " + std::to_string(e2e::notifications::count()));
  return "values added after seeding come after them; the trim kept the first 500 added";
}

std::string missingKeyMessageStep(Kit& kit) {
  const std::wstring folder = kit.sandbox("missing-key");
  e2e::notifications::remove();
  const ProcessResult run = runHivetrim(folder + L"\\hivetrim.exe");
  require(run.status == 1, "hivetrim exited with " + std::to_string(run.status) + " on a missing key, expected 1");
  const std::string expected = "Notifications key can't be opened: " + e2e::systemMessage(ERROR_FILE_NOT_FOUND);
  const std::string log = readBytes(folder + L"\\hivetrim.log");
  require(log.find("msg=\"" + expected + "\"") != std::string::npos,
          "the log does not hold the record \"" + expected + "\" (the text from FormatMessageW): " + log);
  require(run.output.find(expected) != std::string::npos, "standard error does not hold \"" + expected + "\"");
  return "\"" + expected + "\"";
}

// hivetrim and the one-thread reference trimmer, each on a key freshly
// seeded, in pairs that take turns at going first, at 500, 20,000 and
// 100,000 values; the medians of the pairs, and the machine, as one row of
// docs/performance.md's table of Windows runs (tools/lib/bench_report.py
// reads it from bench/windows_runs.txt). Under Wine, whose times say nothing
// of Windows', 100,000 values get one pair.
std::string measuredTrimStep(Kit& kit) {
  constexpr int kPairs = 5;
  const std::vector<std::size_t> counts = {500, 20'000, 100'000};
  const std::wstring folder = kit.sandbox("measured-trim");
  const Machine machine = thisMachine();
  std::string report = kit.wine ? "under Wine (times of Wine's): " : "";
  std::string sizes;
  for (std::size_t count : counts) {
    const int pairs = kit.wine && count == 100'000 ? 1 : kPairs;
    std::vector<double> hivetrimTimes;
    std::vector<double> referenceTimes;
    std::vector<double> ratios;
    for (int pair = 0; pair < pairs; ++pair) {
      double hivetrimSeconds = 0;
      double referenceSeconds = 0;
      for (int turn = 0; turn < 2; ++turn) {
        seedKey(count);
        if ((turn == 0) == (pair % 2 == 0)) {
          ProcessResult hivetrim;
          hivetrimSeconds = secondsOf([&] { hivetrim = runHivetrim(folder + L"\\hivetrim.exe"); });
          require(hivetrim.status == 0, "hivetrim exited with " + std::to_string(hivetrim.status));
          requireKeptPrefix(count, "hivetrim's trim of " + std::to_string(count));
          require(e2e::notifications::count() == kKept, "hivetrim left " + std::to_string(e2e::notifications::count()));
        } else {
          ProcessResult reference;
          referenceSeconds = secondsOf([&] { reference = runProcess({kit.tool("reference_trim.exe")}); });
          require(reference.status == 0, "reference_trim exited with " + std::to_string(reference.status));
          require(e2e::notifications::count() == kKept,
                  "reference_trim left " + std::to_string(e2e::notifications::count()));
        }
      }
      hivetrimTimes.push_back(hivetrimSeconds);
      referenceTimes.push_back(referenceSeconds);
      ratios.push_back(referenceSeconds > 0 ? hivetrimSeconds / referenceSeconds : 0.0);
    }
    char line[200];
    std::snprintf(line, sizeof line, "%zu values, %s: hivetrim %.2f s, reference %.2f s, ratio %.2f", count,
                  pairs == 1 ? "one pair" : ("median of " + std::to_string(pairs) + " pairs").c_str(),
                  median(hivetrimTimes), median(referenceTimes), median(ratios));
    report += std::string(count == counts.front() ? "" : "; ") + line;
    std::printf("  %s\n", line);
    char entry[80];
    std::snprintf(entry, sizeof entry, "%.2f (%.2f s / %.2f s)", median(ratios), median(hivetrimTimes),
                  median(referenceTimes));
    sizes += " " + std::string(entry) + " |";
  }
  SYSTEMTIME today;
  GetSystemTime(&today);
  char date[16];
  std::snprintf(date, sizeof date, "%04u-%02u-%02u", today.wYear, today.wMonth, today.wDay);
  const std::string row = "| " + cell(machine.windows) + " | " + cell(machine.build) + " | " + cell(machine.processor) +
                          " | " + std::to_string(machine.cores) + " |" + sizes + " " +
                          cell(kit.manifest.at("version")) + " | " + date + " |";
  return report + "; the row for docs/performance.md: " + row;
}

}  // namespace kit
