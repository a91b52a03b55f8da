/*
 * Encodes and decodes text for URLs and forms byte by byte, so a character outside ASCII becomes
 * several escapes. The two encoders differ in what they keep: "a b*~" becomes "a%20b%2A~" with
 * percent_encode and "a+b*%7E" in a form. Parsing splits on & and = before it decodes, so an
 * escaped %26 or %3D stays part of a name or value.
 */
#include "platform/url_encoding.h"

#include <set>

#include "platform/utf8.h"

namespace velquist::platform {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The byte is unsigned, so the shift gives an index from 0 to 15: 0xC3 is written as %C3.
void escape(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0xF];
}

std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
      out += char(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      escape(out, c);
    }
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> form_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      // Both digits must lie inside the text. In "%4" i + 2 equals the size and this fails; "%41"
      // goes on to 4 * 16 + 1 = 65, an A.
      if (i + 2 >= text.size()) return fail("malformed percent escape");
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return fail("malformed percent escape");
      out += char(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  // Checked on the whole result, because %C3%A9 is one character whose bytes are not valid UTF-8
  // alone.
  if (!is_valid_utf8(out)) return fail("query is not UTF-8");
  return out;
}

}  // namespace

std::string percent_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      escape(out, c);
    }
  }
  return out;
}

std::string form_urlencode(const FormFields& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // Each pair writes at least its =, so the output is empty only before the first.
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

Result<std::vector<std::pair<std::string, std::string>>> parse_query_unique(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::set<std::string, std::less<>> seen;
  while (!query.empty()) {
    const auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty parts are skipped: "a=1&&b" gives a with 1 and b with an empty value.
    if (part.empty()) continue;
    // Only the first = splits, so "a=b=c" has the value "b=c".
    const auto eq = part.find('=');
    VQ_TRY(std::string name, form_decode(part.substr(0, eq)));
    VQ_TRY(std::string value,
           form_decode(eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1)));
    // Names are compared after decoding, so a and %61 count as the same name.
    if (!seen.insert(name).second) return failf("duplicate field `{}`", name);
    pairs.emplace_back(std::move(name), std::move(value));
  }
  return pairs;
}

}  // namespace velquist::platform
