// The events that runs of hivetrim.exe report, read back from Wine's trace of
// ReportEventW.
//
// Wine traces ReportEventW under WINEDEBUG=+eventlog and fixme+advapi on the
// Unix standard error of the process: a fixme:advapi line with the source's
// handle, the type, the category and the message's full identifier in hex,
// then one line per string, cut after about 280 units and with every unit
// outside ASCII escaped (\00e9). A run given kEventTraceChannels as its
// WINEDEBUG writes that trace, and wine_trace_run.sh collects the Unix
// standard error of a test program, which the runs it starts share, in the
// file that HIVETRIM_WINE_TRACE names. The events carry what Event Viewer
// shows of an identifier, its low 16 bits, and the type.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_log.h"
#include "platform/wide_text.h"
#include "test_text.h"
#include "win32_read_file.h"

namespace e2e {

// The WINEDEBUG of a run whose events are read from the trace.
inline constexpr const wchar_t* kEventTraceChannels = L"-all,+eventlog,fixme+advapi";

struct TracedEvent {
  unsigned type = 0;
  unsigned id = 0;           // as Event Viewer shows it: the identifier's low 16 bits
  unsigned stringCount = 0;  // as ReportEventW was given it
  std::vector<std::string> strings;

  friend bool operator==(const TracedEvent&, const TracedEvent&) = default;
  friend std::ostream& operator<<(std::ostream& out, const TracedEvent& event) {
    out << "{type " << event.type << ", id " << event.id << ", " << event.stringCount << " strings:";
    for (const std::string& text : event.strings) out << " \"" << text << "\"";
    return out << "}";
  }
};

inline TracedEvent event(unsigned type, unsigned id, std::vector<std::string> strings) {
  const auto count = static_cast<unsigned>(strings.size());
  return {type, id, count, std::move(strings)};
}

// The text of a string as Wine's debugstr_w shows it, L"..." with C escapes
// and \XXXX for other units, as UTF-8.
inline std::string unescapedTraceString(std::string_view shown) {
  std::wstring units;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] != '\\' || i + 1 == shown.size()) {
      units.push_back(static_cast<unsigned char>(shown[i]));
      continue;
    }
    const char escaped = shown[++i];
    switch (escaped) {
      case 'n':
        units.push_back(L'\n');
        break;
      case 'r':
        units.push_back(L'\r');
        break;
      case 't':
        units.push_back(L'\t');
        break;
      case '\\':
      case '"':
        units.push_back(static_cast<wchar_t>(escaped));
        break;
      default:
        units.push_back(static_cast<wchar_t>(std::stoul(std::string(shown.substr(i, 4)), nullptr, 16)));
        i += 3;
    }
  }
  return platform::fromWide(units);
}

// Every ReportEventW in `trace`, with its strings.
inline std::vector<TracedEvent> tracedEvents(const std::string& trace) {
  std::vector<TracedEvent> events;
  for (const std::string& line : support::linesWithoutFeeds(trace)) {
    constexpr std::string_view kCall = ":fixme:advapi:ReportEventW (";
    if (const std::size_t call = line.find(kCall); call != std::string::npos) {
      // (handle,type,category,id,sid,string count,data size,strings,data)
      std::vector<std::string> fields;
      std::string_view rest = std::string_view(line).substr(call + kCall.size());
      for (std::size_t comma; (comma = rest.find(',')) != std::string_view::npos; rest.remove_prefix(comma + 1)) {
        fields.emplace_back(rest.substr(0, comma));
      }
      EXPECT_GE(fields.size(), 6u) << line;
      if (fields.size() < 6) continue;
      events.push_back({static_cast<unsigned>(std::stoul(fields[1], nullptr, 16)),
                        platform::shownEventId(static_cast<std::uint32_t>(std::stoul(fields[3], nullptr, 16))),
                        static_cast<unsigned>(std::stoul(fields[5], nullptr, 16)),
                        {}});
      continue;
    }
    for (const char* kind :
         {":trace:eventlog:ReportEventW L\"", ":warn:eventlog:ReportEventW L\"", ":err:eventlog:ReportEventW L\""}) {
      const std::size_t shown = line.find(kind);
      const std::size_t end = line.rfind('"');
      if (shown == std::string::npos || end == std::string::npos) continue;
      const std::size_t start = shown + std::string_view(kind).size();
      EXPECT_FALSE(events.empty()) << "a string before any ReportEventW: " << line;
      if (!events.empty() && end >= start) {
        events.back().strings.push_back(unescapedTraceString(line.substr(start, end - start)));
      }
    }
  }
  return events;
}

// The file that wine_trace_run.sh collects the trace in, as a Windows path;
// nullopt for a test program that runs without it (on Windows, say).
inline std::optional<std::wstring> tracePath() {
  wchar_t given[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"HIVETRIM_WINE_TRACE", given, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return std::nullopt;
  std::wstring path = given[0] == L'/' ? L"Z:" : L"";
  for (const wchar_t unit : std::wstring_view(given, length)) path.push_back(unit == L'/' ? L'\\' : unit);
  return path;
}

// The trace written so far, as bytes.
inline std::string traceText(const std::wstring& path) { return support::readFile(path).value_or(""); }

}  // namespace e2e
