// A fresh folder of one test's own under the system's temporary directory,
// removed with everything in it when the object goes, pass or fail. Shared by
// every test area.
#pragma once

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>

namespace vztest {

class ScratchDir {
 public:
  ScratchDir() {
    namespace fs = std::filesystem;
    // Tests of one process and of parallel processes make folders side by side:
    // a name is taken only when this object created it.
    std::random_device seed;
    do {
      path_ = (fs::temp_directory_path() / ("vazezav-test-" + std::to_string(seed()) + "-" + std::to_string(seed())))
                  .string();
    } while (!fs::create_directories(path_));
  }
  ~ScratchDir() {
    namespace fs = std::filesystem;
    // A test may leave a folder it took the rights from; removal needs them back.
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
      if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of `name` in the folder; nothing is made.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes `bytes` to the file `name` in the folder; its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string file = *this / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  // A symbolic link `name` in the folder pointing at the folder `target`; its path.
  std::string Link(const std::string& name, const std::string& target) const {
    const std::string link = *this / name;
    std::filesystem::create_directory_symlink(target, link);
    return link;
  }

  // Every name in the folder, hidden ones too: a partial file is hidden.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) names.insert(entry.path().filename().string());
    return names;
  }
  std::size_t EntryCount() const { return Names().size(); }

 private:
  std::string path_;
};

// A whole file's bytes; empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vztest
