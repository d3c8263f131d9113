#include "kit_task.h"

#include <optional>
#include <regex>

#include "kit_process.h"
#include "kit_step.h"

namespace kit {
namespace {

// The text of the element at `path` (names separated by /), its escapes
// read and its blanks trimmed; nullopt when there is none.
std::optional<std::string> at(const std::string& xml, const std::string& path) {
  std::string inside = xml;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    const std::optional<std::string> found = xmlElement(inside, path.substr(start, slash - start));
    if (!found) return std::nullopt;
    inside = *found;
    start = slash + 1;
  }
  const std::size_t first = inside.find_first_not_of(" \t\r\n");
  const std::size_t last = inside.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? std::string() : xmlText(inside.substr(first, last - first + 1));
}

}  // namespace

std::string taskScript(const std::vector<std::wstring>& command, const std::wstring& output) {
  // cmd takes & | < > ^ ( ) for its own outside quotes, and % inside them too.
  const auto forCmd = [](std::string& script, const std::wstring& text) {
    for (const char c : fromWide(text)) {
      if (c == '%') script.push_back('%');
      script.push_back(c);
    }
  };
  std::string script = "@chcp 65001 >nul\r\n@";
  forCmd(script, commandLine(command, L"&|<>^()%"));
  script += " > \"";
  forCmd(script, output);
  script += "\" 2>&1\r\n@echo status %errorlevel% >> \"";
  forCmd(script, output);
  script += "\"\r\n";
  return script;
}

std::vector<std::wstring> createTaskArguments(const std::wstring& name, const std::wstring& script,
                                              const std::wstring& account, const std::wstring& password) {
  std::vector<std::wstring> arguments = {L"schtasks", L"/Create", L"/TN", name,     L"/TR", commandLine({script}),
                                         L"/SC",      L"ONCE",    L"/ST", L"23:59", L"/RL", L"HIGHEST",
                                         L"/F",       L"/RU",     account};
  if (!password.empty()) arguments.insert(arguments.end(), {L"/RP", password});
  return arguments;
}

std::string taskCommand(const std::string& xml) {
  std::string command = at(xml, "Actions/Exec/Command").value_or("");
  if (command.size() >= 2 && command.front() == '"' && command.back() == '"')
    command = command.substr(1, command.size() - 2);
  return command;
}

std::vector<std::string> taskDefinitionFaults(const std::string& xml) {
  std::vector<std::string> faults;
  const auto expect = [&](const std::string& path, const std::string& wanted) {
    const std::optional<std::string> found = at(xml, path);
    if (!found) {
      faults.push_back("no " + path + " (expected " + wanted + ")");
    } else if (*found != wanted) {
      faults.push_back(path + " is " + *found + ", expected " + wanted);
    }
  };
  const std::optional<std::string> triggers = at(xml, "Triggers");
  if (!triggers) {
    faults.emplace_back("no Triggers");
  } else {
    std::vector<std::string> kinds;
    const std::regex trigger("<([A-Za-z]+Trigger)[ />]");
    for (std::sregex_iterator it(triggers->begin(), triggers->end(), trigger), end; it != end; ++it) {
      kinds.push_back((*it)[1].str());
    }
    if (kinds != std::vector<std::string>{"BootTrigger", "CalendarTrigger"}) {
      std::string listed;
      for (const std::string& kind : kinds) listed += (listed.empty() ? "" : ", ") + kind;
      faults.push_back("the triggers are " + (listed.empty() ? std::string("none") : listed) +
                       ", expected BootTrigger, CalendarTrigger");
    }
    expect("Triggers/BootTrigger/Delay", "PT2M");
    const std::string start = at(xml, "Triggers/CalendarTrigger/StartBoundary").value_or("");
    if (start.size() < 9 || start.compare(start.size() - 9, 9, "T03:00:00") != 0) {
      faults.push_back("Triggers/CalendarTrigger/StartBoundary is \"" + start + "\", expected a day at 03:00:00");
    }
    expect("Triggers/CalendarTrigger/ScheduleByDay/DaysInterval", "1");
    for (const char* trigger : {"Triggers/BootTrigger/Enabled", "Triggers/CalendarTrigger/Enabled"}) {
      if (at(xml, trigger).value_or("true") != "true") faults.push_back(std::string(trigger) + " is not true");
    }
  }
  expect("Settings/StartWhenAvailable", "true");
  expect("Settings/MultipleInstancesPolicy", "IgnoreNew");
  expect("Settings/ExecutionTimeLimit", "PT1H");
  expect("Principals/Principal/UserId", "S-1-5-18");
  expect("Principals/Principal/RunLevel", "HighestAvailable");
  const std::string command = taskCommand(xml);
  if (command != kTaskCommand) faults.push_back("the command is \"" + command + "\", expected " + kTaskCommand);
  return faults;
}

}  // namespace kit
