/*
 * Converts between bytes and padded base64 text. Encoding hands the input to OpenSSL in large
 * blocks, while decoding uses its own table built at compile time, so that it can refuse each text
 * the encoder would not produce.
 */
#include "base/base64.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/error.hpp"

namespace brisvan {

std::string base64_encode(ByteView bytes) {
  std::string out;
  if (bytes.empty()) return out;
  // Each started group of three bytes takes four characters: 4 bytes give 4 * (6 / 3) + 1 = 9,
  // eight characters and the NUL. Only the last block may hold a partial group, or padding would
  // land in the middle of the text.
  out.resize(4 * ((bytes.size() + 2) / 3) + 1);  // EVP adds a terminating NUL
  std::size_t done = 0;
  // EVP_EncodeBlock takes an int length; feed it in whole groups of three.
  constexpr std::size_t STEP = 3 * (1 << 20);
  std::size_t written = 0;
  while (done < bytes.size()) {
    std::size_t n = std::min(STEP, bytes.size() - done);
    written += static_cast<std::size_t>(EVP_EncodeBlock(
        reinterpret_cast<unsigned char*>(out.data() + written), bytes.data() + done, static_cast<int>(n)));
    done += n;
  }
  out.resize(written);
  return out;
}

namespace {

// Characters outside the alphabet map to -1. That includes "=", so padding anywhere but at the end
// is refused as a bad character.
constexpr std::array<std::int8_t, 256> make_decode_table() {
  std::array<std::int8_t, 256> table{};
  for (auto& v : table) v = -1;
  constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  return table;
}

constexpr auto DECODE = make_decode_table();

[[noreturn]] void invalid() { throw Error("invalid base64"); }

}  // namespace

Bytes base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) invalid();
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    // Reading the second-last character is in range, because a non-empty text has at least four
    // characters after the check above.
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    std::size_t data_chars = last ? 4 - padding : 4;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      std::int8_t v = 0;
      if (j < data_chars) {
        v = DECODE[static_cast<unsigned char>(text[i + j])];
        if (v < 0) invalid();
      }
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<std::uint8_t>(group >> 16));
    if (data_chars >= 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
    if (data_chars == 4) out.push_back(static_cast<std::uint8_t>(group));
    // Bits that no output byte carries must be zero.
    if (data_chars == 2 && (group & 0xFFFF) != 0) invalid();
    // With one "=" the low eight bits belong to no output byte: "TWE=" gives 0x4D6100 and passes,
    // "TWF=" gives 0x4D6140 and is refused.
    if (data_chars == 3 && (group & 0xFF) != 0) invalid();
  }
  return out;
}

}  // namespace brisvan
