// A string field that names a scene by path or short name.
#pragma once

#include <string>

namespace demo {

/// Marks a field as a scene name, so that a layout tool can offer its scenes to pick from.
/// It behaves as the plain string it is.
using ScenePath = std::string;

}  // namespace demo
