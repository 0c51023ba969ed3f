#include "lib/plugins/desktop_entry.hpp"

#include <cstdint>

namespace vark::plugins {

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    const std::uint32_t min[] = {0, 0x80, 0x800, 0x10000};
    if (cp < min[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// The string escapes of a Desktop Entry value; applied after the Exec
// quoting, so a backslash of the quoting becomes two.
std::string escape_value(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out.push_back(c);
    }
  }
  // A leading space would be dropped by readers.
  if (!out.empty() && out.front() == ' ') out.replace(0, 1, "\\s");
  return out;
}

// One argument of the Exec key, always quoted: inside double quotes only ",
// `, $ and \ need a backslash; a literal % is written %% since % starts a
// field code.
std::string quoted_argument(std::string_view argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quoted.push_back('\\');
      quoted.push_back(c);
    } else if (c == '%') {
      quoted += "%%";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace

Result<std::string, std::string> desktop_exec_value(std::string_view path) {
  if (path.empty()) return make_err(std::string("the program's path is empty"));
  if (path.find('\0') != std::string_view::npos || !valid_utf8(path)) {
    return make_err(std::string("the program's path cannot be written into an autostart entry"));
  }
  if (path.find('%') == std::string_view::npos) return escape_value(quoted_argument(path));
  // GIO looks for the program named by the first argument before it turns
  // "%%" back into "%", so an entry naming such a path is refused and never
  // starts. The shell is named first instead and runs exactly the path, which
  // it gets as $0 after the field codes have been expanded.
  return escape_value("/bin/sh -c " + quoted_argument("exec \"$0\"") + " " + quoted_argument(path));
}

Result<std::string, std::string> autostart_desktop_entry(std::string_view name, std::string_view comment,
                                                         std::string_view executable) {
  auto exec = desktop_exec_value(executable);
  if (!exec) return exec;
  std::string text = "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.0\n";
  text += "Name=" + escape_value(name) + "\n";
  text += "Comment=" + escape_value(comment) + "\n";
  text += "Exec=" + *exec + "\n";
  text += "Terminal=false\n";
  text += "X-GNOME-Autostart-enabled=true\n";
  return text;
}

bool autostart_entry_active(std::string_view text) {
  bool in_main_group = false;
  bool active = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("[")) {
      in_main_group = line == "[Desktop Entry]";
    } else if (in_main_group) {
      const std::size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        std::string_view key = line.substr(0, eq);
        std::string_view value = line.substr(eq + 1);
        while (!key.empty() && key.back() == ' ') key.remove_suffix(1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        if (key == "Hidden" && value == "true") active = false;
        if (key == "X-GNOME-Autostart-enabled" && value == "false") active = false;
      }
    }
    start = nl + 1;
  }
  return active;
}

}  // namespace vark::plugins
