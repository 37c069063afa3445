#include "run.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "app_context.h"
#include "config/app_settings.h"
#include "shellkit/desktop.h"

namespace vl {

namespace {

// The language of the page (the `lang` of index.html).
constexpr std::string_view kPageLanguage = "zh-CN";

}  // namespace

void run() {
    shellkit::AppBuilder builder = make_app_builder();
    shellkit::EmbeddedAssetTable assets = embedded_assets();
    auto build_context = [&assets] {
#ifdef VL_TEST_HOOKS
        // Test builds only: lets a test drive the context-failure path, with a
        // standard exception or (value "non-standard") with something else.
        ContextBuilder build;
        if (const char* fail = std::getenv("VL_TEST_FAIL_CONTEXT")) {
            if (std::string_view(fail) == "non-standard")
                build = [](shellkit::EmbeddedAssetTable) -> shellkit::AppContext { throw 42; };
            else
                build = [](shellkit::EmbeddedAssetTable) -> shellkit::AppContext {
                    throw std::runtime_error("injected context failure");
                };
        }
        return build_context_on_thread(assets, nullptr, build);
#else
        return build_context_on_thread(assets);
#endif
    };
    // The engine is given the page's language (the `lang` of index.html), so that what it draws
    // itself, such as the calendar and the empty text of a date field, is Chinese too.
    auto code = shellkit::run_desktop_app(std::move(builder), build_context,
                                          {std::string(config::IDENTIFIER), {std::string(kPageLanguage)}});
    if (!code) fatal("error while running the application: " + code.error());
    std::exit(code.value());
}

}  // namespace vl
