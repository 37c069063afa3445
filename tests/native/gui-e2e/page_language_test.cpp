// The engine is given the page's language: what pages read of it, and what it
// formats and draws itself (date fields, their calendar), is Chinese whatever
// the machine's locale.
#include <gtest/gtest.h>

#include "gui_shell.h"

namespace {

using gui::pump_until;
using gui::Shell;

TEST(PageLanguage, TheEngineSpeaksThePagesLanguage) {
    Shell shell;
    pump_until([&] { return shell.js("return document.readyState") == "\"complete\""; });
    EXPECT_EQ(shell.js("return document.documentElement.lang"), "\"zh-CN\"");
    EXPECT_EQ(shell.js("return navigator.language"), "\"zh-CN\"");
    EXPECT_EQ(shell.js("return new Intl.DateTimeFormat().resolvedOptions().locale"), "\"zh-CN\"");
    EXPECT_EQ(shell.js("return new Date(2026, 11, 17).toLocaleDateString()"), "\"2026/12/17\"");
}

}  // namespace
