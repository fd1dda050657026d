#pragma once
#include <webkit2/webkit2.h>

namespace vellmar_shell {

// True when this user may open a DRM render node, the only way the web view reaches a GPU.
bool hardware_rendering_available();

// Without a GPU, WebKit's accelerated compositing runs on Mesa's software rasterizer, which costs
// more than painting the page directly: then the view paints without compositing. With a GPU the
// settings keep WebKit's default.
void choose_rendering(WebKitSettings* settings);

}  // namespace vellmar_shell
