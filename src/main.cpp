/*
 * Passes the process arguments on and returns the run's exit status.
 */
#include "shell/run.h"

int main(int argc, char** argv) {
  return velquist::shell::run(argc, argv);
}
