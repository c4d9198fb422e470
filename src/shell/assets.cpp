/*
 * Serves the embedded web files. A URL path is trimmed to a file path and looked up by exact match
 * in the asset table. The file's brotli data is then decoded out of the shared blob into a buffer
 * of the size the table records. The content type comes from the file's suffix alone.
 */
#include <brotli/decode.h>

#include <algorithm>

#include "shell/asset_table.hpp"

namespace vh::shell {

// Suffixes are matched in table order and case-sensitively, so "/App.JS" gets the fallback type,
// as does any path without a listed suffix.
std::string mime_type_for(std::string_view path) {
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        {".html", "text/html"},        {".js", "text/javascript"},   {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},         {".jpg", "image/jpeg"},        {".jpeg", "image/jpeg"},
        {".webp", "image/webp"},       {".gif", "image/gif"},         {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},      {".woff", "font/woff"},        {".ttf", "font/ttf"},
        {".txt", "text/plain"},        {".wasm", "application/wasm"}, {".mp4", "video/mp4"},
        {".webm", "video/webm"},       {".mp3", "audio/mpeg"},        {".ogg", "audio/ogg"},
    };
    for (auto [ext, type] : types) {
        if (path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext) return std::string(type);
    }
    return "application/octet-stream";
}

std::optional<Asset> load_asset(std::string_view url_path) {
    // Query and fragment are cut first, so "/app.js?v=3#top" is looked up, and typed, as
    // "/app.js".
    if (auto q = url_path.find_first_of("?#"); q != std::string_view::npos) url_path = url_path.substr(0, q);
    if (url_path.empty() || url_path == "/") url_path = "/index.html";
    auto entries = asset_entries();
    auto it = std::find_if(entries.begin(), entries.end(), [&](const AssetEntry& e) { return url_path == e.path; });
    if (it == entries.end()) return std::nullopt;
    Asset asset;
    // The buffer is sized from the table; the decoder writes at most out_size bytes and sets it to
    // the count it wrote.
    asset.bytes.resize(it->size);
    std::size_t out_size = it->size;
    auto rc = BrotliDecoderDecompress(it->compressed_size, asset_blob() + it->offset, &out_size,
                                      reinterpret_cast<uint8_t*>(asset.bytes.data()));
    // A stream that decodes to more or fewer bytes than recorded counts as missing, so a partly
    // filled file is never returned.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != it->size) return std::nullopt;
    asset.mime_type = mime_type_for(url_path);
    return asset;
}

} // namespace vh::shell
