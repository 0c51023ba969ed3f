#include "platform/linux/plugins/linux_plugins.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "lib/plugins/desktop_entry.hpp"

namespace vark::linux_plugins {

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string dirname_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string basename_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes `bytes` to `path` by way of a temporary file in the same directory:
// whoever reads `path` sees the old or the new file, never a part. The error
// names what failed, with errno kept for the caller.
struct ReplaceFailure {
  int error = 0;
  std::string step;
};

Result<Unit, ReplaceFailure> replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                          mode_t mode) {
  const std::string dir = dirname_of(path);
  std::string temp = dir + "/." + basename_of(path) + ".new-XXXXXX";
  Fd file(::mkostemp(temp.data(), O_CLOEXEC));
  if (file.get() < 0) return make_err(ReplaceFailure{errno, "create a file in " + dir});
  const auto fail = [&](std::string step) {
    const int error = errno;
    ::unlink(temp.c_str());
    return make_err(ReplaceFailure{error, std::move(step)});
  };
  if (!write_all(file.get(), bytes)) return fail("write " + temp);
  if (::fchmod(file.get(), mode) != 0) return fail("set the mode of " + temp);
  if (::fsync(file.get()) != 0) return fail("sync " + temp);
  if (::close(file.release()) != 0) return fail("close " + temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) return fail("rename " + temp);
  // The rename itself is durable only once the directory is synced.
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) (void)::fsync(dir_fd.get());
  return Unit{};
}

}  // namespace

Result<std::string, std::string> current_executable() {
  std::vector<char> buffer(4096);
  while (true) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return make_err("cannot find the running program: " + errno_text(errno));
    if (static_cast<std::size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(n));
    buffer.resize(buffer.size() * 2);
  }
}

// ---- opener ----

plugins::Status GioUrlLauncher::open_url(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error) != FALSE) return Unit{};
  std::string text = "Failed to open the URL";
  if (error != nullptr) {
    text += std::string(": ") + error->message;
    g_error_free(error);
  }
  return make_err(std::move(text));
}

// ---- start at login ----

XdgAutostart::XdgAutostart(AutostartIdentity identity, std::string executable, std::string directory)
    : identity_(std::move(identity)), executable_(std::move(executable)), directory_(std::move(directory)) {}

std::string XdgAutostart::entry_path() const {
  const std::string dir =
      directory_.empty() ? std::string(g_get_user_config_dir()) + "/autostart" : directory_;
  return dir + "/" + identity_.file_name;
}

Result<bool, std::string> XdgAutostart::is_enabled() {
  Fd file(::open(entry_path().c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return make_err("cannot read the autostart entry: " + errno_text(errno));
  }
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_err("cannot read the autostart entry: " + errno_text(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return plugins::autostart_entry_active(text);
}

plugins::Status XdgAutostart::enable() {
  if (executable_.empty()) return make_err(std::string("cannot find the running program"));
  auto entry = plugins::autostart_desktop_entry(identity_.name, identity_.comment, executable_);
  if (!entry) return make_err(std::move(entry).error());
  const std::string path = entry_path();
  const std::string dir = dirname_of(path);
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    return make_err("cannot create " + dir + ": " + errno_text(errno));
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(entry->data());
  auto written = replace_file(path, std::span<const std::uint8_t>(bytes, entry->size()), 0644);
  if (!written) {
    return make_err("cannot write the autostart entry (" + written.error().step +
                    "): " + errno_text(written.error().error));
  }
  return Unit{};
}

plugins::Status XdgAutostart::disable() {
  const std::string path = entry_path();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return make_err("cannot remove the autostart entry: " + errno_text(errno));
  }
  return Unit{};
}

// ---- install ----

ExecutableReplacer::ExecutableReplacer(std::string executable) : executable_(std::move(executable)) {}

std::string ExecutableReplacer::target() const {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#else
  return "linux-unknown";
#endif
}

Result<plugins::InstallOutcome, std::string> ExecutableReplacer::install(
    std::span<const std::uint8_t> package) {
  constexpr std::string_view kDeleted = " (deleted)";
  if (executable_.empty() || executable_.ends_with(kDeleted)) {
    return make_err(std::string("Cannot install the update: the running program's file is gone"));
  }
  if (package.empty()) return make_err(std::string("Cannot install the update: the package is empty"));
  struct stat current {};
  mode_t mode = 0755;
  if (::stat(executable_.c_str(), &current) == 0) mode = current.st_mode & 07777;
  auto replaced = replace_file(executable_, package, mode);
  if (!replaced) {
    const int error = replaced.error().error;
    if (error == EACCES || error == EPERM || error == EROFS) {
      return make_err("Cannot install the update: no permission to replace " + executable_ +
                      "; update it the way it was installed");
    }
    return make_err("Cannot install the update (" + replaced.error().step + "): " + errno_text(error));
  }
  return plugins::InstallOutcome::Replaced;
}

// ---- restart ----

plugins::Status ExecRelauncher::relaunch() {
  if (executable_.empty()) return make_err(std::string("cannot find the running program"));
  requested_ = true;
  return Unit{};
}

plugins::Status ExecRelauncher::exec_if_requested() {
  if (!requested_) return Unit{};
  // The path, not /proc/self/exe: after an update that link still names the
  // old, deleted file.
  std::string arg0 = executable_;
  char* argv[] = {arg0.data(), nullptr};
  ::execv(executable_.c_str(), argv);
  return make_err("cannot start " + executable_ + ": " + errno_text(errno));
}

// ---- main thread ----

void GlibMainThread::post(std::function<void()> task) {
  // Always queued (g_main_context_invoke could run it at once on this thread
  // when no loop owns the context), so tasks run in the order posted.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

LinuxPlugins::LinuxPlugins(AutostartIdentity identity, std::string executable, std::string autostart_dir)
    : autostart_(std::move(identity), executable, std::move(autostart_dir)),
      installer_(executable),
      relauncher_(executable),
      platform_{opener_, autostart_, installer_, relauncher_, main_thread_} {}

}  // namespace vark::linux_plugins
