#pragma once
#include <string>

namespace velquist::git {

// The subject of every automatic checkpoint commit, from the loop and from archiving alike:
// "checkpoint: auto-save <local %Y-%m-%d %H:%M> (SQUASH ME)".
std::string auto_save_message();

}  // namespace velquist::git
