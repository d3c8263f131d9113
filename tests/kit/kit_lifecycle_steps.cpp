// The steps of the installed product: the task definition, the task the MSI
// registers and its run, the event source, the MSI's install, upgrade,
// downgrade, failed upgrade and removal, and Windows' verdict on the
// signatures.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <thread>
#include <utility>

#include "kit_keeper.h"
#include "kit_policy.h"
#include "kit_steps.h"
#include "kit_task.h"

namespace kit {
namespace {

namespace fs = std::filesystem;

// A PowerShell string literal of `text`: single quotes, each quote in it
// doubled.
std::wstring powerShellLiteral(const std::wstring& text) {
  std::wstring literal = L"'";
  for (const wchar_t c : text) literal += c == L'\'' ? std::wstring(L"''") : std::wstring(1, c);
  return literal + L"'";
}

std::string fileVersion(const std::wstring& path) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return "";
  std::vector<char> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return "";
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr) return "";
  return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." + std::to_string(LOWORD(fixed->dwFileVersionLS));
}

// hivetrim at `version` installed once, with its task.
void requireInstalled(const Kit& kit, const std::string& version, const std::string& what) {
  const std::vector<std::string> products = installedProducts();
  require(products.size() == 1, what + ": " + std::to_string(products.size()) + " installed hivetrim products");
  require(products.front().find(" " + version + " ") != std::string::npos,
          what + ": the installed product is " + products.front() + ", expected version " + version);
  const std::string exeVersion = fileVersion(installedExe());
  require(exeVersion.rfind(version + ".", 0) == 0,
          what + ": the installed exe's file version is \"" + exeVersion + "\", expected " + version);
  require(taskExists(L"hivetrim", kit.wine), what + ": no task hivetrim is registered");
}

// What the removal may leave: the log's own files, nothing else.
void requireRemoved(const Kit& kit, const std::string& what) {
  const std::vector<std::string> products = installedProducts();
  require(products.empty(),
          what + ": an installed-programs entry is left: " + (products.empty() ? std::string() : products.front()));
  require(!taskMarkKeyExists(), what + ": HKLM\\SOFTWARE\\hivetrim is left");
  require(!taskExists(L"hivetrim", kit.wine), what + ": the task hivetrim is left");
  if (!fs::is_directory(fs::path(installedFolder()))) return;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(installedFolder()))) {
    const std::string name = entry.path().filename().string();
    const bool logFile = name.rfind("hivetrim", 0) == 0 && name.find(".log") != std::string::npos;
    require(logFile && !entry.is_directory(), what + ": " + fromWide(installedFolder()) + " still holds " + name);
  }
}

// Whether two paths name one file: the same volume and file index.
bool sameFile(const std::wstring& first, const std::wstring& second) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const std::wstring* paths[2] = {&first, &second};
  for (int i = 0; i < 2; ++i) {
    const OwnedHandle file(CreateFileW(paths[i]->c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid() || !GetFileInformationByHandle(file.get(), &info[i])) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
}

// Fails with every fault of a definition of hivetrim's task.
void requireWholeTask(const std::string& definition, const std::string& what, const std::wstring& outputFile) {
  const std::vector<std::string> faults = taskDefinitionFaults(definition);
  std::string listed;
  for (const std::string& fault : faults) listed += (listed.empty() ? "" : "; ") + fault;
  require(faults.empty(), what + " as Task Scheduler reads it back: " + listed +
                              " (schtasks /Query /XML: " + fromWide(outputFile) + ")");
}

}  // namespace

// The shipped definition registered and read back whole, under a name of
// the kit's own.
std::string taskDefinitionStep(Kit& kit) {
  const std::wstring name = L"hivetrim-kit-definition";
  kit.note("task", fromWide(name));
  const ProcessResult created =
      runProcess({L"schtasks", L"/Create", L"/TN", name, L"/XML", kit.file("hivetrim-task.xml"), L"/F"});
  require(created.status == 0,
          "schtasks /Create /XML failed with status " + std::to_string(created.status) + ": " + created.output);
  const ProcessResult queried = runProcess({L"schtasks", L"/Query", L"/TN", name, L"/XML"});
  const std::string definition = outputText(queried.output);
  if (kit.wine && definition.find("<Task") == std::string::npos) {
    const ProcessResult deleted = runProcess({L"schtasks", L"/Delete", L"/TN", name, L"/F"});
    require(deleted.status == 0, "schtasks /Delete failed with status " + std::to_string(deleted.status));
    skip("Wine's schtasks /Query /XML prints nothing and Wine keeps no triggers (registered and deleted: OK)");
  }
  require(queried.status == 0, "schtasks /Query /XML failed with status " + std::to_string(queried.status));
  requireWholeTask(definition, "the registered copy of hivetrim-task.xml", queried.outputFile);
  const ProcessResult deleted = runProcess({L"schtasks", L"/Delete", L"/TN", name, L"/F"});
  require(deleted.status == 0, "schtasks /Delete failed with status " + std::to_string(deleted.status));
  return "both triggers (PT2M after start, daily at 03:00), StartWhenAvailable, IgnoreNew, PT1H, the local system "
         "account with the highest privileges and the command read back";
}

std::string msiLifecycleStep(Kit& kit) {
  const std::string version = kit.manifest.at("version");
  const std::string next = kit.manifest.at("next-version");
  const std::wstring release = kit.file(kit.manifest.at("release-msi"));
  const std::wstring newer = kit.file(kit.manifest.at("next-msi"));
  noteProducts(kit);
  requireStatus(msiexec({L"/i", release}), {0}, "installing " + version);
  requireInstalled(kit, version, "after installing " + version);
  seedKey(kKept + 100);
  const ProcessResult run = runHivetrim(installedExe());
  require(run.status == 0, "the installed exe exited with " + std::to_string(run.status));
  require(e2e::notifications::count() == kKept,
          "the installed exe left " + std::to_string(e2e::notifications::count()) + " values");
  require(fileExists(installedFolder() + L"\\hivetrim.log"), "the installed exe wrote no hivetrim.log beside itself");
  requireStatus(msiexec({L"/i", newer}), {0}, "upgrading to " + next);
  requireInstalled(kit, next, "after upgrading to " + next);
  requireStatus(msiexec({L"/i", release}), {ERROR_INSTALL_FAILURE}, "the downgrade to " + version);
  requireInstalled(kit, next, "after the refused downgrade");
  requireStatus(msiexec({L"/x", wide(kit.manifest.at("next-product"))}), {0}, "removing " + next);
  requireRemoved(kit, "after removing " + next);
  return "install " + version + " (its exe trims), upgrade to " + next +
         " (one product, one task, the new exe), downgrade refused with 1603, removal leaves only the log's files";
}

std::string msiFailedUpgradeStep(Kit& kit) {
  const std::string version = kit.manifest.at("version");
  const std::wstring release = kit.file(kit.manifest.at("release-msi"));
  const std::wstring failing = kit.file(kit.manifest.at("failing-msi"));
  noteProducts(kit);
  requireStatus(msiexec({L"/i", release}), {0}, "installing " + version);
  requireInstalled(kit, version, "after installing " + version);
  // Windows gives 1603 for a failed custom action; Wine's msiexec 1627.
  if (kit.wine) {
    requireStatus(msiexec({L"/i", failing}), {ERROR_INSTALL_FAILURE, ERROR_FUNCTION_FAILED}, "the failing upgrade");
  } else {
    requireStatus(msiexec({L"/i", failing}), {ERROR_INSTALL_FAILURE}, "the failing upgrade");
  }
  if (kit.wine && installedProducts().empty()) {
    requireRemoved(kit, "after the failed upgrade");
    skip(
        "Wine commits the older product's removal inside a failed upgrade at once, where Windows rolls it back: "
        "here it left neither version, and no part of one");
  }
  requireInstalled(kit, version, "after the failed upgrade");
  require(fileExists(installedExe()), "the failed upgrade left no exe");
  requireStatus(msiexec({L"/x", release}), {0}, "removing " + version);
  requireRemoved(kit, "after removing " + version);
  return "the failed upgrade left " + version + " whole: one product, its exe and its task";
}

std::string taskRunStep(Kit& kit) {
  if (kit.wine) skip("Wine's schtasks /Run runs nothing (and Wine keeps no triggers)");
  const std::wstring release = kit.file(kit.manifest.at("release-msi"));
  noteProducts(kit);
  requireStatus(msiexec({L"/i", release}), {0}, "installing");
  const std::wstring log = installedFolder() + L"\\hivetrim.log";
  const std::size_t before = readBytes(log).size();
  const ProcessResult started = runProcess({L"schtasks", L"/Run", L"/TN", L"hivetrim"});
  require(started.status == 0, "schtasks /Run failed with status " + std::to_string(started.status));
  std::string records;
  for (int i = 0; i < 120 && records.find("Notifications key count: ") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string text = readBytes(log);
    records = text.size() > before ? text.substr(before) : "";
  }
  require(records.find("Notifications key count: ") != std::string::npos,
          "the task's run wrote no final count to " + fromWide(log) + " within a minute");
  requireStatus(msiexec({L"/x", release}), {0}, "removing");
  return "the task's run (local system account) wrote its records to the installed hivetrim.log";
}

// The task that the MSI registers, read back from Task Scheduler whole: both
// triggers, a missed run started when it can, one run at a time, the hour's
// limit, the local system account with the highest privileges, and its
// Command, which expanded as Task Scheduler expands it at run time names the
// exe where the MSI put it.
std::string msiTaskStep(Kit& kit) {
  if (kit.wine) skip("Wine's schtasks /Query /XML prints nothing (the MSI check reads Wine's task file instead)");
  const std::wstring release = kit.file(kit.manifest.at("release-msi"));
  noteProducts(kit);
  requireStatus(msiexec({L"/i", release}), {0}, "installing");
  const ProcessResult queried = runProcess({L"schtasks", L"/Query", L"/TN", L"hivetrim", L"/XML"});
  require(queried.status == 0,
          "schtasks /Query /TN hivetrim /XML failed with status " + std::to_string(queried.status));
  const std::string definition = outputText(queried.output);
  requireWholeTask(definition, "the MSI's task hivetrim", queried.outputFile);
  const std::string command = taskCommand(definition);
  wchar_t expanded[MAX_PATH];
  const DWORD length = ExpandEnvironmentStringsW(wide(command).c_str(), expanded, MAX_PATH);
  require(length > 0 && length <= MAX_PATH, "the task's command " + command + " does not expand");
  const std::wstring exe(expanded);
  require(fileExists(exe), "the task's command " + command + " names " + fromWide(exe) + ", which does not exist");
  require(sameFile(exe, installedExe()), "the task's command " + command + " names " + fromWide(exe) +
                                             ", not the installed " + fromWide(installedExe()));
  requireStatus(msiexec({L"/x", release}), {0}, "removing");
  return "the MSI's task read back whole: both triggers (PT2M after start, daily at 03:00), StartWhenAvailable, "
         "IgnoreNew, PT1H, the local system account with the highest privileges, and its command " +
         command + ", which names the installed exe " + fromWide(exe);
}

// The events of the source hivetrim, newest first, as wevtutil renders them
// from the exe's message table through the source that the MSI registered:
// those logged after the record `after`, or only the newest.
std::vector<RenderedEvent> hivetrimEvents(std::optional<std::uint64_t> after) {
  std::wstring query = L"/q:*[System[Provider[@Name='hivetrim']";
  if (after) query += L" and EventRecordID>" + std::to_wstring(*after);
  std::vector<std::wstring> line = {L"wevtutil", L"qe", L"Application", query + L"]]", L"/rd:true", L"/f:RenderedXml"};
  if (!after) line.emplace_back(L"/c:1");
  const ProcessResult shown = runProcess(line);
  require(shown.status == 0, "wevtutil qe failed with status " + std::to_string(shown.status));
  const std::optional<std::vector<RenderedEvent>> events = readRenderedEvents(outputText(shown.output));
  require(events.has_value(),
          "wevtutil shows an event of hivetrim without its ID, level, record or message "
          "(output: " +
              fromWide(shown.outputFile) + ")");
  return *events;
}

RenderedEvent newestEvent() {
  const std::vector<RenderedEvent> newest = hivetrimEvents(std::nullopt);
  require(!newest.empty(), "wevtutil shows no event of hivetrim (its output is in out\\logs)");
  return newest.front();
}

// The installed exe's events, as Event Viewer renders them: a trim's (1000,
// information) and a failure's (1100, error), each matched by its ID, its
// level's number and its rendered message, in any display language.
std::string eventLogStep(Kit& kit) {
  if (kit.wine) skip("Wine's wevtutil prints nothing");
  const std::wstring release = kit.file(kit.manifest.at("release-msi"));
  noteProducts(kit);
  requireStatus(msiexec({L"/i", release}), {0}, "installing");
  seedKey(kKept + 100);
  const ProcessResult run = runHivetrim(installedExe());
  require(run.status == 0, "the installed exe exited with " + std::to_string(run.status));
  const std::string trimmed = "hivetrim trimmed the Notifications key: " + std::to_string(kKept + 100) +
                              " values before cleaning, " + std::to_string(kKept) + " values now.";
  const RenderedEvent trim = newestEvent();
  require(trim.id == 1000 && trim.level == 4 && trim.message == trimmed,
          "after a trim the newest event is " + std::to_string(trim.id) + " of level " + std::to_string(trim.level) +
              " rendered as \"" + trim.message + "\", expected 1000 of level 4 (information) rendered as \"" + trimmed +
              "\"");
  e2e::notifications::remove();
  const ProcessResult failed = runHivetrim(installedExe());
  require(failed.status == 1, "the installed exe exited with " + std::to_string(failed.status) + " on a missing key");
  const std::string failure =
      "hivetrim ended with a failure: Notifications key can't be opened: " + e2e::systemMessage(ERROR_FILE_NOT_FOUND);
  const RenderedEvent fatal = newestEvent();
  require(fatal.id == 1100 && fatal.level == 2 && fatal.message == failure,
          "after a run on a missing key the newest event is " + std::to_string(fatal.id) + " of level " +
              std::to_string(fatal.level) + " rendered as \"" + fatal.message +
              "\", expected 1100 of level 2 (error) rendered as \"" + failure + "\"");
  requireStatus(msiexec({L"/x", release}), {0}, "removing");
  return "the installed exe's events: 1000 of level 4 rendered as \"" + trimmed + "\"; 1100 of level 2 rendered as \"" +
         failure + "\"";
}

std::string signaturesStep(Kit& kit) {
  if (kit.manifest.at("signed") != "1") skip("the kit was made from unsigned packages");
  if (kit.wine) skip("Wine's powershell is a stub (Get-AuthenticodeSignature cannot run)");
  const std::wstring certificate = kit.file("signing-certificate.cer");
  require(fileExists(certificate), "the signed kit holds no signing-certificate.cer");
  const std::string thumbprint = kit.manifest.at("signing-thumbprint");
  kit.note("certificate", thumbprint);
  for (const wchar_t* store : {L"Root", L"TrustedPublisher"}) {
    require(runProcess({L"certutil", L"-addstore", store, certificate}).status == 0, "certutil -addstore failed");
  }
  std::string verdicts;
  for (const std::string& file : {std::string("hivetrim.exe"), kit.manifest.at("release-msi")}) {
    const ProcessResult verdict =
        runProcess({L"powershell", L"-NoProfile", L"-Command",
                    L"(Get-AuthenticodeSignature -LiteralPath " + powerShellLiteral(kit.file(file)) + L").Status"});
    const std::vector<std::string> status = lines(verdict.output);
    require(!status.empty() && status.front() == "Valid",
            file + ": Get-AuthenticodeSignature says " + (status.empty() ? "nothing" : status.front()));
    verdicts += file + " Valid; ";
  }
  return verdicts;
}

// ---------------------------------------------------------------------------
// The settings from policy, as the installed exe reads them from the values
// that the installed template writes.

namespace {

constexpr std::size_t kPolicySeeded = 1500;
// The settings that the cases below set by name, each a value the template
// writes: the kept count and the switch between trimming and counting,
// whose effect on the key the cases predict, and the window and the chunk.
constexpr const char* kKeptCount = "count-values-to-skip-key";
constexpr const char* kWindow = "count-values-to-read";
constexpr const char* kChunk = "count-values-in-chunks";
constexpr const char* kCleanup = "cleanup";

bool sameKeyName(const std::wstring& first, const std::wstring& second) {
  return !RegistryNameLess()(first, second) && !RegistryNameLess()(second, first);
}

// A message as the log's plain layout quotes it.
std::string quotedInLog(const std::string& text) {
  std::string quoted;
  for (const char c : text) {
    if (c == '\\' || c == '"') quoted.push_back('\\');
    quoted.push_back(c);
  }
  return quoted;
}

// What the steps know of the installed product's settings: the template's
// values, the key they go under, and the exe's options.
struct PolicySetup {
  std::vector<TemplateValue> values;
  std::string key;  // below HKEY_LOCAL_MACHINE, as the template writes it
  std::map<std::string, UsageOption> options;

  const TemplateValue& value(const std::string& name) const {
    for (const TemplateValue& one : values) {
      if (one.name == name) return one;
    }
    fail("the installed template writes no value " + name);
  }
  // A setting as the run's record shows it: as the command line writes it.
  std::string shown(const std::string& name, const RegistryData& data) const {
    if (options.at(name).number) return data.data;
    return data.data == "0" ? "false" : data.data == "1" ? "true" : data.data;
  }
};

// The installed template's values, each an option of the installed exe's
// usage listing, and every option one of them, all under the key that the
// exe reads.
PolicySetup installedPolicySetup() {
  PolicySetup setup;
  const std::wstring admx = installedFolder() + L"\\policies\\hivetrim.admx";
  const std::string text = readBytes(admx);
  require(!text.empty(), "the MSI installed no " + fromWide(admx));
  try {
    setup.values = templateValues(text);
  } catch (const std::exception& error) {
    fail(fromWide(admx) + ": " + error.what());
  }
  const ProcessResult usage = runHivetrim(installedExe(), {L"-h"});
  setup.options = usageOptions(usage.output);
  require(usage.status == 0 && !setup.options.empty(),
          "the installed exe's -h exited with " + std::to_string(usage.status) + ": " + usage.output);
  for (const TemplateValue& value : setup.values) {
    require(sameKeyName(wide(value.key), e2e::policy::path()),
            "the template's policy " + value.policy + " writes under HKLM\\" + value.key + ", the exe reads HKLM\\" +
                fromWide(e2e::policy::path()));
    require(setup.options.count(value.name) == 1,
            "the template's policy " + value.policy + " writes " + value.name + ", which the exe has no option of");
    require(value.typed == setup.options.at(value.name).number,
            "the template's policy " + value.policy + " writes " + value.name + " as " +
                (value.typed ? "a number" : "a switch") + ", which the exe does not take as one");
    setup.key = value.key;
  }
  for (const auto& [name, ignored] : setup.options) (void)setup.value(name);
  for (const char* name : {kKeptCount, kWindow, kChunk, kCleanup}) (void)setup.value(name);
  return setup;
}

void clearPolicy() {
  e2e::policy::remove();
  require(!readKey(KeyKeeper::policy()).has_value(), "the policy key could not be deleted");
}

void setPolicyValue(const PolicySetup& setup, const std::string& name, const RegistryData& data) {
  const ProcessResult added = runProcess({L"reg", L"add", L"HKLM\\" + wide(setup.key), L"/v", wide(name), L"/t",
                                          wide(data.type), L"/d", wide(data.data), L"/f", L"/reg:64"});
  require(added.status == 0, "reg add of " + name + " (" + data.type + " " + data.data + ") exited with " +
                                 std::to_string(added.status) + ": " + added.output);
}

// One run of the installed exe on a freshly seeded key, with these values
// set in the policy key and these arguments.
struct PolicyCase {
  std::string what;
  std::vector<std::pair<std::string, RegistryData>> values;
  std::vector<std::wstring> arguments;
};

struct PolicyRun {
  ProcessResult result;
  std::vector<std::string> records;  // the run's records in the installed log
  std::size_t left = 0;
};

PolicyRun runWithPolicy(const PolicySetup& setup, const PolicyCase& run) {
  clearPolicy();
  for (const auto& [name, data] : run.values) setPolicyValue(setup, name, data);
  seedKey(kPolicySeeded);
  const std::wstring log = installedFolder() + L"\\hivetrim.log";
  const std::size_t before = readBytes(log).size();
  PolicyRun done;
  done.result = runHivetrim(installedExe(), run.arguments);
  const std::string text = readBytes(log);
  done.records = lines(text.size() > before ? text.substr(before) : "");
  done.left = e2e::notifications::count();
  clearPolicy();
  return done;
}

// A case whose run must succeed: each policy value that the command line
// leaves in force named, with its value, in the one record of the settings
// from policy before the first count, and the count left that the settings
// in force give (the kept count when trimming, every value when counting).
void requirePolicyInForce(const PolicySetup& setup, const PolicyCase& run) {
  std::map<std::string, std::string> inForce;
  for (const auto& [name, option] : setup.options) inForce[name] = option.defaultText;
  std::map<std::string, std::string> fromPolicy;
  for (const auto& [name, data] : run.values) inForce[name] = fromPolicy[name] = setup.shown(name, data);
  for (const std::wstring& argument : run.arguments) {
    const std::string text = fromWide(argument);
    const std::size_t equals = text.find('=');
    const std::string name = text.substr(1, equals - 1);
    inForce[name] = text.substr(equals + 1);
    fromPolicy.erase(name);
  }
  const bool trims = inForce.at(kCleanup) == "true";
  const std::size_t expected =
      trims ? std::min<std::size_t>(kPolicySeeded, std::stoull(inForce.at(kKeptCount))) : kPolicySeeded;
  const PolicyRun done = runWithPolicy(setup, run);
  const std::string what = run.what + ": ";
  require(done.result.status == 0,
          what + "the installed exe exited with " + std::to_string(done.result.status) + ": " + done.result.output);
  std::vector<std::size_t> settings;
  std::optional<std::size_t> firstCount;
  bool trimmed = false;
  for (std::size_t i = 0; i < done.records.size(); ++i) {
    const std::string message = messageOf(done.records[i]);
    if (message == "settings from policy") settings.push_back(i);
    if (message.rfind("Notifications key count", 0) == 0 && !firstCount) firstCount = i;
    if (message.rfind("Notifications key count before cleaning: ", 0) == 0) trimmed = true;
  }
  require(settings.size() == 1, what + std::to_string(settings.size()) +
                                    " records \"settings from policy\" in the installed log, expected one");
  const std::map<std::string, std::string> shown = fieldsOf(done.records[settings.front()]);
  std::string listed;
  for (const auto& [name, value] : fromPolicy) listed += (listed.empty() ? "" : " ") + name + "=" + value;
  require(shown == fromPolicy, what + "the record is " + done.records[settings.front()] + ", expected it to name " +
                                   listed + " and nothing else");
  require(firstCount && settings.front() < *firstCount,
          what + "the record \"settings from policy\" does not come before the count");
  require(trimmed == trims, what + (trims ? "the run did not trim" : "the run trimmed"));
  require(done.left == expected, what + std::to_string(done.left) + " of " + std::to_string(kPolicySeeded) +
                                     " values left, expected " + std::to_string(expected));
}

// A number other than the exe's default, which the trim's limits take beside
// the other settings at theirs: four fifths of it, within the template's
// bounds.
std::uint64_t otherThanDefault(const TemplateValue& value, const UsageOption& option) {
  const std::uint64_t chosen = std::stoull(option.defaultText) * 4 / 5;
  return std::max(value.minimum, std::min(value.maximum, chosen));
}

// The run with a value that cannot be used (text for a number): status 1,
// its one fatal record naming the key and the value, no count, no usage
// listing, nothing deleted. Its message.
std::string requireUnusableValueRefused(const PolicySetup& setup) {
  std::string message = "policy value " + std::string(kChunk) + " in HKEY_LOCAL_MACHINE\\" +
                        fromWide(e2e::policy::path()) + " can't be used: invalid value \"abc\": parse error";
  const PolicyRun done =
      runWithPolicy(setup, {"REG_SZ abc for " + std::string(kChunk), {{kChunk, {"REG_SZ", "abc"}}}, {}});
  require(done.result.status == 1, "with REG_SZ abc for " + std::string(kChunk) + " the installed exe exited with " +
                                       std::to_string(done.result.status) + ", expected 1");
  std::vector<std::string> fatal;
  for (const std::string& record : done.records) {
    if (record.find(" level=fatal ") != std::string::npos) fatal.push_back(messageOf(record));
    require(messageOf(record).rfind("Notifications key count", 0) != 0,
            "the run with an unusable policy value counted the key: " + record);
  }
  require(fatal.size() == 1 && fatal.front() == quotedInLog(message),
          "the run with an unusable policy value logged " + std::to_string(fatal.size()) +
              " fatal records, expected one: \"" + quotedInLog(message) + "\"");
  require(done.result.output.find("Usage of") == std::string::npos,
          "the run with an unusable policy value printed the usage listing");
  require(done.left == kPolicySeeded, "the run with an unusable policy value left " + std::to_string(done.left) +
                                          " of " + std::to_string(kPolicySeeded) + " values");
  return message;
}

// The release installed for a policy step, its policy key absent as the
// runner leaves it before every step.
PolicySetup installForPolicy(Kit& kit) {
  require(!readKey(KeyKeeper::policy()).has_value(), "the policy key exists before the step");
  noteProducts(kit);
  requireStatus(msiexec({L"/i", kit.file(kit.manifest.at("release-msi"))}), {0}, "installing");
  return installedPolicySetup();
}

// The policy key as it was before the step (absent), and the release removed.
void uninstallAfterPolicy(Kit& kit) {
  clearPolicy();
  requireStatus(msiexec({L"/x", kit.file(kit.manifest.at("release-msi"))}), {0}, "removing");
}

}  // namespace

// The installed exe with the values that the installed template writes,
// set with reg add in the registry's 64-bit view, one policy at a time (a
// number as its element stores it and as text, as storeAsText writes it; a
// switch enabled and disabled), then the kept count with a window from
// policy, the command line beside policy, and a value that cannot be used.
std::string settingsFromPolicyStep(Kit& kit) {
  const PolicySetup setup = installForPolicy(kit);
  std::vector<PolicyCase> cases;
  for (const TemplateValue& value : setup.values) {
    if (value.typed) {
      const std::string number = std::to_string(otherThanDefault(value, setup.options.at(value.name)));
      cases.push_back({value.policy + " as " + value.type, {{value.name, {value.type, number}}}, {}});
      if (value.type != "REG_SZ") cases.push_back({value.policy + " as text", {{value.name, {"REG_SZ", number}}}, {}});
      continue;
    }
    for (const auto& [state, data] : {std::pair{"enabled", value.enabled}, std::pair{"disabled", value.disabled}}) {
      if (data) cases.push_back({value.policy + " " + state, {{value.name, *data}}, {}});
    }
  }
  const std::vector<std::pair<std::string, RegistryData>> keepAThousand = {
      {kKeptCount, {setup.value(kKeptCount).type, "1000"}}, {kWindow, {setup.value(kWindow).type, "2000"}}};
  cases.push_back({"a kept count of 1000 with a window of 2000", keepAThousand, {}});
  const std::string keepThree = "-" + std::string(kKeptCount) + "=300";
  cases.push_back({keepThree + " beside them", keepAThousand, {wide(keepThree)}});
  std::string shown;
  for (const PolicyCase& one : cases) {
    requirePolicyInForce(setup, one);
    shown += (shown.empty() ? "" : ", ") + one.what;
  }
  const std::string refused = requireUnusableValueRefused(setup);
  uninstallAfterPolicy(kit);
  return "each in force, named once in \"settings from policy\" before the count, with the count it gives (" + shown +
         "; 1000 of 1500 kept with the window, 300 with the command line's); REG_SZ abc for " + kChunk +
         ": status 1, nothing deleted, the fatal record \"" + refused + "\"";
}

// The failure event of a run with a policy value that cannot be used: one
// event 1100 of level 2, its message the fatal record's.
std::string settingsFromPolicyEventStep(Kit& kit) {
  if (kit.wine) skip("Wine's wevtutil prints nothing (the step settings-from-policy checks the run)");
  const PolicySetup setup = installForPolicy(kit);
  const std::vector<RenderedEvent> newest = hivetrimEvents(std::nullopt);
  const std::uint64_t before = newest.empty() ? 0 : newest.front().record;
  const std::string message = requireUnusableValueRefused(setup);
  const std::vector<RenderedEvent> events = hivetrimEvents(before);
  const std::string expected = "hivetrim ended with a failure: " + message;
  require(events.size() == 1,
          "the run with an unusable policy value reported " + std::to_string(events.size()) + " events, expected one");
  const RenderedEvent& event = events.front();
  require(event.id == 1100 && event.level == 2 && event.message == expected,
          "the run with an unusable policy value reported " + std::to_string(event.id) + " of level " +
              std::to_string(event.level) + " rendered as \"" + event.message +
              "\", expected 1100 of level 2 (error) rendered as \"" + expected + "\"");
  uninstallAfterPolicy(kit);
  return "one event 1100 of level 2 rendered as \"" + expected + "\"";
}

}  // namespace kit
