#include "platform/result.h"

#include <gtest/gtest.h>

namespace velquist {
namespace {

Result<int> parse_port(int raw) {
  if (raw <= 0) return failf(ErrorKind::invalid_argument, "bad port {}", raw);
  if (raw == 80) return fail(ErrorKind::refused, "port 80 is taken");
  return raw;
}

Result<std::string> describe(int raw) {
  VQ_TRY(int port, parse_port(raw));
  return fmt::format("port {}", port);
}

Result<std::string> describe_in_context(int raw) {
  VQ_TRY_CONTEXT(int port, parse_port(raw), "Failed to read the port");
  return fmt::format("port {}", port);
}

Status check(int raw) {
  VQ_CHECK(describe(raw));
  return ok();
}

TEST(Result, PropagationKeepsKindAndMessage) {
  EXPECT_EQ(describe(8080).value(), "port 8080");
  EXPECT_EQ(check(-1).error(), (Error{ErrorKind::invalid_argument, "bad port -1"}));
  EXPECT_EQ(check(80).error(), (Error{ErrorKind::refused, "port 80 is taken"}));
  // Wrapping with new words is a plain failure whose text embeds the old one.
  const Status wrapped = failf("cannot listen: {}", check(80).error());
  EXPECT_EQ(wrapped.error(), (Error{ErrorKind::failed, "cannot listen: port 80 is taken"}));
  // With a context, the caller's words come first and the kind stays the cause's.
  EXPECT_EQ(describe_in_context(8080).value(), "port 8080");
  EXPECT_EQ(describe_in_context(80).error(),
            (Error{ErrorKind::refused, "Failed to read the port: port 80 is taken"}));
}

}  // namespace
}  // namespace velquist
