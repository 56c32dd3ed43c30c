#pragma once
// The page compiled into the program (generated from the built page folder).
#include "config/asset_table.hpp"

namespace qlm::embedded {
const config::AssetTable& page_assets();
} // namespace qlm::embedded
