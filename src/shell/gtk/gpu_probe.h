#pragma once
// Whether the web view's WebGL and compositing will be drawn by a GPU. The page animates its logo
// and blurs backdrops only on a GPU: a software rasteriser (Mesa's llvmpipe, as under Xvfb) spends a
// whole core on them.
#include <string_view>

namespace velquist::shell {

enum class Rendering { Hardware, Software, Unknown };

// Decided once per process: no render node, LIBGL_ALWAYS_SOFTWARE or a software GL renderer mean
// Software; a hardware renderer means Hardware; a probe that cannot run leaves Unknown.
Rendering display_rendering();

// The renderer name as the page is told it ("hardware", "software", "unknown").
std::string_view rendering_name(Rendering rendering);

// Whether an OpenGL renderer string names a software rasteriser.
bool is_software_renderer(std::string_view renderer);

}  // namespace velquist::shell
