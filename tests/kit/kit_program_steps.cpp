// The kit's test executables, each a step: GoogleTest's XML in out\, the
// zone tests under each zone they need, the console tests in a console of
// their own.
#include <algorithm>

#include "kit_steps.h"

namespace kit {
namespace {

// One GoogleTest executable, with its XML in out\.
std::string runTestExecutable(Kit& kit, const std::string& name, const std::string& xmlName,
                              const ProcessOptions& options) {
  const std::wstring xml = kit.out + L"\\" + wide(xmlName) + L".xml";
  const ProcessResult result = runProcess({kit.file("tests\\" + name + ".exe"), L"--gtest_output=xml:" + xml}, options);
  require(!result.timedOut, name + " ran out of time and was killed (output: " + fromWide(result.outputFile) + ")");
  require(result.status == 0, name + " exited with status " + std::to_string(result.status) +
                                  " (output: " + fromWide(result.outputFile) + ", results: " + fromWide(xml) + ")");
  require(fileExists(xml), name + " wrote no " + fromWide(xml));
  return "results in out\\" + xmlName + ".xml";
}

struct Zone {
  const char* tz;       // what the tests read from TZ
  const char* windows;  // the zone that tzutil sets
};
constexpr Zone kZones[] = {{"Europe/Berlin", "W. Europe Standard Time"}, {"Asia/Tokyo", "Tokyo Standard Time"}};

std::string zoneSuffix(const char* tz) {
  std::string suffix = tz;
  std::replace(suffix.begin(), suffix.end(), '/', '_');
  return suffix;
}

std::string currentWindowsZone() {
  const ProcessResult result = runProcess({L"tzutil", L"/g"});
  require(result.status == 0, "tzutil /g failed with status " + std::to_string(result.status));
  std::string zone = lines(result.output).empty() ? "" : lines(result.output).front();
  while (!zone.empty() && zone.back() == ' ') zone.pop_back();
  require(!zone.empty(), "tzutil /g named no zone");
  return zone;
}

std::string runZoneTest(Kit& kit, const std::string& name, const Zone& zone) {
  const std::string xmlName = name + "." + zoneSuffix(zone.tz);
  if (kit.wine) {
    // Wine's zone is the TZ of the Unix process that started Wine.
    const std::string started = fromWide(environmentVariable(L"TZ"));
    if (started != zone.tz) {
      skip(
          "under Wine a program's zone is the TZ that Wine started with, which cmd cannot change; this run's zone "
          "is \"" +
          started + "\" (./tools/test runs the test in every zone)");
    }
    return runTestExecutable(kit, name, xmlName, {});
  }
  const std::string original = currentWindowsZone();
  kit.note("zone", original);
  const ProcessResult set = runProcess({L"tzutil", L"/s", wide(zone.windows)});
  require(set.status == 0, std::string("tzutil /s \"") + zone.windows + "\" failed");
  SetEnvironmentVariableW(L"TZ", wide(zone.tz).c_str());
  std::string detail;
  try {
    detail = runTestExecutable(kit, name, xmlName, {});
  } catch (...) {
    SetEnvironmentVariableW(L"TZ", nullptr);
    throw;
  }
  SetEnvironmentVariableW(L"TZ", nullptr);
  return detail + " under " + zone.windows;
}

bool hasConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

std::string runConsoleTest(Kit& kit, const std::string& name) {
  ProcessOptions options;
  if (kit.wine) {
    // start gives no console in headless Wine; a console that the whole run
    // was started on (script(1) around wine) the test can share.
    if (!hasConsole()) {
      skip(
          "Wine gives no console of its own to a program it starts without a terminal (start has none in "
          "headless Wine); run the kit on a terminal to include this test");
    }
    options.inheritConsole = true;
  } else {
    options.newConsole = true;
  }
  return runTestExecutable(kit, name, name, options);
}

}  // namespace

std::vector<Step> programSteps(const Manifest& manifest) {
  std::vector<Step> all;
  for (const auto& test : manifest.tests) {
    const std::string& name = test.first;
    const std::string& kind = test.second;
    if (kind == "zone") {
      for (const Zone& zone : kZones) {
        all.push_back(
            {name + "." + zoneSuffix(zone.tz), [test, &zone](Kit& k) { return runZoneTest(k, test.first, zone); }});
      }
    } else if (kind == "console") {
      all.push_back({name, [test](Kit& k) { return runConsoleTest(k, test.first); }});
    } else {
      all.push_back({name, [test](Kit& k) { return runTestExecutable(k, test.first, test.first, {}); }});
    }
  }
  return all;
}

}  // namespace kit
