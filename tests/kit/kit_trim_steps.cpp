// The steps of the trim on Windows' registry: its listing order, a plain
// trim, a trim beside a writer, the message for a missing key, and measured
// trims.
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

std::string measuredTrimStep(Kit& kit) {
  const std::vector<std::size_t> counts = {20'000, 100'000};
  const std::wstring folder = kit.sandbox("measured-trim");
  std::string report = kit.wine ? "under Wine: " : "";
  for (std::size_t count : counts) {
    seedKey(count);
    ProcessResult hivetrim;
    const double hivetrimSeconds = secondsOf([&] { hivetrim = runHivetrim(folder + L"\\hivetrim.exe"); });
    require(hivetrim.status == 0, "hivetrim exited with " + std::to_string(hivetrim.status));
    requireKeptPrefix(count, "hivetrim's trim of " + std::to_string(count));
    require(e2e::notifications::count() == kKept, "hivetrim left " + std::to_string(e2e::notifications::count()));
    seedKey(count);
    ProcessResult reference;
    const double referenceSeconds = secondsOf([&] { reference = runProcess({kit.tool("reference_trim.exe")}); });
    require(reference.status == 0, "reference_trim exited with " + std::to_string(reference.status));
    require(e2e::notifications::count() == kKept, "reference_trim left " + std::to_string(e2e::notifications::count()));
    char line[200];
    std::snprintf(line, sizeof line, "%zu values: hivetrim %.2f s, reference %.2f s, ratio %.2f", count,
                  hivetrimSeconds, referenceSeconds, referenceSeconds > 0 ? hivetrimSeconds / referenceSeconds : 0.0);
    report += std::string(count == counts.front() ? "" : "; ") + line;
    std::printf("  %s\n", line);
  }
  return report;
}

}  // namespace kit
