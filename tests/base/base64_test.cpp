#include "base/base64.hpp"

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/random.hpp"

namespace brisvan {
namespace {

TEST(Base64Test, KnownVectorsBothWays) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
  };
  for (const auto& [plain, encoded] : cases) {
    SCOPED_TRACE(encoded);
    EXPECT_EQ(base64_encode(as_bytes(plain)), encoded);
    EXPECT_EQ(as_text(base64_decode(encoded)), plain);
  }
}

TEST(Base64Test, RandomBytesRoundTrip) {
  for (std::size_t n : {1u, 2u, 3u, 4u, 1000u, 4099u}) {
    Bytes bytes = random_bytes(n);
    std::string text = base64_encode(bytes);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(base64_decode(text), bytes);
  }
}

TEST(Base64Test, StrictDecodingRefuses) {
  const char* cases[] = {
      "Zg",          // padding missing
      "Zg=",         // padding short
      "Zm9",         // length not a multiple of four
      "Zg==Zg==",    // padding inside
      "Z===",        // too much padding
      "====",
      "=Zm9",
      "Zm=v",
      "Zh==",        // non-zero bits after the last byte
      "Zm9=",        // the same with one pad
      "Zm9v\n",      // white space
      "Zm 9v",
      " Zm9v",
      "Zm9v\r\nZm9v",
      "Zm9-",        // URL-safe alphabet
      "Zm9_",
      "Zm9\x80",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    try {
      base64_decode(text);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(error_chain(e), "invalid base64");
    }
  }
}

}  // namespace
}  // namespace brisvan
