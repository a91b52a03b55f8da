// Native dialogs for the dialog facility: GTK's file chooser (the desktop's own through the
// portal when there is one) and message boxes, all shown without a nested main loop.
#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "shell/gtk/window_shell.h"

namespace velquist::shell::gtk {

namespace {

// A value of the wrong type counts as absent rather than as an error. An empty string is still
// returned as a value, so callers that mind must check for it.
std::optional<std::string> text_option(const Json& options, const char* key) {
  if (!options.is_object()) return std::nullopt;
  auto found = options.find(key);
  if (found == options.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Only a real JSON true counts; a 1 or "true" reads as false.
bool flag_option(const Json& options, const char* key) {
  if (!options.is_object()) return false;
  auto found = options.find(key);
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

// "md" -> "*.[mM][dD]": file filters match extensions without regard to case.
std::string extension_pattern(std::string_view extension) {
  // Without this case an empty extension would give "*.", which matches only names ending in a
  // dot.
  if (extension == "*" || extension.empty()) return "*";
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      // Brackets make a glob character stand for itself, so "a*" becomes "*.[aA][*]".
      pattern += fmt::format("[{}]", c);
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Entries of the wrong shape are skipped one by one, so a bad filter does not stop the dialog or
// the remaining filters.
void add_filters(GtkFileChooser* chooser, const Json& options) {
  if (!options.is_object() || !options.contains("filters") || !options["filters"].is_array()) return;
  for (const auto& entry : options["filters"]) {
    if (!entry.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    if (auto name = text_option(entry, "name")) gtk_file_filter_set_name(filter, name->c_str());
    if (entry.contains("extensions") && entry["extensions"].is_array()) {
      for (const auto& extension : entry["extensions"]) {
        if (extension.is_string())
          gtk_file_filter_add_pattern(filter, extension_pattern(extension.get<std::string>()).c_str());
      }
    }
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

// An existing folder is opened as it is. Otherwise saving suggests the file name, and opening
// selects the file if it exists or falls back to its parent folder. A path that fits none of these
// leaves the chooser as it was.
void apply_default_path(GtkFileChooser* chooser, bool save, const std::string& value) {
  namespace fs = std::filesystem;
  // The error-code overloads make a path that cannot be examined count as missing instead of
  // throwing.
  std::error_code error;
  fs::path path(value);
  if (fs::is_directory(path, error)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  if (save) {
    // "/docs/new.md" opens "/docs" and proposes "new.md". If "/docs" does not exist, or the value
    // is just "new.md", only the name is set.
    if (path.has_parent_path() && fs::is_directory(path.parent_path(), error))
      gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    if (path.has_filename()) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
  } else if (fs::exists(path, error)) {
    gtk_file_chooser_set_filename(chooser, path.c_str());
  } else if (path.has_parent_path() && fs::is_directory(path.parent_path(), error)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
}

// What a response handler needs to find its dialog again. The shell pointer does not own the
// shell, and the id is used in place of the dialog so that an already finished one is simply not
// found.
struct DialogRef {
  WindowShell* shell;
  std::uint64_t id;
  bool multiple = false;
  std::string kind;  // message dialogs: "message", "ask" or "confirm"
};

// Run by GObject when the signal closure goes away, which ties the DialogRef's lifetime to the
// connection. The temporary unique_ptr does the deleting.
void free_ref(gpointer data, GClosure*) {
  std::unique_ptr<DialogRef>(static_cast<DialogRef*>(data));
}

}  // namespace

struct DialogCallbacks {
  // Anything but an accepted choice answers null. With multiple selection the answer is an array
  // even for a single file; otherwise it is a plain string.
  static void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto& ref = *static_cast<DialogRef*>(data);
    Json answer = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      if (ref.multiple) {
        answer = Json::array();
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* at = names; at; at = at->next) answer.push_back(static_cast<const char*>(at->data));
        // The caller owns both the list and its strings, and the JSON array already holds copies.
        g_slist_free_full(names, g_free);
      } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        answer = name;
        g_free(name);
      }
    }
    ref.shell->finish_dialog(ref.id, std::move(answer));
  }

  static void on_message_response(GtkDialog*, gint response, gpointer data) {
    auto& ref = *static_cast<DialogRef*>(data);
    // A plain message keeps this null. For the other kinds, closing the dialog or pressing Escape
    // gives a response that matches neither test below, so the answer is false.
    Json answer = nullptr;
    if (ref.kind == "ask") answer = response == GTK_RESPONSE_YES;
    if (ref.kind == "confirm") answer = response == GTK_RESPONSE_OK;
    ref.shell->finish_dialog(ref.id, std::move(answer));
  }
};

namespace {

// Carries a dialog to the main thread; the answer is "the window is closed" once the loop ended.
template <class Show>
void post_dialog(WindowShell& shell, std::function<void(Result<Json>)> done, Show show) {
  // Holds the shell alive until the queued closure has run or been dropped.
  auto shared = shell.shared_from_this();
  // Two places may have to answer: the queued closure, or this function when the queue refuses it.
  // Sharing the callback leaves it reachable here after the closure has been handed over.
  auto answer = std::make_shared<std::function<void(Result<Json>)>>(std::move(done));
  bool queued = shell.queue.post([shared, answer, show = std::move(show)](bool run) mutable {
    if (!run) {
      (*answer)(fail(MainQueue::kClosed));
      return;
    }
    show(*shared, std::move(*answer));
  });
  if (!queued) (*answer)(fail(MainQueue::kClosed));
}

}  // namespace

void WindowShell::open(const Json& options, std::function<void(Result<Json>)> done) {
  // The options are captured by copy, because the caller's reference may be gone by the time the
  // main thread runs this.
  post_dialog(*this, std::move(done), [options](WindowShell& self, std::function<void(Result<Json>)> done) {
    self.show_file_dialog(false, options, std::move(done));
  });
}

void WindowShell::save(const Json& options, std::function<void(Result<Json>)> done) {
  post_dialog(*this, std::move(done), [options](WindowShell& self, std::function<void(Result<Json>)> done) {
    self.show_file_dialog(true, options, std::move(done));
  });
}

void WindowShell::message(std::string_view kind, const Json& options,
                          std::function<void(Result<Json>)> done) {
  // Checked before queueing, so an unknown kind is answered immediately on the calling thread.
  if (kind != "message" && kind != "ask" && kind != "confirm") {
    done(failf("unknown message dialog: {}", kind));
    return;
  }
  post_dialog(*this, std::move(done),
              [kind = std::string(kind), options](WindowShell& self, std::function<void(Result<Json>)> done) {
                self.show_message_dialog(kind, options, std::move(done));
              });
}

// Returns as soon as the dialog is shown. The answer comes later, from the response signal through
// finish_dialog, which finds the callback in dialogs_ by its id.
void WindowShell::show_file_dialog(bool save, const Json& options, std::function<void(Result<Json>)> done) {
  // Saving always concerns one file, so both flags are ignored for it.
  const bool directory = !save && flag_option(options, "directory");
  const bool multiple = !save && flag_option(options, "multiple");
  const auto title = text_option(options, "title");
  GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                            : GTK_FILE_CHOOSER_ACTION_OPEN;
  const char* fallback_title = save ? "Save" : directory ? "Open Folder" : "Open";
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      title ? title->c_str() : fallback_title, main_window_ ? GTK_WINDOW(main_window_) : nullptr, action,
      nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  // Answers are given as file names, so places without a local path are left out.
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  if (auto path = text_option(options, "defaultPath"); path && !path->empty())
    apply_default_path(chooser, save, *path);
  if (!directory) add_filters(chooser, options);

  // Ids count upwards and are not handed out again, so a late response cannot reach a newer
  // dialog.
  const auto id = next_dialog_++;
  // Recorded before the dialog is shown, so any response finds its entry. The flag marks a native
  // dialog, which finish_dialog has to take down differently from a widget. The entry also keeps
  // the reference returned by the constructor.
  dialogs_[id] = OpenDialog{G_OBJECT(dialog), true, std::move(done)};
  // Ownership passes to the signal connection through release(), and free_ref ends it.
  auto ref = std::make_unique<DialogRef>(DialogRef{this, id, multiple, {}});
  g_signal_connect_data(dialog, "response", G_CALLBACK(&DialogCallbacks::on_file_response), ref.release(),
                        &free_ref, GConnectFlags(0));
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

void WindowShell::show_message_dialog(const std::string& kind, const Json& options,
                                      std::function<void(Result<Json>)> done) {
  const auto text = text_option(options, "message").value_or("");
  const auto title = text_option(options, "title");
  const auto severity = text_option(options, "kind");
  // The "kind" option overrides the icon implied by the dialog's own kind: an "ask" with "warning"
  // shows a warning, and with "info" loses its question mark. Other values change nothing.
  GtkMessageType type = kind == "ask" ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO;
  if (severity == "warning") type = GTK_MESSAGE_WARNING;
  if (severity == "error") type = GTK_MESSAGE_ERROR;
  if (severity == "info") type = GTK_MESSAGE_INFO;

  // The text goes through "%s" so that percent signs in it are shown literally. No stock buttons
  // are requested, because the labels can come from the options.
  GtkWidget* dialog =
      gtk_message_dialog_new(main_window_ ? GTK_WINDOW(main_window_) : nullptr,
                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
                             GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title ? title->c_str() : kMainTitle);
  const auto ok_label = text_option(options, "okLabel");
  const auto cancel_label = text_option(options, "cancelLabel");
  // The response codes chosen here are the ones on_message_response compares with: YES for "ask"
  // and OK for "confirm". Changing one side alone would turn a confirmation into false.
  if (kind == "message") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  } else if (kind == "ask") {
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.value_or("No").c_str(), GTK_RESPONSE_NO);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.value_or("Yes").c_str(), GTK_RESPONSE_YES);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.value_or("Cancel").c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.value_or("OK").c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }

  const auto id = next_dialog_++;
  dialogs_[id] = OpenDialog{G_OBJECT(dialog), false, std::move(done)};
  auto ref = std::make_unique<DialogRef>(DialogRef{this, id, false, kind});
  g_signal_connect_data(dialog, "response", G_CALLBACK(&DialogCallbacks::on_message_response), ref.release(),
                        &free_ref, GConnectFlags(0));
  gtk_widget_show_all(dialog);
  // Return must answer the default, whichever button GTK focused first.
  GtkDialog* as_dialog = GTK_DIALOG(dialog);
  // Must name the same response as the default set when the buttons were added.
  const int default_response = kind == "message" ? GTK_RESPONSE_OK
                               : kind == "ask"   ? GTK_RESPONSE_YES
                                                 : GTK_RESPONSE_OK;
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(as_dialog, default_response)) {
    gtk_widget_set_can_default(button, TRUE);
    gtk_widget_grab_default(button);
    gtk_widget_grab_focus(button);
  }
}

void WindowShell::finish_dialog(std::uint64_t id, Result<Json> answer) {
  auto found = dialogs_.find(id);
  // Already finished, so a repeated response is ignored and the callback runs at most once.
  if (found == dialogs_.end()) return;
  // The entry is moved out and erased before the dialog is touched, so whatever the teardown sets
  // off no longer finds it.
  OpenDialog open = std::move(found->second);
  dialogs_.erase(found);
  // Each Escape (gtk_window_close) queues its own idle that sends a delete event to the raw window
  // pointer, and only the last one is cancelled on destroy: a second Escape before the first was
  // handled leaves an idle that would run on the freed dialog, or on a new one at its address.
  // So the objects stay allocated until those idles (default priority) have run.
  if (open.native && !loop_running_) {
    // Teardown: the main window goes next, and GTK's own dialog must not outlive its parent.
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(open.dialog));
    // Drops the reference held by the entry at once, since the loop no longer runs and a deferred
    // release would wait for it.
    g_object_unref(open.dialog);
  } else if (open.native) {
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(open.dialog));  // GTK's own window is only hidden
    // Low priority places this behind the pending default-priority idles. The dialog is destroyed
    // in the idle itself, and the notify function then drops the entry's reference.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer dialog) -> gboolean {
          gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
          return G_SOURCE_REMOVE;
        },
        open.dialog, g_object_unref);
  } else {
    g_object_ref(open.dialog);  // a destroyed window has no GdkWindow: late idles send nothing
    gtk_widget_destroy(GTK_WIDGET(open.dialog));
    // The idle does nothing of its own; it exists so that its notify function releases the extra
    // reference after the earlier idles have run.
    g_idle_add_full(
        G_PRIORITY_LOW, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, open.dialog, g_object_unref);
  }
  // Called last, when the map is already up to date, so the callback may open another dialog.
  open.done(std::move(answer));
}

// Starts again from the first entry each time, because finish_dialog erases the one it handles and
// a callback may change the map. Each waiting caller is told that the window is closed.
void WindowShell::close_dialogs() {
  while (!dialogs_.empty()) finish_dialog(dialogs_.begin()->first, fail(MainQueue::kClosed));
}

}  // namespace velquist::shell::gtk
