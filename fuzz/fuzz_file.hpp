#pragma once
// For targets whose reader takes a path: one file per fuzzing process,
// rewritten with each input and removed when the process ends.

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kestrune::fuzz {

class InputFile {
 public:
  // `name` is the file's name inside a fresh private folder, so that the
  // reader sees the stem and extension a product would give it.
  explicit InputFile(const std::string& name) {
    std::string tmpl = (base_folder() / "kestrune-fuzz-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    folder_ = tmpl;
    path_ = folder_ / name;
  }
  ~InputFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const std::filesystem::path& write(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path_.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
    return path_;
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  // Memory-backed where the system has it: every input is written once.
  static std::filesystem::path base_folder() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }

  std::filesystem::path folder_;
  std::filesystem::path path_;
};

}  // namespace kestrune::fuzz
