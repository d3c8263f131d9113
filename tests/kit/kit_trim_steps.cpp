// The steps of the trim on Windows' registry: its listing order, a trim
// beside a writer, the message for a missing key, and measured trims.
#include <chrono>
#include <cstdio>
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

// A trim while another program keeps adding values keeps exactly the first
// 500.
std::string trimUnderWriterStep(Kit& kit) {
  constexpr std::size_t kSeeded = 3000;
  const std::wstring folder = kit.sandbox("trim-under-writer");
  seedKey(kSeeded);
  ProcessOptions writerOptions;
  writerOptions.timeoutMilliseconds = 120'000;
  Process writer({kit.tool("regtool.exe"), L"add", L"1048576", L"200", L"0"}, writerOptions,
                 nextOutputFile(L"regtool-add"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ProcessResult run = runHivetrim(folder + L"\\hivetrim.exe");
  writer.kill();
  require(run.status == 0, "hivetrim exited with " + std::to_string(run.status) + ": " + run.output);
  requireKeptPrefix(kSeeded, "after a trim beside a writer");
  return "the first 500 seeded values kept, in their places, with a writer adding 200 values a second";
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
