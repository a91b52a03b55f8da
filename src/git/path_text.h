#pragma once
// File names are bytes; JSON strings are Unicode. A name that is valid UTF-8 travels as itself.
// Each byte of a name that is not part of a valid UTF-8 sequence travels as NUL and two lower-case
// hex digits: no file name holds a NUL, so the form is unambiguous and comes back byte for byte
// when the page hands the path to a command again.
#include <string>
#include <string_view>

namespace velquist::git {

// Bytes of a path as git prints them -> the text the page receives.
std::string path_text(std::string_view bytes);
// The text a page sends -> the path's bytes again. Text without the NUL form is returned as is.
std::string path_bytes(std::string_view text);

}  // namespace velquist::git
