#include "app/startup.h"

int main(int argc, char** argv) { return velquist::app::run(argc, argv); }
