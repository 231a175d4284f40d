#include "updater/install.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <utility>

#include "model/hash.hpp"
#include "platform/clip.hpp"
#include "platform/env.hpp"
#include "platform/error.hpp"
#include "platform/os_error.hpp"
#include "updater/address.hpp"
#include "updater/http_client.hpp"
#include "updater/launch.hpp"
#include "updater/progress.hpp"

namespace kestrune::updater {
namespace {

namespace fs = std::filesystem;
using Failed = std::unexpected<std::string>;

constexpr size_t kBufferSize = 65'536;
constexpr auto kProgressGap = std::chrono::milliseconds(80);

const char kFolderFailure[] = "无法创建临时更新目录：";
const char kDiskFailure[] = "写入磁盘失败：";

// A descriptor closed on every path unless handed on.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The claim of the one install of this user: an exclusive lock on a file
// beside the update folder, held until the claim ends (or, once an installer
// runs, until the process does).
std::expected<Fd, std::string> claim_install(const fs::path& lock_path) {
  Fd fd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return Failed(kFolderFailure + platform::os_error_text(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return Failed("已经有一个更新在进行了");
    return Failed(kFolderFailure + platform::os_error_text(errno));
  }
  return fd;
}

// Whatever is at `folder` goes, links not followed (a planted link is removed,
// its target kept); then one mkdir, private to the user. Anything left there
// makes the mkdir fail.
std::expected<void, std::string> renew_folder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  if (::mkdir(folder.c_str(), 0700) != 0)
    return Failed(kFolderFailure + platform::os_error_text(errno));
  return {};
}

// 0, or the errno of the failed write; EIO stands for a write that took nothing.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

bool digests_match(std::string_view expected, std::string_view actual) {
  if (expected.size() != actual.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != actual[i]) return false;
  }
  return true;
}

struct Downloaded {
  uint64_t bytes = 0;
  std::optional<uint64_t> declared;
  std::string digest;
};

// Steps from the client to the closed file. On any failure after the file is
// created the partial file is removed: it is never verified nor started.
std::expected<Downloaded, std::string> download(UpdateHost& host, const UpdaterConfig& config,
                                                std::string_view url, const fs::path& file) {
  auto client = TRY(build_update_client(config.download_wait, config.trust));
  auto response = client.get(url);
  if (!response) return Failed("下载安装包失败：" + response.error().description());
  int status = response->status();
  if (status < 200 || status > 299)
    return Failed("下载失败，服务器返回状态码 " + std::to_string(status));

  Downloaded out;
  out.declared = response->declared_length();
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return Failed("无法写入安装包：" + platform::os_error_text(errno));
  auto discard = [&](std::string text) {
    std::error_code ignored;
    fs::remove(file, ignored);
    return Failed(std::move(text));
  };

  model::Sha256Stream digest;
  std::array<char, kBufferSize> buffer;
  auto last_event = std::chrono::steady_clock::now();
  for (;;) {
    auto n = response->read(buffer);
    if (!n) return discard("下载中断：" + n.error().description());
    if (*n == 0) break;
    std::string_view piece(buffer.data(), *n);
    if (int e = write_all(fd.get(), piece))
      return discard(kDiskFailure + platform::os_error_text(e));
    digest.update(piece);
    out.bytes += *n;
    auto now = std::chrono::steady_clock::now();
    if (now - last_event >= kProgressGap) {
      emit_update_progress(host, "downloading", out.bytes, out.declared);
      last_event = now;
    }
  }
  // A lost final flush shows only here; the file must not run unseen.
  if (::close(fd.release()) != 0) return discard(kDiskFailure + platform::os_error_text(errno));
  out.digest = digest.finish_hex();
  return out;
}

}  // namespace

std::optional<fs::path> update_folder(const UpdaterConfig& config) {
  if (!config.folder_base) return std::nullopt;
  return *config.folder_base / platform::kAppFolder / kUpdateFolder;
}

std::string installer_file_name(std::string_view address) {
  address = address.substr(0, address.find_first_of("?#"));
  size_t slash = address.rfind('/');
  if (slash != std::string_view::npos) address.remove_prefix(slash + 1);
  std::string name;
  for (char c : address) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_';
    if (keep) name.push_back(c);
  }
  return name.empty() ? "Kestrune-setup.exe" : name;
}

std::expected<void, std::string> run_install_update(UpdateHost& host, const UpdaterConfig& config,
                                                    std::string_view download_url,
                                                    std::optional<std::string_view> sha256) {
  if (!is_allowed_download_address(download_url))
    return Failed("更新下载地址必须使用 https:// 协议");
  // Nothing downloaded is ever started unchecked.
  std::string_view expected = sha256 ? platform::trim_white_space(*sha256) : std::string_view();
  if (expected.empty()) return Failed("未提供安装包的 SHA-256 校验值，已取消安装");

  auto folder = update_folder(config);
  if (!folder) return Failed(kFolderFailure + platform::os_error_text(ENOENT));
  std::error_code ec;
  fs::create_directories(folder->parent_path(), ec);
  if (ec) return Failed(kFolderFailure + platform::os_error_text(ec.value()));
  auto claim = TRY(claim_install(fs::path(*folder).concat(".lock")));
  TRY(renew_folder(*folder));

  fs::path file = *folder / installer_file_name(download_url);
  emit_update_progress(host, "downloading", 0, std::nullopt);
  auto done = TRY(download(host, config, download_url, file));
  uint64_t total = done.declared.value_or(done.bytes);
  emit_update_progress(host, "downloading", done.bytes, total);

  emit_update_progress(host, "verifying", done.bytes, total);
  if (!digests_match(expected, done.digest)) {
    fs::remove(file, ec);
    return Failed("安装包校验失败（SHA-256 不匹配），请稍后重试");
  }
  emit_update_progress(host, "installing", done.bytes, total);
  TRY(launch_installer(host, file));
  // The claim outlives us: the installer now owns the folder.
  (void)claim.release();
  return {};
}

}  // namespace kestrune::updater
