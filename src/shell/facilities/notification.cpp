/*
 * Sends desktop notifications over D-Bus with blocking GIO calls. Each request opens its own bus
 * connection, makes one method call with a timeout and releases everything on return. The
 * permission operations ask the service for its name and treat any answer as consent, while
 * "notify" sends the text and returns the id the service assigns. GLib errors become error
 * results, and small deleters let unique_ptr own the C objects.
 */
#include "shell/facilities/notification.h"

#include <gio/gio.h>

#include <memory>

namespace velquist::shell {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";

// unique_ptr does not call its deleter on null, so these three need no null check.
struct GObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantDeleter {
  void operator()(GVariant* value) const { g_variant_unref(value); }
};
struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};

// Takes ownership of the error. The message is copied into the returned string before the error is
// freed.
std::string take_message(GError* raw) {
  std::unique_ptr<GError, ErrorDeleter> error(raw);
  return error ? error->message : "unknown error";
}

// A connection of our own for each call (read from the environment each time), so no shared
// bus object or main loop is needed and a bus that went away is noticed.
Result<std::unique_ptr<GDBusConnection, GObjectDeleter>> session_bus() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) return failf("no desktop notification service: {}", take_message(error));
  // The message-bus flag makes GIO register with the bus, which must happen before a method call
  // can be routed to a service.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (!connection) return failf("no desktop notification service: {}", take_message(error));
  // Keeps GIO from ending the whole process when the bus closes the connection.
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::unique_ptr<GDBusConnection, GObjectDeleter>(connection);
}

// Takes over a floating parameters value, so callers must not release it, whether the call
// succeeds or fails.
Result<std::unique_ptr<GVariant, VariantDeleter>> call(const char* method, GVariant* parameters,
                                                       const char* reply_type,
                                                       std::chrono::milliseconds timeout) {
  auto bus = session_bus();
  if (!bus) {
    // Without a bus nothing consumes the floating value; sinking it and then dropping that
    // reference frees it.
    if (parameters) g_variant_unref(g_variant_ref_sink(parameters));
    return std::unexpected(bus.error());
  }
  GError* error = nullptr;
  // Consumes the parameters. A reply of another type than reply_type is an error, so callers can
  // unpack it without checking. The no-auto-start flag means a service that is not running is
  // reported as missing, not launched.
  GVariant* reply = g_dbus_connection_call_sync(bus->get(), kService, kObject, kService, method, parameters,
                                                G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                static_cast<gint>(timeout.count()), nullptr, &error);
  if (!reply) return failf("no desktop notification service: {}", take_message(error));
  return std::unique_ptr<GVariant, VariantDeleter>(reply);
}

}  // namespace

Result<std::string> notification_server_name(std::chrono::milliseconds timeout) {
  VQ_TRY(auto reply, call("GetServerInformation", nullptr, "(ssss)", timeout));
  const gchar* name = nullptr;
  // "&s" borrows the text from the reply, so it is copied into a string before the reply is
  // released.
  g_variant_get_child(reply.get(), 0, "&s", &name);
  return std::string(name ? name : "");
}

Result<std::uint32_t> send_notification(const std::string& title, const std::string& body,
                                        std::chrono::milliseconds timeout) {
  // D-Bus strings must be valid UTF-8. With an explicit length this check also refuses embedded
  // NUL bytes, so c_str() below passes the whole text.
  if (!g_utf8_validate(title.data(), static_cast<gssize>(title.size()), nullptr) ||
      !g_utf8_validate(body.data(), static_cast<gssize>(body.size()), nullptr)) {
    return fail("notification text is not valid UTF-8");
  }
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // g_variant_new consumes both builders, which stay empty: no actions and no hints. The 0 asks
  // for a new notification instead of replacing one, and -1 leaves the display time to the
  // service.
  GVariant* parameters =
      g_variant_new("(susssasa{sv}i)", "Velquist", 0u, "", title.c_str(), body.c_str(), &actions, &hints, -1);
  VQ_TRY(auto reply, call("Notify", parameters, "(u)", timeout));
  guint32 id = 0;
  g_variant_get(reply.get(), "(u)", &id);
  return id;
}

Result<Json> NotificationFacility::invoke(std::string_view op, const Json& args, const Caller&) {
  // Both permission operations make a real call to the service, so each can block for up to the
  // timeout when nothing answers.
  if (op == "is_permission_granted") return notification_server_name(timeout_).has_value();
  if (op == "request_permission") return notification_server_name(timeout_) ? "granted" : "denied";
  if (op == "notify") {
    // The fields may sit under "options" or directly in the arguments; a missing body is sent as
    // empty text.
    const Json& options =
        args.is_object() && args.contains("options") && args["options"].is_object() ? args["options"] : args;
    VQ_TRY(auto title, string_arg(options, "title"));
    VQ_TRY(auto body, optional_string_arg(options, "body"));
    VQ_TRY(auto id, send_notification(title, body.value_or(""), timeout_));
    return id;
  }
  return unknown_op(op);
}

}  // namespace velquist::shell
