/*
 * Resolves links, . and .. into an absolute path; the whole path must exist.
 */
#include "platform/final_path.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/error.hpp"
#include "platform/posix/native_path.hpp"

namespace brisvan::platform {

std::filesystem::path final_path(const std::filesystem::path& path) {
  // realpath allocates the result with malloc, so free must release it.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(posix::native_path(path), nullptr), &std::free);
  if (!resolved) throw_errno(errno);
  return std::filesystem::path(resolved.get());
}

}  // namespace brisvan::platform
