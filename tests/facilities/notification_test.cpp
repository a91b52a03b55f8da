/*
 * Tests desktop notifications without touching the real session bus. A private dbus-daemon is
 * started, and a second thread connects to it, claims the notification service's name and records
 * what it is sent. The facility finds that bus through DBUS_SESSION_BUS_ADDRESS, so a test sets
 * the variable before it makes the facility. Another test points the variable at a missing socket
 * to check the failure answers.
 */
#include "shell/facilities/notification.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "call_helpers.h"
#include "platform/process.h"
#include "support/scoped_env.h"

namespace velquist::shell {
namespace {

using velquist::testing::call_facility;
using velquist::testing::ScopedEnv;

// Lists just the two methods the fake answers. GLib checks incoming calls against these
// signatures, so the argument order here must match the positions read in on_call.
constexpr const char* kIntrospection = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
</interface></node>)";

// A private session bus (dbus-daemon) with a fake notification service on its own main loop.
class FakeNotificationBus {
 public:
  // Brings things up in order: the daemon, its address, then the service thread. When it returns,
  // the service has made its request for the name and a test may connect.
  FakeNotificationBus() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    platform::ProcessSpec launch{.program = "dbus-daemon",
                                 .args = {"--session", "--nofork", "--print-address=1"}};
    // With --print-address=1 the daemon writes its address to stdout, which is the write end of
    // the pipe. The parent then closes its own copy, so the read loop sees end of file if the
    // daemon exits early and does not wait forever.
    auto pid = platform::spawn_process(launch, {.stdout_fd = fds[1]});
    ::close(fds[1]);
    EXPECT_TRUE(pid) << pid.error().message;
    daemon_ = pid.value_or(-1);
    // Read one byte at a time up to the newline: the daemon keeps running with its stdout open, so
    // waiting for end of file would hang.
    std::string address;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    ::close(fds[0]);
    address_ = address;

    // The promise lives on this stack frame and the thread uses it by reference, which holds
    // because the constructor waits here until it is set.
    std::promise<void> ready;
    thread_ = std::thread([this, &ready] { serve(ready); });
    ready.get_future().wait();
  }
  // The loop is stopped and the thread joined before the daemon is ended, so the service lets go
  // of its connection while the bus is still up. A std::thread destroyed while joinable would end
  // the whole program.
  ~FakeNotificationBus() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
    if (daemon_ > 0) platform::stop_process_group(daemon_);
  }
  const std::string& address() const { return address_; }
  // Returns a copy made under the lock, because calls are recorded on the service thread.
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationBus*>(self_ptr);
    if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
      return;
    }
    const gchar *app = nullptr, *summary = nullptr, *body = nullptr;
    // "&s" lends a pointer into params without copying, so the text is copied into a std::string
    // before the invocation is answered. Positions 0, 3 and 4 of Notify are the application name,
    // the summary and the body.
    g_variant_get_child(params, 0, "&s", &app);
    g_variant_get_child(params, 3, "&s", &summary);
    g_variant_get_child(params, 4, "&s", &body);
    {
      std::lock_guard lock(self->mutex_);
      self->seen_.push_back(std::string(app) + "|" + summary + "|" + body);
    }
    // The reply carries a fixed notification id, 42, which the test expects to get back from the
    // facility.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 42u));
  }

  void serve(std::promise<void>& ready) {
    GMainContext* context = g_main_context_new();
    // GLib delivers calls on a registered object to the context that is the thread's default at
    // registration. The push must therefore come first, or on_call would wait on a context that
    // nobody runs here.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable,
                                      this, nullptr, nullptr);
    // The name is requested after the object is registered, so a client that finds the name also
    // finds something behind it. Calls that arrive before the loop starts wait in the context.
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                                  nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    // A failed call gives null, which g_variant_unref does not accept.
    if (owned) g_variant_unref(owned);
    ready.set_value();
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(node);
    g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  pid_t daemon_ = -1;
  std::string address_;
  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  // Guards seen_, which the service thread appends to and the test thread reads.
  std::mutex mutex_;
  std::vector<std::string> seen_;
};

TEST(NotificationFacility, NoServiceIsAnErrorNotSuccess) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velquist-test-bus");
  NotificationFacility notifications(std::chrono::milliseconds(500));
  // An unreachable bus shows up as a plain false or "denied" in the permission questions, while
  // notify must fail with an error.
  EXPECT_EQ(*call_facility(notifications, "is_permission_granted", {}), false);
  EXPECT_EQ(*call_facility(notifications, "request_permission", {}), "denied");
  auto sent = call_facility(notifications, "notify", {{"title", "Done"}, {"body", "Agent finished"}});
  ASSERT_FALSE(sent);
  EXPECT_NE(sent.error().message.find("no desktop notification service"), std::string::npos)
      << sent.error().message;
}

TEST(NotificationFacility, NotifiesThroughTheSessionBus) {
  FakeNotificationBus fake;
  ASSERT_FALSE(fake.address().empty());
  // Declared after the fake, so it is destroyed first, before the bus goes away.
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", fake.address());
  NotificationFacility notifications;
  EXPECT_EQ(*call_facility(notifications, "is_permission_granted", {}), true);
  auto sent =
      call_facility(notifications, "notify", {{"options", {{"title", "Done"}, {"body", "Agent finished"}}}});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(*sent, 42);
  EXPECT_EQ(fake.seen(), std::vector<std::string>{"Velquist|Done|Agent finished"});
}

}  // namespace
}  // namespace velquist::shell
