#pragma once
#include <string_view>

namespace tarvido {

// Text of an embedded GLSL file from shaders/, by file name ("output_copy.frag").
// Empty when no such file was embedded.
std::string_view shaderSource(std::string_view name);

}  // namespace tarvido
