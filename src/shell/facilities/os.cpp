/*
 * Answers questions about the running system, with fixed Linux values for some operations and
 * uname, gethostname or the locale variables for the rest.
 */
#include "shell/facilities/os.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

namespace velquist::shell {

Json bcp47_locale(std::string_view locale) {
  // Cuts at the earlier of "." and "@"; a mark that is absent gives npos, the largest value, so it
  // has no effect: "de_DE@euro" becomes "de_DE".
  locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
  if (locale.empty() || locale == "C" || locale == "POSIX") return nullptr;
  std::string out(locale);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

Result<Json> OsFacility::invoke(std::string_view op, const Json&, const Caller&) {
  if (op == "platform" || op == "os_type") return "linux";
  if (op == "family") return "unix";
  if (op == "eol") return "\n";
  if (op == "exe_extension") return "";
  if (op == "arch" || op == "version") {
    utsname info{};
    if (uname(&info) != 0) return fail("uname failed");
    return op == "arch" ? std::string(info.machine) : std::string(info.release);
  }
  if (op == "hostname") {
    char name[256] = {};
    // One byte is held back so that even a truncated name ends in NUL.
    if (gethostname(name, sizeof name - 1) != 0) return fail("gethostname failed");
    return std::string(name);
  }
  if (op == "locale") {
    // The first variable that is set and not empty decides, so LC_ALL overrides the other two.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(var);
      if (value && *value) return bcp47_locale(value);
    }
    return nullptr;
  }
  return unknown_op(op);
}

}  // namespace velquist::shell
