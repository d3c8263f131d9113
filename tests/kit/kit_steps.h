// The steps of the kit, each a function that returns what it showed or
// ends through fail() or skip(); the runner's table (kit_runner.cpp) puts
// them in their order. A new step: its function in the file of its kind, its
// declaration here, its row in the table.
#pragma once

#include <string>
#include <vector>

#include "kit_step.h"

namespace kit {

// kit_program_steps.cpp: every test executable of the kit, as kit.txt
// lists them (the zone tests once under each zone).
std::vector<Step> programSteps(const Manifest& manifest);

// kit_lifecycle_steps.cpp: the MSI, the task it registers, the event source,
// the signatures, and the installed exe's settings from policy.
std::string taskDefinitionStep(Kit& kit);
std::string taskRunStep(Kit& kit);
std::string msiTaskStep(Kit& kit);
std::string eventLogStep(Kit& kit);
std::string msiLifecycleStep(Kit& kit);
std::string msiFailedUpgradeStep(Kit& kit);
std::string signaturesStep(Kit& kit);
std::string settingsFromPolicyStep(Kit& kit);
std::string settingsFromPolicyEventStep(Kit& kit);

// kit_lock_and_log_steps.cpp: the log's lock and the log file.
std::string lockAcrossSpellingsStep(Kit& kit);
std::string lockAcrossSessionsStep(Kit& kit);
std::string standardUserStep(Kit& kit);
std::string directoryAtLogStep(Kit& kit);
std::string logHeldOpenStep(Kit& kit);
std::string logReaderStep(Kit& kit);
std::string concurrentRunsStep(Kit& kit);

// kit_trim_steps.cpp: the trim on Windows' registry, and its cost.
std::string listingOrderStep(Kit& kit);
std::string trimStep(Kit& kit);
std::string trimUnderWriterStep(Kit& kit);
std::string missingKeyMessageStep(Kit& kit);
std::string measuredTrimStep(Kit& kit);

}  // namespace kit
