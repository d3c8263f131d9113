// What the kit reads of a Group Policy template and of the exe's usage
// listing, to set each value that a policy writes: every form in which a
// template can write a number or a switch, and what the steps cannot set.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit_policy.h"

namespace {

using kit::RegistryData;
using kit::TemplateValue;
using testing::HasSubstr;

std::string admx(const std::string& policies) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- <policy name=\"InAComment\" key=\"x\" valueName=\"x\"/> "
         "-->\n<policyDefinitions xmlns=\"http://schemas.microsoft.com/GroupPolicy/2006/07/PolicyDefinitions\">\n"
         "  <policyNamespaces><target prefix=\"t\" namespace=\"t.Policies\"/></policyNamespaces>\n"
         "  <policies>\n" +
         policies + "  </policies>\n</policyDefinitions>\n";
}

TEST(KitPolicyTemplate, EachValueAPolicyWritesIsReadWithItsTypeAndData) {
  const std::string policies =
      "    <policy name=\"Keep\" class=\"Machine\" key=\"Software\\Policies\\hivetrim\" displayName=\"$(string.a)\">\n"
      "      <elements>\n"
      "        <decimal id=\"Keep\" valueName=\"count-values-to-skip-key\" minValue=\"0\" maxValue=\"4294967295\"/>\n"
      "        <decimal id=\"Text\" valueName=\"as-text\" storeAsText=\"true\" minValue='5'/>\n"
      "        <longDecimal id=\"Long\" key=\"Software\\Policies\\other\" valueName=\"long\"></longDecimal>\n"
      "      </elements>\n"
      "    </policy>\n"
      "    <policy name=\"CountOnly\" class=\"Machine\" key=\"Software\\Policies\\hivetrim\" valueName=\"cleanup\">\n"
      "      <enabledValue><decimal value=\"0\"/></enabledValue>\n"
      "      <disabledValue>\n        <decimal value=\"1\"/>\n      </disabledValue>\n"
      "    </policy>\n"
      "    <policy name=\"Words\" class=\"Machine\" key=\"Software\\Policies\\hivetrim\" valueName=\"words\">\n"
      "      <enabledValue><string>false &amp; more</string></enabledValue>\n"
      "      <disabledValue><delete/></disabledValue>\n"
      "    </policy>\n";
  const std::vector<TemplateValue> values = kit::templateValues(admx(policies));
  ASSERT_EQ(values.size(), 5U);
  struct Expected {
    const char* policy;
    const char* key;
    const char* name;
    bool typed;
    const char* type;
    std::uint64_t minimum;
    std::uint64_t maximum;
  };
  const Expected expected[] = {
      {"Keep", "Software\\Policies\\hivetrim", "count-values-to-skip-key", true, "REG_DWORD", 0, 4294967295},
      {"Keep", "Software\\Policies\\hivetrim", "as-text", true, "REG_SZ", 5, 9999},
      {"Keep", "Software\\Policies\\other", "long", true, "REG_QWORD", 0, 9999},
      {"CountOnly", "Software\\Policies\\hivetrim", "cleanup", false, "", 0, 0},
      {"Words", "Software\\Policies\\hivetrim", "words", false, "", 0, 0},
  };
  for (std::size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(values[i].name);
    EXPECT_EQ(values[i].policy, expected[i].policy);
    EXPECT_EQ(values[i].key, expected[i].key);
    EXPECT_EQ(values[i].name, expected[i].name);
    EXPECT_EQ(values[i].typed, expected[i].typed);
    EXPECT_EQ(values[i].type, expected[i].type);
    EXPECT_EQ(values[i].minimum, expected[i].minimum);
    EXPECT_EQ(values[i].maximum, expected[i].maximum);
  }
  EXPECT_EQ(values[3].enabled, (RegistryData{"REG_DWORD", "0"}));
  EXPECT_EQ(values[3].disabled, (RegistryData{"REG_DWORD", "1"}));
  EXPECT_EQ(values[4].enabled, (RegistryData{"REG_SZ", "false & more"}));
  EXPECT_FALSE(values[4].disabled.has_value());
}

// A value the steps could not set is refused, never left out: a step that
// left it out would show less than the template writes.
TEST(KitPolicyTemplate, WhatTheStepsCannotSetIsRefusedNamingThePolicy) {
  struct Case {
    const char* what;
    const char* policy;
  };
  const Case cases[] = {
      {"a list of values",
       "<policy name=\"P\" key=\"k\" valueName=\"v\"><enabledList><item key=\"k\" valueName=\"w\"><value><decimal "
       "value=\"1\"/></value></item></enabledList></policy>"},
      {"an element of another kind",
       "<policy name=\"P\" key=\"k\"><elements><enum id=\"e\" valueName=\"v\"><item displayName=\"x\"><value><decimal "
       "value=\"1\"/></value></item></enum></elements></policy>"},
      {"a policy without a key",
       "<policy name=\"P\" valueName=\"v\"><enabledValue><decimal value=\"1\"/></enabledValue></policy>"},
      {"a state's number that is none",
       "<policy name=\"P\" key=\"k\" valueName=\"v\"><enabledValue><decimal "
       "value=\"-1\"/></enabledValue></policy>"},
  };
  for (const Case& one : cases) {
    try {
      kit::templateValues(admx(one.policy));
      ADD_FAILURE() << one.what << ": read";
    } catch (const std::runtime_error& error) {
      EXPECT_THAT(error.what(), HasSubstr("policy P")) << one.what;
    }
  }
}

TEST(KitPolicyTemplate, TheUsageListingGivesEachOptionItsKindAndDefault) {
  const std::map<std::string, kit::UsageOption> options = kit::usageOptions(
      "hivetrim v0.1.1\r\nUsage of C:\\Program Files\\hivetrim\\hivetrim.exe:\r\n  -cleanup\r\n"
      "    \tcommand to start cleaning up (default true)\r\n  -count-values-in-chunks int\r\n"
      "    \tnumber of values to delete in one chunk (default 100)\r\n  -quiet\r\n    \tsay less\r\n"
      "  -zero int\r\n    \ta number\r\n");
  ASSERT_EQ(options.size(), 4U);
  EXPECT_FALSE(options.at("cleanup").number);
  EXPECT_EQ(options.at("cleanup").defaultText, "true");
  EXPECT_TRUE(options.at("count-values-in-chunks").number);
  EXPECT_EQ(options.at("count-values-in-chunks").defaultText, "100");
  // A zero default is not shown.
  EXPECT_EQ(options.at("quiet").defaultText, "false");
  EXPECT_EQ(options.at("zero").defaultText, "0");
}

}  // namespace
