// resolve_acl: reads permission manifests and capabilities, resolves them into
// the allowed-command table and writes it as C++ (see resolver.h for the formats).
//
//   resolve_acl --define NAME=VALUE ... --manifest FILE ... --capability FILE ...
//               --header OUT.h --source OUT.cpp --include TEXT
//
// Capabilities are taken in the order given; that order is the grant order of a key.
// Any defect is reported on standard error and the exit status is 1.
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "resolver.h"

namespace {

using vl::resolve_acl::ResolveError;
using vl::resolve_acl::Source;

Source read_json(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ResolveError(path + ": cannot be read");
    std::ostringstream text;
    text << in.rdbuf();
    try {
        return Source{path, nlohmann::json::parse(text.str())};
    } catch (const nlohmann::json::parse_error& e) {
        throw ResolveError(path + ": not valid JSON: " + e.what());
    }
}

void write_file(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) throw ResolveError(path + ": cannot be written");
}

int usage() {
    std::cerr << "usage: resolve_acl [--define NAME=VALUE]... [--manifest FILE]... [--capability FILE]...\n"
                 "                   --header OUT.h --source OUT.cpp --include TEXT\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> manifest_paths, capability_paths;
    std::map<std::string, std::string> defines;
    std::string header_path, source_path, include_text;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (option == "--manifest") {
            manifest_paths.push_back(value);
        } else if (option == "--capability") {
            capability_paths.push_back(value);
        } else if (option == "--define") {
            const auto equals = value.find('=');
            if (equals == std::string::npos || equals == 0) return usage();
            defines[value.substr(0, equals)] = value.substr(equals + 1);
        } else if (option == "--header") {
            header_path = value;
        } else if (option == "--source") {
            source_path = value;
        } else if (option == "--include") {
            include_text = value;
        } else {
            return usage();
        }
    }
    if (header_path.empty() || source_path.empty() || include_text.empty()) return usage();

    try {
        std::vector<Source> manifests, capabilities;
        for (const auto& path : manifest_paths) manifests.push_back(read_json(path));
        for (const auto& path : capability_paths) capabilities.push_back(read_json(path));
        const auto resolution = vl::resolve_acl::resolve(manifests, capabilities, defines);
        write_file(header_path, vl::resolve_acl::emit_header());
        write_file(source_path, vl::resolve_acl::emit_source(resolution, include_text));
    } catch (const ResolveError& e) {
        std::cerr << "resolve_acl: error: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
