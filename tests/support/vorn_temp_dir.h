// A directory of the test's own under TMPDIR, removed with its files at destruction.
#ifndef VORN_TEMP_DIR_H
#define VORN_TEMP_DIR_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace vorn_test {

// Makes a new directory of mode 0700 named <prefix>.XXXXXX under TMPDIR (or
// /tmp) and answers its path; empty when it could not be made.
inline std::string make_temp_dir(const std::string &prefix)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
}

class TempDir {
public:
    // path() is empty when the directory could not be made.
    explicit TempDir(const std::string &prefix = "vorn_test") : path_(make_temp_dir(prefix)) {}
    ~TempDir()
    {
        std::error_code ignored;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace vorn_test

#endif
