// Shared set-up of the real-application end-to-end tests: the fake service on
// the port of the build's API origin, and the local proxy through which the
// engine reaches the test marketplace.
#pragma once

#include <string>

namespace e2e {

// "http://127.0.0.1:<port>": the fake service that the build's front end talks to.
const std::string& fake_service_origin();

// One request to the fake service (a control endpoint, say); returns the body.
// Throws std::runtime_error when the service does not answer with 2xx.
std::string fake_service_call(const std::string& method, const std::string& path, const std::string& json_body = "");

// Saves the X screen as artifacts/screenshots/<name> for people to look at.
void screenshot(const std::string& name);

}  // namespace e2e
