// vark-tree-memory: the memory of a process and all its descendants (the
// app with its WebKit processes), for scripts/measure-startup.sh. Prints one
// line, two figures in kB:
//   <alone> <pss>
// alone: the distinct physical pages that the tree has resident, each
//   counted once however many of the tree's processes map it: what the tree
//   costs when nothing else runs. It does not move with what else the
//   machine runs, unlike PSS. -1 when the kernel hides page frame numbers
//   (reading them needs CAP_SYS_ADMIN).
// pss: the kernel's proportional set size summed over the tree; shared
//   pages are split among every process on the machine that maps them.
// Usage: vark-tree-memory PID
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::uint64_t kPresent = 1ULL << 63;
constexpr std::uint64_t kFrameMask = (1ULL << 55) - 1;

// Parent of every process, from /proc/<pid>/stat (the name in parentheses
// may hold spaces, so the fields are read after its closing one).
std::multimap<int, int> children_by_parent() {
  std::multimap<int, int> out;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    int parent = 0;
    if (rest >> state >> parent) out.emplace(parent, static_cast<int>(pid));
  }
  closedir(proc);
  return out;
}

std::vector<int> process_tree(int root) {
  const auto children = children_by_parent();
  std::vector<int> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    auto [first, last] = children.equal_range(tree[i]);
    for (auto it = first; it != last; ++it) tree.push_back(it->second);
  }
  return tree;
}

long pss_kb(int pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  while (rollup >> key) {
    if (key == "Pss:" && rollup >> value) return value;
    rollup.ignore(4096, '\n');
  }
  return 0;
}

struct Range {
  std::uint64_t start;
  std::uint64_t end;
};

// The mappings that have anything resident: WebKit reserves many gigabytes
// of address space it never touches, and reading their page map for
// nothing would take seconds.
std::vector<Range> resident_ranges(int pid) {
  std::vector<Range> out;
  std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
  std::string line;
  Range current{0, 0};
  while (std::getline(smaps, line)) {
    if (line.empty()) continue;
    if (line.rfind("Rss:", 0) == 0) {
      if (std::strtol(line.c_str() + 4, nullptr, 10) > 0 && current.end > current.start)
        out.push_back(current);
      continue;
    }
    // A mapping's header line starts with its address range in hex.
    const auto dash = line.find('-');
    const auto space = line.find(' ');
    if (dash == std::string::npos || space == std::string::npos || dash > space) continue;
    char* end = nullptr;
    const std::uint64_t start = std::strtoull(line.c_str(), &end, 16);
    if (end != line.c_str() + dash) continue;
    current = Range{start, std::strtoull(line.c_str() + dash + 1, nullptr, 16)};
  }
  return out;
}

// Adds the frames of the process's resident pages; false when the kernel
// hides them.
bool add_frames(int pid, std::vector<std::uint64_t>& frames) {
  const long page = sysconf(_SC_PAGESIZE);
  const int fd = open(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;  // the process has just ended
  bool visible = true;
  std::vector<std::uint64_t> entries;
  for (const Range& r : resident_ranges(pid)) {
    const std::uint64_t count = (r.end - r.start) / static_cast<std::uint64_t>(page);
    entries.resize(count);
    const auto offset =
        static_cast<off_t>(r.start / static_cast<std::uint64_t>(page) * sizeof(std::uint64_t));
    const ssize_t got = pread(fd, entries.data(), count * sizeof(std::uint64_t), offset);
    if (got <= 0) continue;
    const auto n = static_cast<std::size_t>(got) / sizeof(std::uint64_t);
    for (std::size_t i = 0; i < n; ++i) {
      if ((entries[i] & kPresent) == 0) continue;
      const std::uint64_t frame = entries[i] & kFrameMask;
      if (frame == 0) visible = false;
      frames.push_back(frame);
    }
  }
  close(fd);
  return visible;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vark-tree-memory PID\n");
    return 2;
  }
  const int root = std::atoi(argv[1]);
  long pss = 0;
  bool visible = true;
  std::vector<std::uint64_t> frames;
  for (const int pid : process_tree(root)) {
    pss += pss_kb(pid);
    visible = add_frames(pid, frames) && visible;
  }
  std::sort(frames.begin(), frames.end());
  frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
  const long alone =
      visible ? static_cast<long>(frames.size() * static_cast<std::size_t>(sysconf(_SC_PAGESIZE)) / 1024)
              : -1;
  std::printf("%ld %ld\n", alone, pss);
  return 0;
}
