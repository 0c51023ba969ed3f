// Build-time packer: compresses every file below a directory with Brotli into
// a generated C++ asset table, with the Content-Security-Policy hashes of the
// scripts among them.
//
//   asset_pack <out.cpp> <function> <dir> [--hash-scripts] [--ext .png ...]
//
// --ext keeps only files with one of the given extensions (sources and
// scripts that sit beside the files are left out).
// <function> names the generated `const vark::shell::AssetTable& <function>()`.
// A missing directory gives an empty table.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/shell_assets.hpp"

namespace fs = std::filesystem;

namespace {

struct Packed {
  std::string path;
  std::string content_type;
  std::string data;
  std::vector<std::uint8_t> brotli;
};

bool read_file(const fs::path& p, std::string& out) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool compress(const std::string& data, std::vector<std::uint8_t>& out) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  out.resize(size);
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                            reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                            out.data()) == BROTLI_FALSE) {
    return false;
  }
  out.resize(size);
  return true;
}

std::string base64(const unsigned char* data, size_t n) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    const unsigned v = (static_cast<unsigned>(data[i]) << 16) | (i + 1 < n ? data[i + 1] << 8 : 0) |
                       (i + 2 < n ? data[i + 2] : 0);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < n ? kAlphabet[v & 63] : '=';
  }
  return out;
}

bool sha256_source(const std::string& data, std::string& out) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) return false;
  out = "'sha256-" + base64(digest, len) + "'";
  return true;
}

// A C++ string literal holding s, escaped.
std::string literal(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: asset_pack <out.cpp> <function> <dir> [--hash-scripts] [--ext .png ...]\n";
    return 2;
  }
  const fs::path out_path = argv[1];
  const std::string function = argv[2];
  const fs::path dir = argv[3];
  bool hash_scripts = false;
  std::vector<std::string> extensions;
  for (int i = 4; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--hash-scripts") {
      hash_scripts = true;
    } else if (arg == "--ext" && i + 1 < argc) {
      extensions.emplace_back(argv[++i]);
    } else {
      std::cerr << "asset_pack: unknown argument " << arg << "\n";
      return 2;
    }
  }
  auto wanted = [&](const fs::path& p) {
    if (extensions.empty()) return true;
    const std::string ext = p.extension().string();
    return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
  };

  std::vector<Packed> files;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file() || !wanted(it->path())) continue;
      Packed p;
      p.path = "/" + fs::relative(it->path(), dir).generic_string();
      p.content_type = std::string(vark::shell::content_type_for_path(p.path));
      if (!read_file(it->path(), p.data)) {
        std::cerr << "asset_pack: cannot read " << it->path() << "\n";
        return 1;
      }
      if (!compress(p.data, p.brotli)) {
        std::cerr << "asset_pack: cannot compress " << it->path() << "\n";
        return 1;
      }
      files.push_back(std::move(p));
    }
    if (ec) {
      std::cerr << "asset_pack: cannot walk " << dir << ": " << ec.message() << "\n";
      return 1;
    }
  }
  std::sort(files.begin(), files.end(), [](const Packed& a, const Packed& b) { return a.path < b.path; });

  std::vector<std::string> hashes;
  if (hash_scripts) {
    for (const auto& f : files) {
      const std::string_view path = f.path;
      if (path.ends_with(".js") || path.ends_with(".mjs")) {
        std::string h;
        if (!sha256_source(f.data, h)) {
          std::cerr << "asset_pack: cannot hash " << f.path << "\n";
          return 1;
        }
        hashes.push_back(std::move(h));
      }
    }
  }

  std::ostringstream o;
  o << "// Generated by tools/asset_pack; do not edit.\n"
    << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n"
    << "#include \"lib/shell_assets.hpp\"\n\n"
    << "namespace {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    o << "alignas(16) const std::uint8_t kData" << i << "[] = {";
    for (size_t j = 0; j < files[i].brotli.size(); ++j) {
      if (j % 24 == 0) o << "\n  ";
      o << static_cast<unsigned>(files[i].brotli[j]) << ",";
    }
    o << "\n};\n";
  }
  if (!files.empty()) {
    o << "const vark::shell::EmbeddedFile kFiles[] = {\n";
    for (size_t i = 0; i < files.size(); ++i) {
      o << "  {" << literal(files[i].path) << ", " << literal(files[i].content_type) << ", {kData" << i
        << ", sizeof kData" << i << "}, " << files[i].data.size() << "u},\n";
    }
    o << "};\n";
  }
  if (!hashes.empty()) {
    o << "const std::string_view kHashes[] = {\n";
    for (const auto& h : hashes) o << "  " << literal(h) << ",\n";
    o << "};\n";
  }
  o << "}  // namespace\n\nnamespace vark::shell {\n"
    << "const AssetTable& " << function << "() {\n"
    << "  static const AssetTable table{" << (files.empty() ? "{}" : "kFiles") << ", "
    << (hashes.empty() ? "{}" : "kHashes") << "};\n"
    << "  return table;\n}\n}  // namespace vark::shell\n";

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out << o.str();
  out.close();
  if (!out) {
    std::cerr << "asset_pack: cannot write " << out_path << "\n";
    return 1;
  }
  return 0;
}
