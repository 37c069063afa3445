// The lines both start-up programs print for bench_startup, stamped with the
// CLOCK_MONOTONIC instant they are printed at:
//   @@load-finished <ns>                    the main page's load event
//   @@first-paint <ns> <page-side instants>  the message of first_paint_script.h
#pragma once

#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>

inline long long monotonic_now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

inline void print_load_finished() {
    std::printf("@@load-finished %lld\n", monotonic_now_ns());
    std::fflush(stdout);
}

inline void print_first_paint(WebKitJavascriptResult* message) {
    const long long at = monotonic_now_ns();
    char* json = jsc_value_to_string(webkit_javascript_result_get_js_value(message));
    std::printf("@@first-paint %lld %s\n", at, json ? json : "{}");
    std::fflush(stdout);
    g_free(json);
}
