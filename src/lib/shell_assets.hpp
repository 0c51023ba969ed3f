// The page's files, compressed into the program at build time
// (tools/asset_pack), and how the shell serves them from memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vark/result.hpp"

namespace vark::shell {

struct EmbeddedFile {
  std::string_view path;                 // begins with "/"
  std::string_view content_type;         // e.g. "text/html; charset=utf-8"
  std::span<const std::uint8_t> brotli;  // one Brotli stream (RFC 7932)
  std::size_t size = 0;                  // decoded size in bytes
};

struct AssetTable {
  // Sorted by path (byte order), so lookups can bisect.
  std::span<const EmbeddedFile> files;
  // Policy sources that allow the page's script: "'sha256-<base64>'" each.
  std::span<const std::string_view> script_hashes;
};

// nullptr when the path is not in the table.
const EmbeddedFile* find_asset(const AssetTable& table, std::string_view path);

// The decoded bytes, or a text saying why the stream is damaged.
Result<std::string, std::string> decompress_asset(const EmbeddedFile& file);

// The content type the packer gives a file by its name's extension.
std::string_view content_type_for_path(std::string_view path);

// The generated table of the page built into this program (library
// vark_page_assets; empty when the program is built without the page).
const AssetTable& page_assets();

// The tray glyphs, packed the same way (library vark_page_assets).
const AssetTable& icon_assets();

}  // namespace vark::shell
