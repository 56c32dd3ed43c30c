#pragma once
// Who the program is. The identifier names the per-user application-data folder, and with it
// where the paired devices are kept, so it must never change between releases.
namespace qlm::config {
inline constexpr const char* kProductName = "Quillmere Companion";
inline constexpr const char* kVersion = "0.1.0";
inline constexpr const char* kIdentifier = "com.quillmere.companion";
} // namespace qlm::config
