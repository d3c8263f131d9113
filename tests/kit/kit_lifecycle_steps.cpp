// The steps of the installed product: the task definition, the task the MSI
// registers and its run, the event source, the MSI's install, upgrade,
// downgrade, failed upgrade and removal, and Windows' verdict on the
// signatures.
#include <chrono>
#include <thread>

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

// The newest event of the source hivetrim, as wevtutil renders it from the
// exe's message table through the source that the MSI registered.
RenderedEvent newestEvent() {
  const ProcessResult query =
      runProcess({L"wevtutil", L"qe", L"Application", L"/q:*[System[Provider[@Name='hivetrim']]]", L"/rd:true", L"/c:1",
                  L"/f:RenderedXml"});
  require(query.status == 0, "wevtutil qe failed with status " + std::to_string(query.status));
  const std::string shown = outputText(query.output);
  const std::optional<RenderedEvent> event = readRenderedEvent(shown);
  require(event.has_value(), "wevtutil shows no event of hivetrim with its ID, level and message (output: " +
                                 fromWide(query.outputFile) + ")");
  return *event;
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

}  // namespace kit
