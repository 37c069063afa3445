#include <navigation_patch_script.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

static_assert(!vl::NAVIGATION_PATCH_SCRIPT.empty(), "the script text is usable at compile time");

namespace {

TEST(NavigationPatchText, EqualsTheScriptFileByteForByte) {
    std::ifstream file(VL_NAVIGATION_PATCH_SOURCE_PATH, std::ios::binary);
    ASSERT_TRUE(file.is_open()) << "cannot open " << VL_NAVIGATION_PATCH_SOURCE_PATH;
    const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};

    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(vl::NAVIGATION_PATCH_SCRIPT.size(), bytes.size());
    EXPECT_TRUE(vl::NAVIGATION_PATCH_SCRIPT == bytes) << "compiled-in text differs from the file";
}

}  // namespace
