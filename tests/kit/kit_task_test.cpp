// The kit's check of hivetrim's task as Task Scheduler reads it back: the
// shipped definition passes it, and each way a registered task can differ
// from it is named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/e2e_harness.h"
#include "kit_step.h"
#include "kit_task.h"

namespace {

using testing::HasSubstr;
using testing::IsEmpty;

// The shipped definition: beside the kit's folder of tests (in the kit, as
// Task Scheduler writes it: UTF-16), else the source's (under Wine).
std::string shippedDefinition() {
  const std::wstring path =
      e2e::programPath(L"HIVETRIM_TASK_DEFINITION", HIVETRIM_TASK_DEFINITION_SOURCE, L"..\\hivetrim-task.xml");
  const std::optional<std::string> bytes = e2e::readFile(path);
  EXPECT_TRUE(bytes.has_value()) << platform::fromWide(path);
  return kit::outputText(bytes.value_or(""));
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(KitTask, TheShippedDefinitionIsWhole) { EXPECT_THAT(kit::taskDefinitionFaults(shippedDefinition()), IsEmpty()); }

// What schtasks /Query /XML adds to a registered definition does not count.
TEST(KitTask, WhatTaskSchedulerAddsDoesNotCount) {
  std::string registered =
      replaced(shippedDefinition(), "<RegistrationInfo>", "<RegistrationInfo>\n    <URI>\\hivetrim</URI>");
  registered = replaced(registered, "<Delay>PT2M</Delay>", "<Enabled>true</Enabled>\n      <Delay>PT2M</Delay>");
  registered =
      replaced(registered, "<StartWhenAvailable>true</StartWhenAvailable>",
               "<StartWhenAvailable>true</StartWhenAvailable>\n    <Enabled>true</Enabled>\n"
               "    <Priority>7</Priority>\n    <IdleSettings><StopOnIdleEnd>true</StopOnIdleEnd></IdleSettings>");
  EXPECT_THAT(kit::taskDefinitionFaults(registered), IsEmpty());
  EXPECT_EQ(kit::taskCommand(replaced(registered, "<Command>%ProgramFiles%\\hivetrim\\hivetrim.exe</Command>",
                                      "<Command>&quot;%ProgramFiles%\\hivetrim\\hivetrim.exe&quot;</Command>")),
            kit::kTaskCommand);
}

TEST(KitTask, EveryWayARegisteredTaskDiffersIsNamed) {
  struct Fault {
    const char* from;
    const char* to;
    const char* named;
  };
  const std::vector<Fault> faults = {
      {"<Delay>PT2M</Delay>", "<Delay>PT5M</Delay>", "Delay"},
      {"<Delay>PT2M</Delay>", "", "Delay"},
      {"T03:00:00", "T04:00:00", "StartBoundary"},
      {"<DaysInterval>1</DaysInterval>", "<DaysInterval>7</DaysInterval>", "DaysInterval"},
      {"<BootTrigger>", "<BootTrigger>\n      <Enabled>false</Enabled>", "BootTrigger/Enabled"},
      {"<Triggers>", "<Triggers>\n    <LogonTrigger/>", "LogonTrigger"},
      {"<StartWhenAvailable>true</StartWhenAvailable>", "", "StartWhenAvailable"},
      {"<MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>",
       "<MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>", "MultipleInstancesPolicy"},
      {"<ExecutionTimeLimit>PT1H</ExecutionTimeLimit>", "<ExecutionTimeLimit>PT72H</ExecutionTimeLimit>",
       "ExecutionTimeLimit"},
      {"<UserId>S-1-5-18</UserId>", "<UserId>S-1-5-19</UserId>", "UserId"},
      {"<RunLevel>HighestAvailable</RunLevel>", "<RunLevel>LeastPrivilege</RunLevel>", "RunLevel"},
      {"%ProgramFiles%\\hivetrim\\hivetrim.exe", "C:\\Program Files\\hivetrim\\hivetrim.exe", "command"},
  };
  for (const Fault& fault : faults) {
    const std::vector<std::string> found =
        kit::taskDefinitionFaults(replaced(shippedDefinition(), fault.from, fault.to));
    ASSERT_FALSE(found.empty()) << fault.to;
    std::string all;
    for (const std::string& one : found) all += one + "; ";
    EXPECT_THAT(all, HasSubstr(fault.named)) << fault.from << " -> " << fault.to;
  }
}

}  // namespace
