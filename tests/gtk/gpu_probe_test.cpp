#include "shell/gtk/gpu_probe.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace velquist::shell {
namespace {

TEST(GpuProbe, NamesSoftwareRasterisers) {
  for (const char* soft : {"llvmpipe (LLVM 15.0.6, 256 bits)", "softpipe", "Google SwiftShader",
                           "Software Rasterizer", "swrast"}) {
    EXPECT_TRUE(is_software_renderer(soft)) << soft;
  }
  for (const char* gpu : {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "AMD Radeon RX 6600 (radeonsi, navi23)",
                          "NVIDIA GeForce RTX 3060/PCIe/SSE2", "virgl"}) {
    EXPECT_FALSE(is_software_renderer(gpu)) << gpu;
  }
}

TEST(GpuProbe, AMachineWithoutARenderNodeRendersInSoftware) {
  std::error_code ec;
  bool render_node = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    render_node |= entry.path().filename().string().starts_with("renderD");
  }
  if (render_node) GTEST_SKIP() << "this machine has a GPU render node";
  EXPECT_EQ(display_rendering(), Rendering::Software);
  EXPECT_EQ(rendering_name(display_rendering()), "software");
}

}  // namespace
}  // namespace velquist::shell
