// The command dispatcher: the seven commands the shell offers its pages.
#pragma once

#include <string>
#include <vector>

#include "shellkit/app.h"

namespace vl {

// True when the name is one of the shell's commands (the call is answered now
// or by a task later); false leaves the call to the framework's "not found".
bool dispatch_command(shellkit::App& app, shellkit::Invoke& invoke);

std::string greeting_for(const std::string& name);

// The process arguments, the program's path first; bytes that are not UTF-8
// are replaced so that every argument travels as text.
std::vector<std::string> process_arguments();

}  // namespace vl
