/*
 * Looks up the operation named by the first argument, runs it with the rest and turns its outcome
 * into an exit code. Operations enter a shared map through Registration objects before main
 * starts. A bad command line gives 2, a refusal in the error chain 3, and other standard
 * exceptions 1.
 */
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>

#include "base/error.hpp"
#include "probe.hpp"

#if __has_include("transfer/refused.hpp")
#include "transfer/refused.hpp"
#define BRISVAN_PROBE_HAS_REFUSED 1
#endif

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace brisvan::probe {
namespace {

struct Entry {
  std::string usage;
  Operation op;
};

std::map<std::string, Entry>& registry() {
  // Created on first use, because static Registration objects in other source files may run before
  // this file's own statics are set up.
  static std::map<std::string, Entry> ops;
  return ops;
}

void usage() {
  std::fprintf(stderr, "Usage: brisvan-probe --version | <operation> [args...]\n");
  for (auto& [name, e] : registry()) std::fprintf(stderr, "  %s %s\n", name.c_str(), e.usage.c_str());
}

}  // namespace

Registration::Registration(const char* name, const char* usage, Operation op) {
  registry()[name] = Entry{usage, std::move(op)};
}

std::string read_stdin() {
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

}  // namespace brisvan::probe

int main(int argc, char** argv) {
  using namespace brisvan::probe;
#ifdef _WIN32
  // Text mode would translate line endings and damage the binary packets.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  std::ios::sync_with_stdio(false);
  if (argc < 2) {
    usage();
    return 2;
  }
  std::string name = argv[1];
  if (name == "--version") {
    std::printf("brisvan-probe 0.1.0\n");
    return 0;
  }
  auto it = registry().find(name);
  if (it == registry().end()) {
    usage();
    return 2;
  }
  Args args(argv + 2, argv + argc);
  try {
    int rc = it->second.op(args);
    std::cout.flush();
    return rc;
  } catch (const UsageError& u) {
    std::fprintf(stderr, "Usage: brisvan-probe %s %s\n", name.c_str(), u.text.c_str());
    return 2;
  } catch (const std::exception& e) {
    // Results already produced go out before the error text.
    std::cout.flush();
    std::fprintf(stderr, "%s\n%s\n", brisvan::outermost_message(e).c_str(), brisvan::error_chain(e).c_str());
#ifdef BRISVAN_PROBE_HAS_REFUSED
    if (brisvan::find_cause<brisvan::transfer::Refused>(e)) return 3;
#endif
    return 1;
  }
}
