/*
 * Finds, unpacks and types the page's embedded files. find_asset bisects the table, which must be
 * sorted by path in byte order for the search to find a match. decompress_asset inflates one
 * Brotli stream into a buffer of the recorded size. content_type_for_path maps a file name's
 * extension to a content type.
 */
#include "lib/shell_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace vark::shell {

const EmbeddedFile* find_asset(const AssetTable& table, std::string_view path) {
  const auto it = std::lower_bound(table.files.begin(), table.files.end(), path,
                                   [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  // lower_bound yields the first path not below the key, so an exact comparison is still needed; a
  // missing path lands on its successor or on the end.
  if (it == table.files.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string, std::string> decompress_asset(const EmbeddedFile& file) {
  // The buffer holds exactly the recorded size, so a longer stream does not decode to success, and
  // a shorter one is caught by the size check below.
  std::string out(file.size, '\0');
  size_t decoded = out.size();
  const BrotliDecoderResult r = BrotliDecoderDecompress(file.brotli.size(), file.brotli.data(), &decoded,
                                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS) {
    return make_err(std::string("damaged asset stream for ") + std::string(file.path));
  }
  if (decoded != file.size) {
    return make_err(std::string("asset ") + std::string(file.path) + " decoded to an unexpected size");
  }
  return out;
}

std::string_view content_type_for_path(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".webp", "image/webp"},
  }};
  // Only the last path segment is examined, so a dot in a directory name does not count:
  // /a.b/readme gives application/octet-stream. The extension is lowercased for ASCII letters
  // only, so /img/Logo.PNG gives image/png.
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace vark::shell
