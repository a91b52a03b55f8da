#pragma once

namespace velquist::app {

// The process entry: assembles the application and runs it until the user quits.
int run(int argc, char** argv);

}  // namespace velquist::app
