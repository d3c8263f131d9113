// The kit's scheduled tasks: the script a task of the kit runs, the
// arguments that register it with schtasks, and the check of hivetrim's own
// task as Task Scheduler reads it back (schtasks /Query /XML).
#pragma once

#include <string>
#include <vector>

namespace kit {

// The .cmd that a task runs: `command` with its output and then its status
// ("status N") in `output`. UTF-8, which cmd reads as such after the first
// line's chcp 65001; every percent sign doubled, so that cmd expands none.
std::string taskScript(const std::vector<std::wstring>& command, const std::wstring& output);
// schtasks' arguments that register `script` as the task `name`, run once on
// demand by `account` (the local system account, or a user with
// `password`) with the highest privileges. /TR takes a command line of its
// own: the script's path, quoted so that Task Scheduler keeps it whole.
std::vector<std::wstring> createTaskArguments(const std::wstring& name, const std::wstring& script,
                                              const std::wstring& account, const std::wstring& password);

// The command that hivetrim's task runs, as the MSI and the zip define it;
// Task Scheduler expands it when the task starts.
inline constexpr const char* kTaskCommand = "%ProgramFiles%\\hivetrim\\hivetrim.exe";
// What a definition of hivetrim's task, as schtasks /Query /XML prints it,
// lacks: its two triggers (two minutes after every start, daily at 03:00,
// and no other), a missed run started when it can, at most one run at a
// time, each scheduled run stopped after an hour, the local system account
// with the highest privileges, and kTaskCommand. Empty when it lacks none.
std::vector<std::string> taskDefinitionFaults(const std::string& xml);
// The Command of the definition's Exec action, its quotes and XML escapes
// read; empty when it has none.
std::string taskCommand(const std::string& xml);

}  // namespace kit
