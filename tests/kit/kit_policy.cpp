#include "kit_policy.h"

#include <cctype>
#include <regex>
#include <stdexcept>

#include "kit_step.h"

namespace kit {
namespace {

// One element of an XML text: its name, its start tag and what it holds.
struct Element {
  std::string name;
  std::string tag;
  std::string inner;
};

std::string withoutComments(std::string xml) {
  for (std::size_t open = xml.find("<!--"); open != std::string::npos; open = xml.find("<!--", open)) {
    const std::size_t close = xml.find("-->", open + 4);
    xml.erase(open, close == std::string::npos ? std::string::npos : close + 3 - open);
  }
  return xml;
}

bool nameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-'; }

// The elements at the top of `xml`, each with what it holds (an element of
// the same name inside it included).
std::vector<Element> children(const std::string& xml) {
  std::vector<Element> found;
  std::size_t at = 0;
  while ((at = xml.find('<', at)) != std::string::npos) {
    if (at + 1 < xml.size() && (xml[at + 1] == '/' || xml[at + 1] == '?' || xml[at + 1] == '!')) {
      at = xml.find('>', at);
      if (at == std::string::npos) break;
      continue;
    }
    std::size_t nameEnd = at + 1;
    while (nameEnd < xml.size() && nameCharacter(xml[nameEnd])) ++nameEnd;
    const std::string name = xml.substr(at + 1, nameEnd - at - 1);
    const std::size_t tagEnd = xml.find('>', nameEnd);
    if (name.empty() || tagEnd == std::string::npos) throw std::runtime_error("a tag that does not end");
    Element element{name, xml.substr(at, tagEnd + 1 - at), ""};
    at = tagEnd + 1;
    if (xml[tagEnd - 1] != '/') {
      // The end tag that closes this one, past any element of its name inside.
      int depth = 1;
      std::size_t scan = at;
      while (depth > 0) {
        const std::size_t next = xml.find('<', scan);
        if (next == std::string::npos) throw std::runtime_error("the element " + name + " does not end");
        const bool closing = xml.compare(next + 1, name.size() + 1, "/" + name) == 0;
        const bool opening = xml.compare(next + 1, name.size(), name) == 0;
        const std::size_t after = next + 1 + name.size() + (closing ? 1 : 0);
        const bool whole = after < xml.size() && !nameCharacter(xml[after]);
        const std::size_t end = xml.find('>', next);
        if (end == std::string::npos) throw std::runtime_error("the element " + name + " does not end");
        if (whole && closing) {
          --depth;
        } else if (whole && opening && xml[end - 1] != '/') {
          ++depth;
        }
        if (depth == 0) element.inner = xml.substr(at, next - at);
        scan = end + 1;
      }
      at = scan;
    }
    found.push_back(element);
  }
  return found;
}

std::optional<Element> find(const std::vector<Element>& elements, const std::string& name) {
  for (const Element& element : elements) {
    if (element.name == name) return element;
  }
  return std::nullopt;
}

// The attribute `name` of a start tag, its entities read; nullopt when the
// tag has none.
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
  const std::regex pattern("\\s" + name + "\\s*=\\s*(\"([^\"]*)\"|'([^']*)')");
  std::smatch match;
  if (!std::regex_search(tag, match, pattern)) return std::nullopt;
  return xmlText(match[2].matched ? match[2].str() : match[3].str());
}

std::uint64_t number(const std::string& text, const std::string& what) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    throw std::runtime_error(what + " is not a number: \"" + text + "\"");
  }
  return std::stoull(text);
}

}  // namespace

std::vector<TemplateValue> templateValues(const std::string& admx) {
  const std::optional<Element> definitions = find(children(withoutComments(admx)), "policyDefinitions");
  if (!definitions) throw std::runtime_error("it holds no policyDefinitions");
  const std::optional<Element> policies = find(children(definitions->inner), "policies");
  std::vector<TemplateValue> values;
  for (const Element& policy : policies ? children(policies->inner) : std::vector<Element>()) {
    if (policy.name != "policy") continue;
    const std::string name = attribute(policy.tag, "name").value_or("?");
    const auto refuse = [&](const std::string& why) { throw std::runtime_error("policy " + name + ": " + why); };
    const std::optional<std::string> key = attribute(policy.tag, "key");
    if (!key) refuse("it names no key");
    const std::vector<Element> parts = children(policy.inner);
    for (const char* list : {"enabledList", "disabledList"}) {
      if (find(parts, list)) refuse(std::string("the steps set no ") + list);
    }
    // What a state (enabledValue, disabledValue) writes: nothing for delete.
    const auto stateData = [&](const Element& state) -> std::optional<RegistryData> {
      const std::vector<Element> inside = children(state.inner);
      if (inside.size() != 1) refuse(state.name + " holds " + std::to_string(inside.size()) + " elements");
      const Element& data = inside.front();
      if (data.name == "delete") return std::nullopt;
      if (data.name == "string") return RegistryData{"REG_SZ", xmlText(data.inner)};
      if (data.name != "decimal" && data.name != "longDecimal") refuse("the steps set no " + data.name + " value");
      const std::string text = attribute(data.tag, "value").value_or("");
      return RegistryData{data.name == "decimal" ? "REG_DWORD" : "REG_QWORD",
                          std::to_string(number(text, "policy " + name + ": " + state.name))};
    };
    if (const std::optional<std::string> valueName = attribute(policy.tag, "valueName")) {
      TemplateValue value;
      value.policy = name;
      value.key = *key;
      value.name = *valueName;
      if (const std::optional<Element> enabled = find(parts, "enabledValue")) value.enabled = stateData(*enabled);
      if (const std::optional<Element> disabled = find(parts, "disabledValue")) value.disabled = stateData(*disabled);
      values.push_back(value);
    }
    const std::optional<Element> elements = find(parts, "elements");
    for (const Element& element : elements ? children(elements->inner) : std::vector<Element>()) {
      if (element.name != "decimal" && element.name != "longDecimal")
        refuse("the steps set no " + element.name + " element");
      const std::optional<std::string> valueName = attribute(element.tag, "valueName");
      if (!valueName) refuse("an element without a valueName");
      TemplateValue value;
      value.policy = name;
      value.key = attribute(element.tag, "key").value_or(*key);
      value.name = *valueName;
      value.typed = true;
      value.type = attribute(element.tag, "storeAsText") == "true" ? "REG_SZ"
                   : element.name == "decimal"                     ? "REG_DWORD"
                                                                   : "REG_QWORD";
      // The schema's defaults, where the element says none.
      const std::string what = "policy " + name + ": " + *valueName;
      value.minimum = number(attribute(element.tag, "minValue").value_or("0"), what + "'s minValue");
      value.maximum = number(attribute(element.tag, "maxValue").value_or("9999"), what + "'s maxValue");
      values.push_back(value);
    }
  }
  return values;
}

std::map<std::string, UsageOption> usageOptions(const std::string& listing) {
  static const std::regex kOption(R"(  -(\S+)( int)?)");
  static const std::regex kDefault(R"( \(default (.*)\)$)");
  std::map<std::string, UsageOption> options;
  const std::vector<std::string> all = lines(listing);
  for (std::size_t i = 0; i < all.size(); ++i) {
    std::smatch option;
    if (!std::regex_match(all[i], option, kOption)) continue;
    UsageOption entry{option[2].matched, option[2].matched ? "0" : "false"};
    std::smatch shown;
    if (i + 1 < all.size() && std::regex_search(all[i + 1], shown, kDefault)) entry.defaultText = shown[1].str();
    options[option[1].str()] = entry;
  }
  return options;
}

}  // namespace kit
