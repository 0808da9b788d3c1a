#include <cstdio>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "brisvan-agent/app.hpp"
#include "platform/arguments.hpp"
#include "runtime/runtime.hpp"

int main(int argc, char** argv) {
  std::unique_ptr<brisvan::runtime::Runtime> runtime;
  try {
    runtime = std::make_unique<brisvan::runtime::Runtime>();
  } catch (const std::exception& e) {
    std::string text = "Failed building the Runtime: " + brisvan::error_chain(e) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 101;
  }
  int status = 1;
  try {
    status = runtime->block_on(brisvan::agent::app_main(brisvan::platform::process_arguments(argc, argv)));
  } catch (const std::exception& e) {
    // app_main reports its own failures; this is the arguments not being readable.
    std::string text = brisvan::error_chain(e) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  // Tasks still running (incoming sessions) are dropped with the runtime.
  runtime.reset();
  return status;
}
