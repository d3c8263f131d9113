// Calls whose pattern does not fit their arguments, one per FORMAT_CASE, for
// check_format_patterns.cmake: each must fail to compile, naming its rule.
// Without FORMAT_CASE, the same calls made right must compile.
#include <string>

#include "logging/logger.h"
#include "text/format.h"

struct Failure {
  std::string text() const { return "Access is denied."; }
};

void calls(logging::Logger& runLogger, logging::BaseLogger& baseLogger, const std::string& runTimePattern) {
#if !defined(FORMAT_CASE)
  (void)text::format("%d and %d", 1, 2);
  (void)text::format("%d", 1);
  (void)text::format("%d", 7u);
  (void)text::format("%s", "text");
  (void)text::format("50%%");
  (void)text::format("%v and %q", 5, std::string("q"));
  runLogger.logAt(logging::Level::info, "Notifications key count: %d", 500);
  runLogger.logFatal("Notifications key can't be opened: %v", Failure{});
  baseLogger.logAt(logging::Level::debug, "Notifications value can't be deleted: %v", Failure{});
  (void)runTimePattern;
#elif FORMAT_CASE == 1
  (void)text::format("%d and %d", 1);
#elif FORMAT_CASE == 2
  (void)text::format("%d", 1, 2);
#elif FORMAT_CASE == 3
  (void)text::format("%d", "text");
#elif FORMAT_CASE == 4
  (void)text::format("%s", 5);
#elif FORMAT_CASE == 5
  (void)text::format("50%");
#elif FORMAT_CASE == 6
  runLogger.logAt(logging::Level::info, "Notifications key count: %d");
#elif FORMAT_CASE == 7
  runLogger.logFatal("Notifications key can't be opened: %v", Failure{}, 1);
#elif FORMAT_CASE == 8
  baseLogger.logAt(logging::Level::debug, "Notifications value can't be deleted: %d", Failure{});
#elif FORMAT_CASE == 9
  (void)text::format(runTimePattern);
#endif
}
