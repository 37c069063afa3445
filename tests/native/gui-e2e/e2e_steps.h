// Steps that many real-application tests take the same way: a fresh start,
// the rail, a sign-in through the real popup and the sign-out, and the fake
// service's request log.
#pragma once

#include <string>
#include <vector>

#include "gui_shell.h"

namespace e2e {

// `text` as a script string literal.
std::string quoted(const std::string& text);

// Runs `body` in the page; true when it returned true.
bool truthy(gui::Shell& shell, const std::string& body);

// Clicks the rail entry whose text is exactly `label`; false when there is none.
bool click_rail(gui::Shell& shell, const std::string& label);

// A script expression for the input of the sign-in popup's field `key`
// (phone, password, code, inviteCode).
std::string bind_field(const std::string& key);

// Types `value` into the sign-in popup's field `key`.
void fill_bind_field(gui::Shell& shell, const std::string& key, const std::string& value);

// Types `text` (digits and lower-case letters) as key presses and releases
// that the window hands to the main web view, as a keyboard would: the page
// sees them only when its thread comes round to them.
void type_keys(gui::Shell& shell, const std::string& text);

// A fresh start of the page, signed out: local storage and the local cache
// database (the remembered payee) dropped, the page reloaded and its rail in
// place.
void start_signed_out(gui::Shell& shell);

// Signs out from 个人中心 through its confirmation dialog, until the token is
// gone.
void sign_out(gui::Shell& shell);

// Opens the sign-in popup through the rail's 个人中心 until its captcha
// picture has loaded; whether it did.
bool open_sign_in_with_captcha(gui::Shell& shell);

// Signs in through the real popup with the fake service's password and
// captcha, until the popup is gone; the token the service issued (empty when
// the sign-in failed).
std::string sign_in(gui::Shell& shell, const std::string& phone);

// A fresh signed-out start at 1440 x 920, then a sign-in as `phone`; the token.
std::string start_and_sign_in(gui::Shell& shell, const std::string& phone);

// Every request the fake service received, in order.
gui::Json request_log();

// The requests the page made to `path` (preflights left out), in the order
// the fake service received them.
std::vector<gui::Json> requests_to(const std::string& path);

}  // namespace e2e
