#pragma once
// The web interface's files, embedded brotli-compressed (see tools/embed_assets).
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vh::shell {

struct AssetEntry {
    const char* path; // URL path, e.g. "/index.html"
    std::size_t offset;
    std::size_t compressed_size;
    std::size_t size;
};

const unsigned char* asset_blob();
std::span<const AssetEntry> asset_entries();

struct Asset {
    std::string bytes;
    std::string mime_type;
};

// The decompressed file for a URL path ("/" means "/index.html"; a query is ignored).
std::optional<Asset> load_asset(std::string_view url_path);
std::string mime_type_for(std::string_view path);

} // namespace vh::shell
