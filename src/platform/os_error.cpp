#include "platform/os_error.h"

namespace platform {

std::string unknownErrorText(std::uint32_t code) { return "winapi error #" + std::to_string(code); }

}  // namespace platform
