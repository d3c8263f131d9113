// The backup time stamps on any input.
//
// The reader must accept a text only when the writer prints exactly that
// text for the time read, and every time the stamps can hold must survive
// printing and reading. The standard library's calendar is the reference for
// the printed date. The input is read three ways: as a stamp text itself; its
// first eight bytes as a time; and the bytes after them as edits of that
// time's stamp, which keeps the reader busy with texts close to real ones.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "logging/backup_stamp.h"

namespace {

using logging::formatBackupStamp;
using logging::kEarliestBackupStamp;
using logging::kLatestBackupStamp;
using logging::parseBackupStamp;

void checkText(std::string_view text) {
  const std::optional<std::int64_t> time = parseBackupStamp(text);
  if (!time) return;
  fuzz::check(*time >= kEarliestBackupStamp && *time <= kLatestBackupStamp, "a stamp read lies in the range");
  fuzz::check(formatBackupStamp(*time) == text, "a stamp is read only if the writer prints exactly that text");
}

std::string referenceStamp(std::int64_t milliseconds) {
  using namespace std::chrono;
  const sys_time<std::chrono::milliseconds> time{std::chrono::milliseconds(milliseconds)};
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const std::int64_t ofDay = (time - day).count();
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d-%02d-%02d.%03d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(ofDay / 3'600'000), static_cast<int>(ofDay / 60'000 % 60),
                static_cast<int>(ofDay / 1000 % 60), static_cast<int>(ofDay % 1000));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  checkText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (size < 8) return 0;

  std::int64_t raw;
  std::memcpy(&raw, data, sizeof raw);
  const std::uint64_t span = static_cast<std::uint64_t>(kLatestBackupStamp - kEarliestBackupStamp) + 1;
  const std::int64_t inRange = kEarliestBackupStamp + static_cast<std::int64_t>(static_cast<std::uint64_t>(raw) % span);

  const std::string stamp = formatBackupStamp(inRange);
  fuzz::check(stamp.size() == logging::kBackupStampLength, "a stamp has its fixed length");
  fuzz::check(stamp == referenceStamp(inRange), "the stamp shows the calendar date and time of day");
  fuzz::check(parseBackupStamp(stamp) == inRange, "every time in the range survives printing and reading");

  const std::int64_t clamped = std::clamp(raw, kEarliestBackupStamp, kLatestBackupStamp);
  fuzz::check(formatBackupStamp(raw) == formatBackupStamp(clamped), "a time outside the range prints as its end");
  fuzz::check(parseBackupStamp(formatBackupStamp(raw)) == clamped, "every printed stamp reads back");

  std::string edited = stamp;
  for (std::size_t i = 8; i + 1 < size; i += 2) edited[data[i] % edited.size()] = static_cast<char>(data[i + 1]);
  checkText(edited);
  return 0;
}
