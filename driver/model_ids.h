#pragma once

#include <cstdint>

// A model id: the maker's vendor id in the high half, the product id in the
// low half.
inline constexpr std::uint32_t kVendorModelId = 0x7F3D0000;
