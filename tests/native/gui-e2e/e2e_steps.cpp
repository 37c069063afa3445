/*
 * Drives the real application's page for end-to-end tests by running script in the main web view
 * through Shell::js, then polling with pump_until or pump_for until the page reaches the wanted
 * state. The sign-in steps build on each other: start_signed_out wipes storage and reloads,
 * open_sign_in_with_captcha reaches the popup through the rail, fill_bind_field sets its fields,
 * and the token is read back from local storage. type_keys instead feeds synthetic GDK key events
 * to the toplevel window, and requests_to filters the fake service's request log.
 */
#include "e2e_steps.h"

#include <gtest/gtest.h>

#include "e2e_env.h"

namespace e2e {

using gui::Json;
using gui::pump_for;
using gui::pump_until;
using gui::Shell;

// Json's dump escapes quotes and backslashes, so the text a"b becomes "a\"b", ready to paste into
// a script.
std::string quoted(const std::string& text) { return Json(text).dump(); }

// shell.js hands back the result as JSON text, so only a literal boolean true matches; a string
// "true" comes back quoted and counts as false.
bool truthy(Shell& shell, const std::string& body) { return shell.js(body) == "true"; }

bool click_rail(Shell& shell, const std::string& label) {
    return truthy(
        shell,
        "const b = [...document.querySelectorAll('.desktop-sidebar-menu__item')].find(b => b.textContent.trim() === " +
            Json(label).dump() + "); if (!b) return false; b.click(); return true");
}

std::string bind_field(const std::string& key) {
    // Matches an input that carries the attribute itself or an input inside a wrapper that carries
    // it; the first in document order wins.
    return "document.querySelector('input[data-clear-key=\"" + key + "\"], [data-clear-key=\"" + key + "\"] input')";
}

void fill_bind_field(Shell& shell, const std::string& key, const std::string& value) {
    // Setting value alone fires no event, so a bubbling input event is dispatched for listeners on
    // the field or its ancestors to see the change.
    shell.js("const el = " + bind_field(key) + "; el.value = " + Json(value).dump() +
             "; el.dispatchEvent(new Event('input', {bubbles: true})); return null");
}

void type_keys(Shell& shell, const std::string& text) {
    // The key events are sent to the window, and the main web view must hold focus to receive
    // them.
    ASSERT_TRUE(shell.runtime->set_webview_focus("main").ok());
    GtkWidget* window = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    // Takes the first visible window of type GTK_WINDOW_TOPLEVEL, skipping popups; the loop stops
    // as soon as one is found.
    for (GList* item = toplevels; item != nullptr && window == nullptr; item = item->next)
        if (gtk_widget_get_visible(GTK_WIDGET(item->data)) &&
            gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_TOPLEVEL)
            window = GTK_WIDGET(item->data);
    g_list_free(toplevels);
    ASSERT_NE(window, nullptr);
    GdkDisplay* display = gtk_widget_get_display(window);
    GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
    for (const char c : text) {
        // Each byte goes through unsigned char so that bytes above 127 do not sign-extend into
        // huge code points.
        const guint keyval = gdk_unicode_to_keyval(static_cast<guint32>(static_cast<unsigned char>(c)));
        GdkKeymapKey* keys = nullptr;
        gint count = 0;
        gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &count);
        for (const GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* event = gdk_event_new(type);
            // The event holds its own reference to the GDK window, which gdk_event_free releases.
            event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
            event->key.send_event = TRUE;
            event->key.time = GDK_CURRENT_TIME;
            event->key.keyval = keyval;
            // When the keymap has no entry for the keyval, keycode and group stay 0.
            event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
            event->key.group = count > 0 ? static_cast<guint8>(keys[0].group) : 0;
            gdk_event_set_device(event, keyboard);
            gtk_main_do_event(event);
            gdk_event_free(event);
        }
        g_free(keys);
    }
}

void start_signed_out(Shell& shell) {
    // __oldPage marks the current document; the reload happens whichever of success, error or
    // blocked the deletion reports.
    shell.js(
        "window.__oldPage = true; localStorage.clear(); const r = indexedDB.deleteDatabase('vl-local-cache');"
        "r.onsuccess = r.onerror = r.onblocked = () => location.reload(); return null");
    // The flag is gone only in the reloaded document, and the rail must show seven entries; the
    // count comes back as the JSON text 7.
    pump_until([&] {
        return shell.js(
                   "return !window.__oldPage && document.querySelectorAll('.desktop-sidebar-menu__item').length") ==
               "7";
    });
}

void sign_out(Shell& shell) {
    ASSERT_TRUE(click_rail(shell, "个人中心"));
    pump_until([&] { return truthy(shell, "return !!document.querySelector('.overview-page__logout')"); }, 10000);
    shell.js("document.querySelector('.overview-page__logout').click(); return null");
    // A non-null offsetParent picks the confirm button of the dialog actually shown, among hidden
    // ones.
    const std::string shown_confirm = "[...document.querySelectorAll('.van-dialog__confirm')].find(b => b.offsetParent)";
    pump_until([&] { return truthy(shell, "return !!" + shown_confirm); }, 10000);
    shell.js(shown_confirm + "?.click(); return null");
    pump_until([&] { return truthy(shell, "return !localStorage.getItem('token')"); }, 10000);
    // The wait is repeated as an assertion so that a timeout fails the test.
    ASSERT_TRUE(truthy(shell, "return !localStorage.getItem('token')"));
}

bool open_sign_in_with_captcha(Shell& shell) {
    auto captcha_shown = [&] {
        return truthy(shell,
                      "const i = document.querySelector('.system-overview-bind-popup img[alt=\"验证码\"]'); return !!i "
                      "&& i.complete && i.naturalWidth > 0 && !!i.offsetParent");
    };
    // Up to 20 tries 500 ms apart; the rail is clicked on tries 0, 5, 10 and 15 to reopen the
    // popup if it has not appeared.
    for (int attempt = 0; attempt < 20 && !captcha_shown(); ++attempt) {
        if (attempt % 5 == 0) click_rail(shell, "个人中心");
        pump_for(500);
    }
    return captcha_shown();
}

std::string sign_in(Shell& shell, const std::string& phone) {
    EXPECT_TRUE(open_sign_in_with_captcha(shell));
    fill_bind_field(shell, "phone", phone);
    fill_bind_field(shell, "password", "abc123");
    fill_bind_field(shell, "code", "ab12");
    pump_for(200);
    EXPECT_TRUE(truthy(shell,
                       "const b = [...document.querySelectorAll('.system-overview-bind-popup button')].filter(b => "
                       "b.textContent.trim() === '登录').pop(); if (!b) return false; b.click(); return true"));
    const std::string signed_in =
        "const u = JSON.parse(localStorage.getItem('user') || '{}'); return !!localStorage.getItem('token') "
        "&& u.phone === " +
        Json(phone).dump();
    pump_until([&] { return truthy(shell, signed_in); }, 15000);
    if (!truthy(shell, signed_in)) {
        ADD_FAILURE() << "not signed in as " << phone;
        return "";
    }
    const std::string popup_gone = "return !document.querySelector('.system-overview-bind-popup')?.offsetParent";
    pump_until([&] { return truthy(shell, popup_gone); });
    EXPECT_TRUE(truthy(shell, popup_gone));
    // getItem's result comes back as JSON string text; parsing it removes the quotes.
    return Json::parse(shell.js("return localStorage.getItem('token') || ''")).get<std::string>();
}

std::string start_and_sign_in(Shell& shell, const std::string& phone) {
    start_signed_out(shell);
    EXPECT_TRUE(shell.runtime->resize_window("main", 1440, 920));
    return sign_in(shell, phone);
}

Json request_log() { return Json::parse(fake_service_call("GET", "/__control/requests")); }

std::vector<Json> requests_to(const std::string& path) {
    std::vector<Json> out;
    for (const auto& request : request_log())
        if (request.value("path", "") == path && request.value("method", "") != "OPTIONS") out.push_back(request);
    return out;
}

}  // namespace e2e
