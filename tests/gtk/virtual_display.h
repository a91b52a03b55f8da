#pragma once
// A virtual X display of the test process's own (Xvfb on a free display number, 1920 x 1080),
// started once and ended with the process. It has no access cookie and no TCP listener: the
// WebKit web process runs in a sandbox with a host name of its own, where the host-bound cookie
// that xvfb-run writes never matches, so under xvfb-run the page is never drawn.
namespace velquist::testing {

// Points DISPLAY at the virtual display; false when Xvfb is missing or would not start (a
// display already in DISPLAY is used then, if there is one).
bool ensure_virtual_display();

}  // namespace velquist::testing
