#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brisvan::platform {

// The variable's value as UTF-8, or none when it is not set.
std::optional<std::string> get_env(std::string_view name);

}  // namespace brisvan::platform
