// Every test binary runs in a network namespace of its own, so that nothing a
// test opens can reach any network but the ones the test itself creates.
#include <gtest/gtest.h>

#include <cstdio>

#include "support/netns.hpp"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
#ifndef _WIN32
  try {
    brisvan::test::enter_private_network_namespace();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cannot isolate the network: %s\n", e.what());
    return 1;
  }
#endif
  return RUN_ALL_TESTS();
}
