/*
 * Implements the per-web-view report limit: take counts one request of a label against its current
 * window and says whether to report it, and take_dropped hands over the unreported count.
 */
#include "report_budget.h"

#include <utility>

namespace vl {

ReportBudget::Decision ReportBudget::take(const std::string& label, Clock::time_point now) {
    // Pruning runs only when the table is full and the label is new; it forgets views whose window
    // is over with nothing dropped, so the table can still grow past the bound.
    if (views_.size() >= kMaxTracked && !views_.count(label)) {
        for (auto it = views_.begin(); it != views_.end();) {
            const bool quiet = it->second.dropped == 0 && now - it->second.window_start >= window_;
            it = quiet ? views_.erase(it) : std::next(it);
        }
    }
    auto [it, fresh] = views_.try_emplace(label, View{now, 0, 0});
    View& view = it->second;
    if (!fresh && now - view.window_start >= window_) {
        view.window_start = now;
        view.reported = 0;
    }
    if (view.reported >= per_window_) {
        Decision decision;
        // With per_window 3, the fourth request of a window gets report false and count_due set;
        // the fifth gets neither, so one count is scheduled per window.
        if (view.dropped++ == 0) decision.count_due = view.window_start + window_;
        return decision;
    }
    ++view.reported;
    Decision decision{true, view.dropped, std::nullopt};
    view.dropped = 0;
    return decision;
}

std::uint64_t ReportBudget::take_dropped(const std::string& label) {
    auto it = views_.find(label);
    if (it == views_.end()) return 0;
    return std::exchange(it->second.dropped, 0);
}

}  // namespace vl
