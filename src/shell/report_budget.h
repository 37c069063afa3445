// How much one web view may write to the logs about its app-tab requests and
// refused navigations: a page can ask thousands of times a second, and each
// request is a few debug records and often a standard-error line. Per web
// view, the first `per_window` requests of each window of `window` time are
// reported; the rest are counted, and the count goes out when the window
// ends (take_dropped(), at the time the first unreported one names), or with
// the next request that is reported, whichever comes first.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace vl {

class ReportBudget {
public:
    using Clock = std::chrono::steady_clock;

    struct Decision {
        bool report = false;
        // Requests not reported since the last one that was (only set on a
        // reported one).
        std::uint64_t dropped_before = 0;
        // Set on the first unreported request of a window: when the window
        // ends, and the count is due.
        std::optional<Clock::time_point> count_due;
    };

    ReportBudget(std::size_t per_window, Clock::duration window) : per_window_(per_window), window_(window) {}

    Decision take(const std::string& label, Clock::time_point now);

    // The requests of `label` not reported since the last one that was, and
    // the count is zeroed: written when the window ends.
    std::uint64_t take_dropped(const std::string& label);

    // Web views with a count kept (for the bound on this table itself).
    std::size_t tracked() const { return views_.size(); }

private:
    struct View {
        Clock::time_point window_start;
        std::size_t reported = 0;
        std::uint64_t dropped = 0;
    };
    // Past this many web views, those with nothing to tell are forgotten.
    static constexpr std::size_t kMaxTracked = 64;

    std::size_t per_window_;
    Clock::duration window_;
    std::map<std::string, View> views_;
};

}  // namespace vl
