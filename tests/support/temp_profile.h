// Fresh, empty folders for the engine profile of a test or benchmark, so that
// it never reads or writes the user's own.
#pragma once

#include <string>

namespace vl::test {

// A new folder /tmp/<prefix>-XXXXXX; throws std::runtime_error when it cannot
// be made.
std::string make_temp_dir(const std::string& prefix);

// Points XDG_DATA_HOME and XDG_CACHE_HOME of this process at <dir>/data and
// <dir>/cache of a new folder, and removes that folder again at the end
// (unless `keep`: a test program that ends with exit() leaves it behind).
class TempProfile {
public:
    explicit TempProfile(const std::string& prefix, bool keep = false);
    ~TempProfile();
    TempProfile(const TempProfile&) = delete;
    TempProfile& operator=(const TempProfile&) = delete;

    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    bool keep_;
};

}  // namespace vl::test
