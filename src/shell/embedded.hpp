// The product's embedded front end (built from ui/ into its own library).
#pragma once

#include "shell/assets.hpp"

namespace vantrel::shell::embedded {
const AssetTable& ui_assets();
}
