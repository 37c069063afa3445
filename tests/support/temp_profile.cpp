/*
 * Makes unique folders under /tmp and points this process's XDG data and cache variables into one,
 * removing it when TempProfile ends unless told to keep it.
 */
#include "temp_profile.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace vl::test {

std::string make_temp_dir(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the pattern is copied into a writable,
    // null-terminated buffer.
    std::vector<char> text(pattern.begin(), pattern.end());
    text.push_back('\0');
    if (!mkdtemp(text.data())) throw std::runtime_error("cannot make a folder like " + pattern);
    return text.data();
}

TempProfile::TempProfile(const std::string& prefix, bool keep) : dir_(make_temp_dir(prefix)), keep_(keep) {
    // Only the variables change; the data and cache subfolders are not created here.
    setenv("XDG_DATA_HOME", (dir_ + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ + "/cache").c_str(), 1);
}

TempProfile::~TempProfile() {
    if (keep_) return;
    std::error_code ignored;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace vl::test
