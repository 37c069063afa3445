// The web process module in real WebKitGTK views: what it refuses before a
// request leaves a page's process, and what its log says of it. The module
// writes to the standard error it inherits; each test here keeps that of its
// own engine processes in a file and reads the module's lines from it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "gui_shell.h"
#include "local_servers.h"

namespace {

using gui::Json;
using gui::pump_until;
using gui::Shell;
using shellkit::App;

// Standard error of this process and of every process it starts while this
// exists (the engine's web processes inherit it), kept in a file.
class StderrFile {
public:
    StderrFile() {
        char path[] = "/tmp/vl-stderr-XXXXXX";
        const int created = mkstemp(path);
        if (created < 0) throw std::runtime_error("cannot create a file for standard error");
        close(created);
        path_ = path;
        // Appending: the processes that share it never write over each other.
        fd_ = open(path_.c_str(), O_WRONLY | O_APPEND);
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        dup2(fd_, STDERR_FILENO);
    }
    ~StderrFile() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(fd_);
        std::remove(path_.c_str());
    }
    StderrFile(const StderrFile&) = delete;
    StderrFile& operator=(const StderrFile&) = delete;

    std::string text() const {
        std::ifstream in(path_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
    int fd_ = -1;
    int saved_ = -1;
};

// The module's refusal lines: "[shellkit] refused <n> request(s) to the
// application's schemes in the web process: <why> (...)".
struct RefusalLines {
    std::uint64_t total = 0;  // the sum of their counts
    int lines = 0;
    std::uint64_t first = 0;  // the count on the first line
};

RefusalLines refusals(const std::string& log, std::string_view why) {
    const std::string_view head = "[shellkit] refused ";
    const std::string tail = " request(s) to the application's schemes in the web process: " + std::string(why) + " (";
    RefusalLines found;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with(head)) continue;
        char* end = nullptr;
        const std::uint64_t count = std::strtoull(line.c_str() + head.size(), &end, 10);
        if (std::string_view(end).substr(0, tail.size()) != tail) continue;
        if (found.lines++ == 0) found.first = count;
        found.total += count;
    }
    return found;
}

constexpr std::string_view kOrigin = "from an origin that may call no command";
constexpr std::string_view kAddress = "address over the bound";
constexpr std::string_view kHeaders = "headers over the bound";

// The module writes what it held back when the second after a write ends.
// The wait gives a loaded machine room beyond that; a count that is never
// written is never seen, however long the wait.
constexpr int kLogWindowWithRoomMs = 6000;

struct RequestGuard : ::testing::Test {
    StderrFile log;  // first: the shell's engine processes inherit it
    Shell shell;

    // A page of a site no grant names, in a child web view.
    std::string open_foreign_view(const vl::test::LocalHttpServer& site, const std::string& label) {
        const std::string created = shell.js(
            "return await window.__SHELLKIT_INTERNALS__.invoke('plugin:webview|create_webview', "
            "{windowLabel: 'main', options: {label: " +
            Json(label).dump() + ", url: " + Json(site.url("/")).dump() + ", x: 40, y: 30, width: 600, height: 400}})");
        EXPECT_EQ(created, "null");
        const std::string ready = Json("complete" + std::to_string(site.port())).dump();
        pump_until([&] { return shell.js("return document.readyState + location.port", label) == ready; });
        return shell.js("return document.readyState + location.port", label) == ready ? label : std::string();
    }
};

struct ForeignSite : vl::test::LocalHttpServer {
    ForeignSite() {
        http.Get("/", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><html><body>foreign</body></html>", "text/html");
        });
        start();
    }
};

// Sends command requests one after another, `origin_refusals` plain ones and
// then one whose address is over the bound; how each ended.
std::string refused_requests(int origin_refusals) {
    return R"JS(
        const send = async (url) => {
          try { const r = await fetch(url, {method: 'POST', headers: {'Ipc-Args': '%7B%7D'}}); return String(r.status); }
          catch (e) { return 'failed'; }
        };
        const out = [];
        for (let i = 0; i < )JS" +
           std::to_string(origin_refusals) + R"JS(; i += 1) out.push(await send('ipc://localhost/greet'));
        out.push(await send('ipc://localhost/greet?' + 'q'.repeat(16 * 1024)));
        return [...new Set(out)];)JS";
}

// Twenty refusals from a foreign page, then one of another kind, then quiet
// (or the view closed at once): the first is written at once, and every
// count held back is written after it, the kinds apart.
TEST_F(RequestGuard, EveryRefusalIsCountedInTheLogOnceThePageIsQuietOrGone) {
    struct Case {
        const char* name;
        bool close_at_once;
    };
    const Case cases[] = {{"quiet", false}, {"view closed at once", true}};
    std::uint64_t origin_before = 0;
    std::uint64_t address_before = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ForeignSite site;
        const std::string label = open_foreign_view(site, std::string("guarded-site-") + (c.close_at_once ? "2" : "1"));
        ASSERT_FALSE(label.empty());
        ASSERT_EQ(shell.js(refused_requests(20), label), R"(["failed"])");
        if (c.close_at_once) {
            ASSERT_TRUE(shell.runtime->close_webview(label));
        }
        const bool written = pump_until(
            [&] {
                const std::string text = log.text();
                return refusals(text, kOrigin).total == origin_before + 20 &&
                       refusals(text, kAddress).total == address_before + 1;
            },
            kLogWindowWithRoomMs);
        const std::string text = log.text();
        EXPECT_TRUE(written) << text;
        EXPECT_EQ(refusals(text, kOrigin).total, origin_before + 20) << text;
        EXPECT_EQ(refusals(text, kAddress).total, address_before + 1) << text;
        if (!c.close_at_once) {
            // A fresh page's process: its first refusal is written alone, at once.
            EXPECT_EQ(refusals(text, kOrigin).first, 1u) << text;
            (void)shell.runtime->close_webview(label);
        }
        origin_before = refusals(text, kOrigin).total;
        address_before = refusals(text, kAddress).total;
    }
}

// The application's own page may call commands; a request of its whose
// headers are over the module's bound is still cancelled in the page's
// process (the fetch fails; in the window's process it would be answered).
// One within that bound whose argument header is over the argument bound
// reaches the window's process and is answered there.
TEST_F(RequestGuard, HeadersOverTheBoundAreStoppedEvenFromAnOriginThatMayCall) {
    struct Case {
        const char* name;
        std::size_t argument_bytes;
        std::string expected;
    };
    const Case cases[] = {
        {"within the header bound", App::kMaxIpcHeaderArgs + 1,
         "413 " + Json("IPC request arguments are too large (limit 1048576 bytes)").dump()},
        {"over the header bound", App::kMaxIpcHeaders, "failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string sent = shell.js(
            "try {"
            "  const r = await fetch('ipc://localhost/greet', {method: 'POST', headers: {'Ipc-Args': 'x'.repeat(" +
                std::to_string(c.argument_bytes) +
                ")}});"
                "  return r.status + ' ' + await r.text();"
                "} catch (e) { return 'failed'; }",
            "main", 60000);
        EXPECT_EQ(sent, Json(c.expected).dump());
    }
    pump_until([&] { return refusals(log.text(), kHeaders).total >= 1; }, kLogWindowWithRoomMs);
    const std::string text = log.text();
    EXPECT_EQ(refusals(text, kHeaders).total, 1u) << text;
    EXPECT_EQ(refusals(text, kOrigin).total, 0u) << text;
}

}  // namespace
