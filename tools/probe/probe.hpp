#pragma once

// brisvan-probe: exposes library operations on the command line for tests from
// outside. Each operation reads arguments and standard input, prints its result on
// standard output and returns 0; a thrown error is reported by main: outermost
// message on the first line of standard error, the whole chain on the second,
// exit 1 (3 when a Refused sits in the chain).
#include <functional>
#include <string>
#include <vector>

namespace brisvan::probe {

using Args = std::vector<std::string>;  // arguments after the operation name
using Operation = std::function<int(const Args&)>;

struct Registration {
  Registration(const char* name, const char* usage, Operation op);
};

// Reads all of standard input as bytes.
std::string read_stdin();

// Thrown for a wrong command line: printed as usage, exit 2.
struct UsageError {
  std::string text;
};

}  // namespace brisvan::probe

// Registers an operation from any *_ops.cpp file of this folder.
#define BRISVAN_PROBE_OP(var, name, usage, fn) \
  static ::brisvan::probe::Registration var{name, usage, fn}
