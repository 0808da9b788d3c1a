#include <cstdio>
#include <cstring>

namespace {
constexpr const char* VERSION = "0.1.0";
}

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
    std::printf("brisvan %s\n", VERSION);
    return 0;
  }
  std::fprintf(stderr, "Usage: brisvan --version\n");
  return 2;
}
