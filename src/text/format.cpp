#include "text/format.h"

#include "text/quote.h"

namespace text {

void FormatArg::appendNatural(std::string& out) const {
  switch (kind_) {
    case Kind::signedInteger:
      out += std::to_string(signed_);
      break;
    case Kind::unsignedInteger:
      out += std::to_string(unsigned_);
      break;
    case Kind::boolean:
      out += boolean_ ? "true" : "false";
      break;
    case Kind::text:
      out += view_;
      break;
  }
}

void FormatArg::appendQuoted(std::string& out) const {
  if (kind_ == Kind::text) {
    text::appendQuoted(out, view_);
    return;
  }
  std::string natural;
  appendNatural(natural);
  text::appendQuoted(out, natural);
}

std::string vformat(std::string_view pattern, std::span<const FormatArg> args) {
  std::string out;
  out.reserve(pattern.size() + 16 * args.size());
  std::size_t next = 0;
  for (std::size_t pos = 0; pos < pattern.size(); ++pos) {
    const char c = pattern[pos];
    if (c != '%' || pos + 1 == pattern.size()) {
      out.push_back(c);
      continue;
    }
    const char verb = pattern[++pos];
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (verb != 'd' && verb != 's' && verb != 'v' && verb != 'q') {
      out.push_back('%');
      out.push_back(verb);
      continue;
    }
    if (next == args.size()) {
      out += "%!";
      out.push_back(verb);
      out += "(MISSING)";
      continue;
    }
    const FormatArg& arg = args[next++];
    if (verb == 'q') {
      arg.appendQuoted(out);
    } else {
      arg.appendNatural(out);
    }
  }
  return out;
}

}  // namespace text
