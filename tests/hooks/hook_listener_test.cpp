// The hook listener on this platform: two log lines and the marker, however often it runs.
#include <gtest/gtest.h>

#include "app/setup.h"
#include "hooks/cleanup_registry.h"

namespace velquist::hooks {
namespace {

TEST(HookListener, LogsItsTwoLinesAndRegistersTheMarkerOnce) {
  runtime::AppHandle app;
  std::shared_ptr<HookListener> first;
  for (int run = 0; run < 2; ++run) {
    ::testing::internal::CaptureStderr();
    app::start_hook_listener(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[velquist] hook listener not available on this platform\n"
              "[velquist] hook listener registered as managed state\n");
    auto marker = app.state->try_state<HookListener>();
    ASSERT_TRUE(marker);
    if (!first) first = marker;
    EXPECT_EQ(marker, first) << "a second run changes nothing";
  }
}

}  // namespace
}  // namespace velquist::hooks
