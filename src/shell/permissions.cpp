#include "shell/permissions.h"

#include <string_view>

namespace velquist::shell {

namespace {

// Only operations a facility of ours implements are listed. The vault deliberately lacks
// removing a secret and destroying the vault: the page can add secrets, never wipe them.
constexpr std::string_view kGranted[] = {
    // application information and events
    "app|name",
    "app|version",
    "app|identifier",
    "app|bundle_type",
    "app|shell_version",
    "event|emit",
    "event|emit_to",
    "event|listen",
    "event|unlisten",
    // paths
    "path|resolve_directory",
    "path|join",
    "path|normalize",
    "path|basename",
    "path|dirname",
    "path|extname",
    "path|is_absolute",
    // main window
    "window|properties",
    "window|toggle_maximize",
    "window|set_background_color",
    "window|set_theme",
    "window|toggle_devtools",
    "window|write_clipboard",
    // SQL
    "sql|load",
    "sql|select",
    "sql|execute",
    "sql|close",
    "sql|set_aside",
    // key-value store: every operation
    "store|load",
    "store|get_store",
    "store|get",
    "store|set",
    "store|has",
    "store|delete",
    "store|clear",
    "store|reset",
    "store|keys",
    "store|values",
    "store|entries",
    "store|length",
    "store|reload",
    "store|save",
    "store|set_aside",
    // dialogs
    "dialog|open",
    "dialog|save",
    "dialog|ask",
    "dialog|confirm",
    "dialog|message",
    "dialog|browse",
    // file system: reads only, scoped to the app's folders by the facility
    "fs|exists",
    "fs|read_dir",
    "fs|read_file",
    "fs|read_text_file",
    "fs|read_text_file_lines",
    // notifications
    "notification|is_permission_granted",
    "notification|request_permission",
    "notification|notify",
    // opener
    "opener|open_url",
    "opener|open_path",
    "opener|reveal_item_in_dir",
    // process control
    "process|exit",
    "process|restart",
    // secret vault (no remove_secret, no destroy)
    "vault|initialize",
    "vault|create_client",
    "vault|load_client",
    "vault|save",
    "vault|save_secret",
    "vault|save_store_record",
    "vault|get_store_record",
    "vault|remove_store_record",
    // updater
    "updater|check",
    "updater|download",
    "updater|install",
    "updater|download_and_install",
    // HTTP
    "http|fetch",
    "http|fetch_send",
    "http|fetch_read_body",
    "http|fetch_cancel",
    "http|fetch_cancel_body",
};

}  // namespace

Grants granted_operations() {
  Grants grants;
  for (auto op : kGranted) grants.emplace(op);
  return grants;
}

}  // namespace velquist::shell
