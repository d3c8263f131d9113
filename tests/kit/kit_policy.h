// The settings from policy as the steps set them: the registry values that
// the shipped Group Policy template (policies\hivetrim.admx) writes, each
// as reg add takes it, and the options of the exe's usage listing that
// name them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kit {

// A registry value's type and data as reg add takes them (/t, /d).
struct RegistryData {
  std::string type;  // REG_DWORD, REG_QWORD or REG_SZ
  std::string data;
  bool operator==(const RegistryData& other) const { return type == other.type && data == other.data; }
};

// A value that a policy of the template writes: its key below
// HKEY_LOCAL_MACHINE and its name; for a number the administrator types
// (an element), the type it is stored as and its bounds; for a policy
// without elements, what it writes enabled and disabled (nothing: nullopt).
struct TemplateValue {
  std::string policy;
  std::string key;
  std::string name;
  bool typed = false;
  std::string type;  // a typed number's
  std::uint64_t minimum = 0;
  std::uint64_t maximum = 0;
  std::optional<RegistryData> enabled;
  std::optional<RegistryData> disabled;
};

// The values that the policies of an ADMX file write, in the file's order.
// Throws std::runtime_error, naming the policy, for what the steps cannot
// set: an element other than a number (decimal, longDecimal), a value of
// another kind than a number or a text, a policy without a key.
std::vector<TemplateValue> templateValues(const std::string& admx);

// One option of hivetrim's usage listing (hivetrim.exe -h): a number
// (`-name int`) or a boolean, and its default as the listing writes it.
struct UsageOption {
  bool number = false;
  std::string defaultText;
};
std::map<std::string, UsageOption> usageOptions(const std::string& listing);

}  // namespace kit
