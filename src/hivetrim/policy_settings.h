// The settings that the policy key gives: for each option that the command
// line left unset, its value there, read by the option's own rules
// (options.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "flags/option_set.h"
#include "hivetrim/options.h"
#include "logging/logger.h"
#include "platform/policy_store.h"

namespace hivetrim {

// Opens the policy key once and reads the value of each option that the
// parse did not set, one read each, into `settings`. Gives the names of the
// options now set from policy, in the order of kOptions: none when the key
// or the values do not exist, and the key is not even opened when the
// command line set every option. Value names the options do not have are
// never read. The error is the message of the fatal record for a key or a
// value that cannot be read (other than by being absent), or a value that
// cannot be used.
base::Result<std::vector<std::string_view>, std::string> readPolicySettings(platform::PolicyStore& store,
                                                                            const flags::OptionSet& options,
                                                                            Settings& settings);

// The fields that name each setting taken from policy with its value as the
// command line writes it, besides `fields`.
logging::Fields withPolicySettings(logging::Fields fields, const std::vector<std::string_view>& fromPolicy,
                                   const Settings& settings);

}  // namespace hivetrim
