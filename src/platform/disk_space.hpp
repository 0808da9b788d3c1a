#pragma once

#include <cstdint>
#include <filesystem>

namespace brisvan::platform {

// Bytes available to this user on the volume that holds path.
std::uint64_t available_space(const std::filesystem::path& path);

}  // namespace brisvan::platform
