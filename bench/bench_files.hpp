#pragma once
// Source files for the transfer benchmarks.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace brisvan::bench {

// size bytes of a fixed pseudo-random sequence, which no link can compress.
inline void write_random(const std::filesystem::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 gen(1);
  std::vector<std::uint64_t> block(1 << 17);
  for (std::uint64_t at = 0; at < size; at += block.size() * 8) {
    for (auto& v : block) v = gen();
    out.write(reinterpret_cast<const char*>(block.data()),
              static_cast<std::streamsize>(std::min<std::uint64_t>(block.size() * 8, size - at)));
  }
  if (!out) throw std::runtime_error("could not write " + path.string());
}

}  // namespace brisvan::bench
