#pragma once
// The working folder of the learning mode's tutor: the tutor reads text that other agents
// produced, so it never runs in the home folder or a repository, only in an empty folder of its own.
#include <chrono>
#include <string>

#include "platform/result.h"

namespace velquist::agents {

// Tutor folders older than this are left over from earlier requests and are removed.
inline constexpr std::chrono::hours kTutorFolderLifetime{24};

// Makes a new empty folder "velquist-tutor-XXXXXX" (mode 0700) in the system's temporary folder
// and answers its path; removes this user's tutor folders older than kTutorFolderLifetime.
Result<std::string> create_tutor_folder();

}  // namespace velquist::agents
