/*
 * Implements the Linux services the plugins ask for: opening a URL with the desktop's default
 * handler, turning an XDG autostart entry on and off, replacing the running executable with a
 * downloaded update, re-executing it, and queuing work on the default GLib main context. The
 * autostart entry and the new executable are both written through Replacement, which builds a
 * temporary file beside the target and renames it over the target on commit. Restarting takes two
 * steps: relaunch() only records the request, and exec_if_requested() performs the exec when its
 * caller is ready. LinuxPlugins builds each service and bundles them into platform_.
 */
#include "platform/linux/plugins/linux_plugins.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "lib/plugins/desktop_entry.hpp"

namespace vark::linux_plugins {

namespace {

// Copied into a string at once, since strerror may reuse its buffer on the next call.
std::string errno_text(int error) { return std::strerror(error); }

// Closes a file descriptor when it goes out of scope.
class Fd {
 public:
  // Takes ownership of `fd`; a negative value means no descriptor, so a failed open can be wrapped
  // and then checked through get().
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] int get() const { return fd_; }
  // Hands the descriptor to the caller and leaves -1, so the destructor does not close it a second
  // time.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// "a/b/c" gives "a/b", "/c" gives "/", and "c" (no slash) gives ".".
std::string dirname_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// "/usr/bin/vark" gives "vark"; a path with no slash is returned whole.
std::string basename_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// write may accept fewer bytes than asked, so it loops until all are written and retries on EINTR;
// on any other error it returns false with errno left for the caller, and an empty span returns
// true.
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

// What failed, with errno kept for the caller.
struct ReplaceFailure {
  int error = 0;
  std::string step;
};

// A new file that takes the place of `path` once it is complete: it is
// written as a temporary file in the same directory (mode 0600, so nothing
// runs it meanwhile) and renamed over `path`, so whoever reads `path` sees
// the old or the new file, never a part. Dropped before commit(), the
// temporary file goes.
class Replacement {
 public:
  // For "/x/app.desktop" the temporary file is "/x/.app.desktop.new-" plus six random characters
  // that mkostemp fills in. Keeping it in the same directory keeps the later rename on one
  // filesystem.
  static Result<std::unique_ptr<Replacement>, ReplaceFailure> create(const std::string& path) {
    const std::string dir = dirname_of(path);
    std::string temp = dir + "/." + basename_of(path) + ".new-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return make_err(ReplaceFailure{errno, "create a file in " + dir});
    return std::unique_ptr<Replacement>(new Replacement(path, std::move(temp), fd));
  }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;
  // Before commit, or after a commit that failed partway, this removes the temporary file; after a
  // successful rename temp_ is empty and the new file stays.
  ~Replacement() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }

  Result<Unit, ReplaceFailure> write(std::span<const std::uint8_t> bytes) {
    if (!write_all(file_.get(), bytes)) return fail("write " + temp_);
    // Counts only bytes that were actually written; install() uses this to reject an empty
    // package.
    written_ += bytes.size();
    return Unit{};
  }
  [[nodiscard]] std::uint64_t written() const { return written_; }

  // The mode is set first, so the file appears at `path` with its final permissions. The fsync
  // runs before the rename, so the name never points at unsynced content. Any failure leaves
  // `path` untouched.
  Result<Unit, ReplaceFailure> commit(mode_t mode) {
    if (::fchmod(file_.get(), mode) != 0) return fail("set the mode of " + temp_);
    if (::fsync(file_.get()) != 0) return fail("sync " + temp_);
    // close can report a deferred write error. release() comes first so the Fd does not close the
    // descriptor again.
    if (::close(file_.release()) != 0) return fail("close " + temp_);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return fail("rename " + temp_);
    temp_.clear();
    // The rename itself is durable only once the directory is synced.
    Fd dir_fd(::open(dirname_of(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) (void)::fsync(dir_fd.get());
    return Unit{};
  }

 private:
  Replacement(std::string path, std::string temp, int fd)
      : path_(std::move(path)), temp_(std::move(temp)), file_(fd) {}
  // Reads errno at once, so it must be called right after the call that failed.
  Err<ReplaceFailure> fail(std::string step) const {
    return make_err(ReplaceFailure{errno, std::move(step)});
  }

  std::string path_;
  std::string temp_;  // empty once renamed
  Fd file_;
  std::uint64_t written_ = 0;
};

Result<Unit, ReplaceFailure> replace_file(const std::string& path, std::span<const std::uint8_t> bytes,
                                          mode_t mode) {
  auto replacement = Replacement::create(path);
  if (!replacement) return make_err(std::move(replacement).error());
  // On a write error the Replacement is dropped here, which removes its temporary file.
  if (auto written = (*replacement)->write(bytes); !written) return written;
  return (*replacement)->commit(mode);
}

}  // namespace

// readlink neither NUL-terminates nor reports truncation. A result that fills the buffer may be
// cut short, so the buffer doubles (4096, 8192, ...) until the link fits.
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
  // The URI's scheme chooses the handler. On failure GLib's message, when it gives one, is
  // appended, and the error is then freed.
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

// An empty directory_ means the user's XDG config directory, e.g. "~/.config/autostart".
std::string XdgAutostart::entry_path() const {
  const std::string dir =
      directory_.empty() ? std::string(g_get_user_config_dir()) + "/autostart" : directory_;
  return dir + "/" + identity_.file_name;
}

Result<bool, std::string> XdgAutostart::is_enabled() {
  Fd file(::open(entry_path().c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    // A missing entry, or a parent path that is not a directory, means "not enabled" rather than
    // an error.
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
  // Existence is not enough: the entry's own text decides whether it is active.
  return plugins::autostart_entry_active(text);
}

plugins::Status XdgAutostart::enable() {
  if (executable_.empty()) return make_err(std::string("cannot find the running program"));
  auto entry = plugins::autostart_desktop_entry(identity_.name, identity_.comment, executable_);
  if (!entry) return make_err(std::move(entry).error());
  const std::string path = entry_path();
  const std::string dir = dirname_of(path);
  // Missing parent directories are created with mode 0700, while the entry itself is written with
  // mode 0644.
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
  // An entry that is already absent counts as disabled, so repeated calls succeed.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT && errno != ENOTDIR) {
    return make_err("cannot remove the autostart entry: " + errno_text(errno));
  }
  return Unit{};
}

// ---- install ----

ExecutableReplacer::ExecutableReplacer(std::string executable) : executable_(std::move(executable)) {}

// Fixed at build time from the architecture macros; any other architecture gives "linux-unknown".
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

namespace {

std::string install_failure_text(const std::string& executable, const ReplaceFailure& failure) {
  // Permission and read-only failures get advice instead of the raw errno text, since the program
  // cannot replace a file it does not own.
  if (failure.error == EACCES || failure.error == EPERM || failure.error == EROFS) {
    return "Cannot install the update: no permission to replace " + executable +
           "; update it the way it was installed";
  }
  return "Cannot install the update (" + failure.step + "): " + errno_text(failure.error);
}

// The new executable, written beside the running one as it arrives.
class ExecutableFile final : public plugins::PackageFile {
 public:
  ExecutableFile(std::string executable, std::unique_ptr<Replacement> replacement)
      : executable_(std::move(executable)), replacement_(std::move(replacement)) {}

  plugins::Status write(std::span<const std::uint8_t> piece) override {
    auto written = replacement_->write(piece);
    if (!written) return make_err(install_failure_text(executable_, written.error()));
    return Unit{};
  }

  Result<plugins::InstallOutcome, std::string> install() override {
    if (replacement_->written() == 0)
      return make_err(std::string("Cannot install the update: the package is empty"));
    // The current executable's permission bits are copied, setuid, setgid and sticky bits included
    // (07777); 0755 is used when stat fails.
    struct stat current {};
    mode_t mode = 0755;
    if (::stat(executable_.c_str(), &current) == 0) mode = current.st_mode & 07777;
    auto replaced = replacement_->commit(mode);
    if (!replaced) return make_err(install_failure_text(executable_, replaced.error()));
    return plugins::InstallOutcome::Replaced;
  }

 private:
  std::string executable_;
  std::unique_ptr<Replacement> replacement_;
};

}  // namespace

Result<std::unique_ptr<plugins::PackageFile>, std::string> ExecutableReplacer::begin_package() {
  constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends " (deleted)" to /proc/self/exe once the file has been removed or replaced,
  // so no path is left to replace.
  if (executable_.empty() || executable_.ends_with(kDeleted)) {
    return make_err(std::string("Cannot install the update: the running program's file is gone"));
  }
  // The temporary file is created before any bytes arrive, so a directory the user cannot write to
  // fails before the download starts.
  auto replacement = Replacement::create(executable_);
  if (!replacement) return make_err(install_failure_text(executable_, replacement.error()));
  return std::unique_ptr<plugins::PackageFile>(
      std::make_unique<ExecutableFile>(executable_, std::move(replacement).value()));
}

// ---- restart ----

plugins::Status ExecRelauncher::relaunch() {
  if (executable_.empty()) return make_err(std::string("cannot find the running program"));
  // Only marks the request; exec_if_requested() replaces the process later.
  requested_ = true;
  return Unit{};
}

plugins::Status ExecRelauncher::exec_if_requested() {
  if (!requested_) return Unit{};
  // The path, not /proc/self/exe: after an update that link still names the
  // old, deleted file.
  std::string arg0 = executable_;
  // execv needs non-const strings, hence the copy; the program is started with its path as its
  // only argument.
  char* argv[] = {arg0.data(), nullptr};
  ::execv(executable_.c_str(), argv);
  // execv returns only when it fails.
  return make_err("cannot start " + executable_ + ": " + errno_text(errno));
}

// ---- main thread ----

void GlibMainThread::post(std::function<void()> task) {
  // Always queued (g_main_context_invoke could run it at once on this thread
  // when no loop owns the context), so tasks run in the order posted.
  GSource* source = g_idle_source_new();
  // An idle source at default priority, not idle priority, so the task does not wait behind other
  // default-priority events.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      +[](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source after one call runs each task exactly once; GLib then calls the
        // destroy function, which deletes the heap std::function.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  // A null context means the default main context. Dropping the local reference leaves the context
  // holding the source until it has run.
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// The same executable path is copied into the autostart, installer and relauncher services;
// platform_ refers to the member services.
LinuxPlugins::LinuxPlugins(AutostartIdentity identity, std::string executable, std::string autostart_dir)
    : autostart_(std::move(identity), executable, std::move(autostart_dir)),
      installer_(executable),
      relauncher_(executable),
      platform_{opener_, autostart_, installer_, relauncher_, main_thread_} {}

}  // namespace vark::linux_plugins
