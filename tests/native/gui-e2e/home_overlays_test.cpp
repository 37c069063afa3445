// Layers over the home view in the real application: the share QR preview
// parks the store view so that the preview is fully visible, and a toast
// ("刷新成功" after a refresh) leaves the store view where it is and shows
// where the view does not cover it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_env.h"
#include "gui_shell.h"

namespace {

using e2e::screenshot;
using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

bool truthy(Shell& shell, const std::string& body) { return shell.js(body) == "true"; }

std::string store_label(Shell& shell) {
    for (const auto& info : shell.runtime->webviews())
        if (info.label.rfind("vl-official-", 0) == 0) return info.label;
    return "";
}

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

Rect page_rect(Shell& shell, const std::string& selector) {
    auto r = Json::parse(
        shell.js("const e = document.querySelector(" + Json(selector).dump() +
                 "); if (!e) return null; const b = e.getBoundingClientRect();"
                 "return [Math.round(b.left), Math.round(b.top), Math.round(b.width), Math.round(b.height)]"));
    if (!r.is_array()) return {};
    return {r[0].get<double>(), r[1].get<double>(), r[2].get<double>(), r[3].get<double>()};
}

Rect view_rect(Shell& shell, const std::string& label) {
    auto b = shell.runtime->webview_bounds(label);
    if (!b) return {};
    return {b.value().x, b.value().y, b.value().width, b.value().height};
}

bool overlaps(const Rect& a, const Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool parked(const Rect& r) { return r.x == -99999 && r.width == 1; }

// Signs a member of agent level 1 in (the share block then shows) and waits
// for the store view over its surface; returns its label.
std::string home_with_store_view(Shell& shell) {
    shell.js(
        "localStorage.setItem('token', 'fake-token-home');"
        "localStorage.setItem('user', JSON.stringify({ phone: '13800138000', nickname: '测试会员', agent_level: 1, "
        "invite_code: 'INV778' }));"
        "location.reload(); return null");
    pump_for(300);
    pump_until([&] { return truthy(shell, "return !!document.querySelector('.desktop-share-support__qr-image')"); },
               20000);
    std::string label;
    pump_until(
        [&] {
            label = store_label(shell);
            return !label.empty() && view_rect(shell, label) == page_rect(shell, ".vl-official-embed__surface");
        },
        20000);
    return label;
}

TEST(HomeOverlays, TheQrPreviewParksTheStoreViewAndShowsInFull) {
    Shell shell;
    const std::string label = home_with_store_view(shell);
    ASSERT_FALSE(label.empty());
    const Rect surface = page_rect(shell, ".vl-official-embed__surface");
    ASSERT_EQ(view_rect(shell, label), surface);

    shell.js("document.querySelector('.desktop-share-support__qr').click(); return null");
    pump_until([&] { return truthy(shell, "return !!document.querySelector('.qr-preview__card')"); });
    pump_until([&] { return parked(view_rect(shell, label)); }, 5000);
    EXPECT_TRUE(parked(view_rect(shell, label)));
    // Nothing of the store view is left over the preview's card.
    const Rect card = page_rect(shell, ".qr-preview__card");
    EXPECT_GT(card.width, 0);
    EXPECT_TRUE(overlaps(card, surface));  // the card would be under the view if it were not parked
    EXPECT_FALSE(overlaps(card, view_rect(shell, label)));
    pump_for(1000);  // the opening animation ends and the screen catches up
    screenshot("home-qr-preview.png");

    // Closing the preview brings the view back over its surface.
    shell.js("document.querySelector('.qr-preview__close').click(); return null");
    pump_until([&] { return view_rect(shell, label) == surface; }, 5000);
    EXPECT_EQ(view_rect(shell, label), surface);
}

TEST(HomeOverlays, ARefreshToastLeavesTheStoreViewInPlaceAndStaysReadable) {
    Shell shell;
    home_with_store_view(shell);

    shell.js("document.querySelector('.desktop-home__refresh').click(); return null");
    // The refresh reloads the dashboard, which renews the page host (a new
    // view); "刷新成功" follows once the loads are done.
    pump_until(
        [&] {
            return truthy(shell,
                          "const t = document.querySelector('.van-toast'); return !!t && "
                          "t.textContent.includes('刷新成功') && getComputedStyle(t).display !== 'none'");
        },
        10000);
    std::string label;
    pump_until(
        [&] {
            label = store_label(shell);
            return !label.empty() && view_rect(shell, label) == page_rect(shell, ".vl-official-embed__surface");
        },
        10000);
    ASSERT_FALSE(label.empty());
    const Rect placed = view_rect(shell, label);
    // A toast shown before the new view stood moves to the top edge once it stands.
    pump_until([&] { return !overlaps(page_rect(shell, ".van-toast"), placed); }, 1500);
    const Rect toast = page_rect(shell, ".van-toast");
    EXPECT_GT(toast.width, 0);
    EXPECT_FALSE(overlaps(toast, placed))
        << "toast at " << toast.x << "," << toast.y << " " << toast.width << "x" << toast.height;
    // While the toast shows, the view never moves or parks.
    std::vector<Rect> samples;
    bool captured = false;
    while (truthy(
        shell,
        "const t = document.querySelector('.van-toast'); return !!t && getComputedStyle(t).display !== 'none'")) {
        samples.push_back(view_rect(shell, label));
        pump_for(100);
        if (!captured && samples.size() == 6) {  // the screen has caught up with the page by now
            screenshot("home-refresh-toast.png");
            captured = true;
        }
        if (samples.size() > 60) break;
    }
    EXPECT_GE(samples.size(), 5u);
    for (const auto& sample : samples) EXPECT_EQ(sample, placed);
    EXPECT_EQ(store_label(shell), label);
}

}  // namespace
