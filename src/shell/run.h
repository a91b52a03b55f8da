#pragma once

namespace velquist::shell {

// The process entry: assembles the application in its fixed order and runs the event loop on
// the main thread until the user quits. Flags: --serve [--port N], --has-window.
int run(int argc, char** argv);

}  // namespace velquist::shell
