#include <windows.h>

#include <memory>
#include <type_traits>

#include "platform/wide_text.h"
#include "platform/win32.h"

namespace platform {
namespace {

struct EventSourceDeregistration {
  void operator()(HANDLE source) const { DeregisterEventSource(source); }
};
using EventSource = std::unique_ptr<std::remove_pointer_t<HANDLE>, EventSourceDeregistration>;

}  // namespace

Win32EventLog::Win32EventLog(std::string_view sourceName) : sourceName_(toWide(sourceName).value_or(L"")) {}

base::Result<void, OsError> Win32EventLog::report(EventType type, std::uint32_t messageId,
                                                  const std::vector<std::string>& strings) {
  // A string that cannot pass as a W argument (it holds a NUL) goes out
  // empty rather than cut, so the event never claims a shorter text.
  std::vector<std::wstring> units;
  units.reserve(strings.size());
  for (const std::string& text : strings) units.push_back(toWide(text).value_or(L""));
  std::vector<LPCWSTR> inserts;
  inserts.reserve(units.size());
  for (const std::wstring& text : units) inserts.push_back(text.c_str());

  const EventSource source(RegisterEventSourceW(nullptr, sourceName_.c_str()));
  if (!source) return OsError{GetLastError(), &messages_};
  if (!ReportEventW(source.get(), static_cast<WORD>(type), 0, messageId, nullptr, static_cast<WORD>(inserts.size()), 0,
                    inserts.empty() ? nullptr : inserts.data(), nullptr)) {
    return OsError{GetLastError(), &messages_};
  }
  return {};
}

}  // namespace platform
