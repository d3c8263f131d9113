// kit-runner.exe: the Windows test kit's runner, which run-tests.cmd starts
// from the kit's folder. It runs every test executable of the kit and then
// the checks that only a real Windows machine can settle, one step at a time,
// restoring the Notifications key after each, with hivetrim's policy key
// kept away from them and put back after the last, and writes
// out\summary.txt and out\kit.xml. Under Wine the steps that Wine cannot do are skipped, each
// with the reason.
//   kit-runner [--steps NAME,NAME...]   only the steps named (and a prefix
//                                       "NAME*" for every step it begins)
// Status: 0 when no step failed, 1 when one did, 2 when it refused to run,
// 3 when a key could not be restored.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit_keeper.h"
#include "kit_steps.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

constexpr int kStatusFailed = 1;
constexpr int kStatusRefused = 2;
constexpr int kStatusNotRestored = 3;

// The marker's note of a key kept away from the steps (its name), which its
// export puts back.
constexpr const char* kKeptKey = "key";

bool elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  OwnedHandle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

// ---------------------------------------------------------------------------
// The run: its folders, its marker of changes, and the steps' results.

enum class Outcome { passed, failed, skipped };

struct StepRecord {
  std::string name;
  Outcome outcome = Outcome::passed;
  std::string detail;
  double seconds = 0;
};

std::vector<Step> steps(const Kit& kit) {
  std::vector<Step> all = programSteps(kit.manifest);
  all.push_back({"task-definition", taskDefinitionStep});
  all.push_back({"task-run-log", taskRunStep});
  all.push_back({"msi-task", msiTaskStep});
  all.push_back({"event-log", eventLogStep});
  all.push_back({"msi-lifecycle", msiLifecycleStep});
  all.push_back({"msi-failed-upgrade", msiFailedUpgradeStep});
  all.push_back({"lock-across-spellings", lockAcrossSpellingsStep});
  all.push_back({"lock-across-sessions", lockAcrossSessionsStep});
  all.push_back({"lock-standard-user", standardUserStep});
  all.push_back({"directory-at-log-path", directoryAtLogStep});
  all.push_back({"log-held-open", logHeldOpenStep});
  all.push_back({"log-reader-without-delete-sharing", logReaderStep});
  all.push_back({"concurrent-count-only-runs", concurrentRunsStep});
  all.push_back({"listing-order", listingOrderStep});
  all.push_back({"trim", trimStep});
  all.push_back({"trim-under-writer", trimUnderWriterStep});
  all.push_back({"missing-key-message", missingKeyMessageStep});
  all.push_back({"signatures", signaturesStep});
  all.push_back({"settings-from-policy", settingsFromPolicyStep});
  all.push_back({"settings-from-policy-event", settingsFromPolicyEventStep});
  all.push_back({"measured-trim", measuredTrimStep});
  return all;
}

// ---------------------------------------------------------------------------
// Results.

std::string xmlEscaped(const std::string& text) {
  std::string result;
  for (char c : text) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '"':
        result += "&quot;";
        break;
      default:
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') result.push_back(c);
    }
  }
  return result;
}

void writeResults(const Kit& kit, const std::vector<StepRecord>& records, const std::vector<std::string>& notes) {
  int passed = 0;
  int failed = 0;
  int skipped = 0;
  double total = 0;
  std::string summary;
  for (const std::string& note : notes) summary += note + "\r\n";
  std::string cases;
  for (const StepRecord& record : records) {
    total += record.seconds;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", record.seconds);
    const char* label = "PASS";
    std::string inner;
    if (record.outcome == Outcome::passed) {
      ++passed;
      inner = "<system-out>" + xmlEscaped(record.detail) + "</system-out>";
    } else if (record.outcome == Outcome::failed) {
      ++failed;
      label = "FAIL";
      inner = "<failure message=\"" + xmlEscaped(record.detail) + "\"/>";
    } else {
      ++skipped;
      label = "SKIP";
      inner = "<skipped message=\"" + xmlEscaped(record.detail) + "\"/>";
    }
    summary += std::string(label) + " " + record.name + " (" + seconds + " s): " + record.detail + "\r\n";
    cases += "    <testcase classname=\"kit\" name=\"" + xmlEscaped(record.name) + "\" time=\"" + seconds + "\">" +
             inner + "</testcase>\n";
  }
  summary += std::to_string(passed) + " passed, " + std::to_string(failed) + " failed, " + std::to_string(skipped) +
             " skipped\r\n";
  char totalText[32];
  std::snprintf(totalText, sizeof totalText, "%.1f", total);
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n  <testsuite name=\"hivetrim-kit\" "
      "tests=\"" +
      std::to_string(records.size()) + "\" failures=\"" + std::to_string(failed) + "\" skipped=\"" +
      std::to_string(skipped) + "\" errors=\"0\" time=\"" + totalText + "\">\n" + cases +
      "  </testsuite>\n</testsuites>\n";
  writeText(kit.out + L"\\summary.txt", summary);
  writeText(kit.out + L"\\kit.xml", xml);
}

bool selected(const std::string& name, const std::vector<std::string>& only) {
  if (only.empty()) return true;
  return std::any_of(only.begin(), only.end(), [&](const std::string& wanted) {
    return wanted == name ||
           (!wanted.empty() && wanted.back() == '*' && name.rfind(wanted.substr(0, wanted.size() - 1), 0) == 0);
  });
}

int refuse(const std::string& why) {
  std::fprintf(stderr, "run-tests: refused: %s\n", why.c_str());
  return kStatusRefused;
}

// The folder of this program.
std::wstring kitFolder() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path, length);
  return folder.substr(0, folder.find_last_of(L'\\'));
}

// Why a key could not be put back, and how to put it back by hand.
std::string notRestored(const KeyKeeper& key, const std::string& what, const std::string& when,
                        const std::string& why) {
  return what + " could not be put back " + when + ": " + why + ". " + key.byHand();
}

// Keys could not be put back (`failures`, each from notRestored): their
// exports and the marker stay, and the run ends with status 3, saying why
// and what to do.
int keysNotRestored(const Kit& kit, const std::vector<std::string>& failures, const std::vector<StepRecord>& records,
                    std::vector<std::string> notes) {
  for (const std::string& failure : failures) {
    notes.push_back(failure);
    std::fprintf(stderr, "run-tests: %s\n", failure.c_str());
  }
  writeResults(kit, records, notes);
  return kStatusNotRestored;
}

int run(const std::vector<std::string>& only) {
  Kit kit;
  kit.root = kitFolder();
  kit.wine = e2e::runningUnderWine();

  // Consent first: nothing is touched without it.
  if (environmentVariable(L"HIVETRIM_KIT_THROWAWAY") != L"1") {
    return refuse(
        "set HIVETRIM_KIT_THROWAWAY=1 to confirm that this is a throwaway machine: the kit deletes and "
        "rewrites the Notifications key and installs and removes hivetrim");
  }
  // Wine runs every program with one administrator's token.
  if (!kit.wine && !elevated()) {
    return refuse(
        "run the kit from an elevated command prompt (Run as administrator): it writes HKLM, installs "
        "MSIs and registers tasks");
  }
  kit.manifest = readManifest(kit.file("kit.txt"));
  const std::vector<Step> all = steps(kit);
  for (const std::string& wanted : only) {
    if (!std::any_of(all.begin(), all.end(), [&](const Step& step) { return selected(step.name, {wanted}); })) {
      return refuse("the kit has no step " + wanted);
    }
  }

  // Every child's output goes to out\logs, which is set before the first
  // child starts: the kit writes only into out\ and state\ of its own
  // folder, whatever folder it was started from.
  kit.out = kit.root + L"\\out";
  kit.work = kit.out + L"\\work";
  support::removeTree(fs::path(kit.out));
  fs::create_directories(fs::path(kit.out + L"\\logs"));
  fs::create_directories(fs::path(kit.work));
  setLogFolder(kit.out + L"\\logs");
  // The test programs make their folders in %TEMP%: in out\ too, so that a
  // run cut off leaves none of them elsewhere.
  const std::wstring temp = kit.work + L"\\temp";
  fs::create_directories(fs::path(temp));
  SetEnvironmentVariableW(L"TEMP", temp.c_str());
  SetEnvironmentVariableW(L"TMP", temp.c_str());

  const std::wstring state = kit.root + L"\\state";
  fs::create_directories(fs::path(state));
  ChangeMarker marker(state + L"\\changes.txt");
  kit.marker = &marker;
  KeyKeeper key(KeyKeeper::notifications(), state + L"\\notifications.reg");
  const std::string keyWhat = "the Notifications key";
  // The administrator's settings for every run of hivetrim on the machine,
  // which the steps expect none of.
  KeyKeeper policy(KeyKeeper::policy(), state + L"\\policy.reg");
  const std::string policyWhat = "the policy key " + fromWide(policy.key().name());

  // Undo what a run that was cut off (or could not put a key back) left,
  // before anything else. A key's export goes only once the key is put back
  // from it and checked.
  std::vector<std::string> notes;
  std::vector<StepRecord> records;
  const std::vector<Change> leftOver = marker.leftOver();
  const bool keySaved = key.saved();
  const bool policySaved = policy.saved();
  if (!leftOver.empty() || keySaved || policySaved) {
    std::printf("run-tests: undoing the changes of a run that was cut off\n");
    for (std::size_t i = leftOver.size(); i-- > 0;) {
      // A kept key is put back from its export below (a run cut off before
      // its export was kept had not changed it).
      if (leftOver[i].kind == kKeptKey) continue;
      undo(leftOver[i], kit, "undoing");
      notes.push_back("undone from a run that was cut off: " + leftOver[i].kind + " " + leftOver[i].what);
    }
    // Each key that can be put back is, whether or not the other can.
    struct Saved {
      bool saved;
      const KeyKeeper* keeper;
      const std::string* what;
    };
    std::vector<std::string> failures;
    for (const Saved& saved : {Saved{keySaved, &key, &keyWhat}, Saved{policySaved, &policy, &policyWhat}}) {
      if (!saved.saved) continue;
      std::printf("  undoing: %s, put back from its export\n", saved.what->c_str());
      const std::string why = saved.keeper->restore();
      if (!why.empty()) {
        failures.push_back(notRestored(*saved.keeper, *saved.what, "from the export of a run that was cut off", why));
        continue;
      }
      notes.push_back("undone from a run that was cut off: " + *saved.what + ", put back from its export and checked");
      saved.keeper->forget();
    }
    if (!failures.empty()) return keysNotRestored(kit, failures, records, notes);
    marker.remove();
  }

  // The lifecycle steps would upgrade or remove what is there.
  const std::vector<std::string> products = installedProducts();
  if (!products.empty()) return refuse("hivetrim is installed: " + products.front());
  if (taskMarkKeyExists()) return refuse("HKLM\\SOFTWARE\\hivetrim exists (hivetrim's task was installed)");
  if (taskExists(L"hivetrim", kit.wine)) return refuse("a task named hivetrim exists");

  SetEnvironmentVariableW(L"HIVETRIM_E2E_EXE", kit.exe().c_str());

  key.save();
  std::printf("run-tests: the Notifications key (%zu values) exported to %s and checked\n", key.count(),
              fromWide(key.exportFile()).c_str());
  // Noted before it is exported: the next run of a run cut off from here on
  // puts it back from its export, once that is kept.
  kit.note(kKeptKey, fromWide(policy.key().name()));
  policy.save();
  if (const std::string left = policy.removeKey(); !left.empty()) {
    throw std::runtime_error(policyWhat + " could not be deleted for the steps: " + left + ". " + policy.byHand());
  }
  if (policy.existed()) {
    std::printf("run-tests: %s (%zu values) exported to %s and checked, and deleted until the last step\n",
                policyWhat.c_str(), policy.count(), fromWide(policy.exportFile()).c_str());
  }
  if (kit.wine) notes.emplace_back("under Wine: the steps that Wine cannot do are skipped, each with its reason");

  int status = 0;
  for (const Step& step : all) {
    if (!selected(step.name, only)) continue;
    std::printf("run-tests: %s\n", step.name.c_str());
    std::fflush(stdout);
    StepRecord record;
    record.name = step.name;
    const std::size_t changesBefore = marker.size();
    const auto start = std::chrono::steady_clock::now();
    try {
      record.detail = step.run(kit);
    } catch (const StepSkipped& skipped) {
      record.outcome = Outcome::skipped;
      record.detail = skipped.what();
    } catch (const std::exception& error) {
      record.outcome = Outcome::failed;
      record.detail = error.what();
    }
    undoFrom(marker, changesBefore, kit);
    record.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::string restored = key.restore();
    // Whatever a step set in the policy key goes before the next step.
    if (const std::string left = policy.removeKey(); !left.empty()) {
      record.outcome = Outcome::failed;
      record.detail += (record.detail.empty() ? "" : "; ") + std::string("afterwards ") + left;
    }
    const char* label = record.outcome == Outcome::passed   ? "PASS"
                        : record.outcome == Outcome::failed ? "FAIL"
                                                            : "SKIP";
    std::printf("  %s: %s\n", label, record.detail.c_str());
    if (record.outcome == Outcome::failed) status = kStatusFailed;
    records.push_back(record);
    if (!restored.empty()) {
      std::vector<std::string> failures = {notRestored(key, keyWhat, "after " + step.name, restored)};
      // The administrator's key comes back all the same, if it can.
      if (const std::string why = policy.restore(); why.empty()) {
        policy.forget();
      } else {
        failures.push_back(notRestored(policy, policyWhat, "after " + step.name, why));
      }
      return keysNotRestored(kit, failures, records, notes);
    }
    writeResults(kit, records, notes);
  }
  // The Notifications key is put back and checked after the last step; the
  // policy key now.
  key.forget();
  if (const std::string why = policy.restore(); !why.empty()) {
    return keysNotRestored(kit, {notRestored(policy, policyWhat, "after the last step", why)}, records, notes);
  }
  policy.forget();
  marker.remove();
  writeResults(kit, records, notes);
  const std::string last = lines(readBytes(kit.out + L"\\summary.txt")).back();
  std::printf("run-tests: %s (out\\summary.txt, out\\kit.xml)\n", last.c_str());
  return status;
}

}  // namespace
}  // namespace kit

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::wstring argument = argv[i];
    if (argument == L"--steps" && i + 1 < argc) {
      std::string list = platform::fromWide(argv[++i]);
      for (std::size_t start = 0; start <= list.size();) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) only.push_back(list.substr(start, comma - start));
        start = comma + 1;
      }
    } else {
      std::fprintf(stderr, "usage: run-tests [--steps NAME,NAME...]\n");
      return kit::kStatusRefused;
    }
  }
  try {
    return kit::run(only);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "run-tests: %s\n", error.what());
    return kit::kStatusFailed;
  }
}
