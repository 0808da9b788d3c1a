#include "base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace brisvan {
namespace {

struct Special : Error {
  using Error::Error;
};

std::exception_ptr nested_chain() {
  try {
    try {
      try {
        throw_errno(ENOENT);
      } catch (...) {
        throw Special("middle", std::current_exception());
      }
    } catch (...) {
      throw Error::chained("Could not read job");
    }
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(ErrorTest, ChainJoinsMessagesOutermostFirst) {
  auto chain = nested_chain();
  EXPECT_EQ(error_chain(chain), "Could not read job: middle: No such file or directory (os error 2)");
  EXPECT_EQ(outermost_message(chain), "Could not read job");
}

TEST(ErrorTest, FindCauseLooksThroughTheWholeChain) {
  auto chain = nested_chain();
  ASSERT_NE(find_cause<Special>(chain), nullptr);
  EXPECT_EQ(find_cause<Special>(chain)->message(), "middle");
  auto* os = find_cause<OsError>(chain);
  ASSERT_NE(os, nullptr);
  EXPECT_EQ(os->kind(), OsErrorKind::NotFound);
  EXPECT_EQ(os->code(), ENOENT);
  try {
    std::rethrow_exception(chain);
  } catch (const std::exception& e) {
    EXPECT_TRUE(has_os_error_kind(e, OsErrorKind::NotFound));
    EXPECT_FALSE(has_os_error_kind(e, OsErrorKind::LockHeld));
  }
}

TEST(ErrorTest, PlainErrorHasNoCauseInsideCatchChainedHasOne) {
  try {
    throw Error("first");
  } catch (...) {
    Error e("second");
    EXPECT_EQ(error_chain(e), "second");
    Error chained = Error::chained("third");
    EXPECT_EQ(error_chain(chained), "third: first");
  }
  EXPECT_EQ(error_chain(Error::chained("alone")), "alone");
}

TEST(ErrorTest, OsErrorKinds) {
  EXPECT_EQ(os_error_from_errno(EEXIST).kind(), OsErrorKind::AlreadyExists);
  EXPECT_EQ(os_error_from_errno(EWOULDBLOCK).kind(), OsErrorKind::LockHeld);
  EXPECT_EQ(os_error_from_errno(EACCES).kind(), OsErrorKind::PermissionDenied);
  EXPECT_EQ(os_error_from_errno(EEXIST).message(), "File exists (os error 17)");
}

}  // namespace
}  // namespace brisvan
