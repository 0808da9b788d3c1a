/*
 * Copies the arguments, program name included, into strings of their own.
 */
#include "platform/arguments.hpp"

namespace brisvan::platform {

std::vector<std::filesystem::path::string_type> process_arguments(int argc, char** argv) {
  return {argv, argv + argc};
}

}  // namespace brisvan::platform
