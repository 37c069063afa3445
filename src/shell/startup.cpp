/*
 * Start-up pieces: fatal, the application builder, and build_context_on_thread, which runs the
 * context builder on a fresh pthread with an 8 MiB stack and waits for it. The ThreadJob lives on
 * the caller's stack and is shared with the thread; the caller reads it only after the join, so no
 * lock guards it. Any exception in the thread is reported there and only sets failed, which the
 * caller then turns into a fatal exit.
 */
#include "run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>

#include "app_context.h"
#include "commands.h"
#include "config/app_settings.h"
#include "native_webview.h"
#include "shellkit/plugins.h"
#include "store_webview.h"

namespace vl {

void fatal(const std::string& message) {
    std::cerr << message << std::endl;
    // _Exit skips atexit handlers and static destructors; std::endl has already flushed the
    // message.
    std::_Exit(kFatalExit);
}

namespace {

struct ThreadJob {
    ContextBuilder build;
    shellkit::EmbeddedAssetTable assets;
    ContextThreadInfo* observed = nullptr;
    // Stays null until the builder has returned a context.
    std::unique_ptr<shellkit::AppContext> context;
    bool failed = false;
};

void* context_thread_main(void* arg) {
    auto* job = static_cast<ThreadJob*>(arg);
    pthread_setname_np(pthread_self(), kContextThreadName);
    if (job->observed) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        job->observed->name = name;
        pthread_attr_t attr;
        // pthread_getattr_np reports the attributes of the running thread, so the stack size
        // recorded is the one actually in use.
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &job->observed->stack_size);
            pthread_attr_destroy(&attr);
        }
    }
    try {
        job->context = std::make_unique<shellkit::AppContext>(job->build(job->assets));
    } catch (const std::exception& e) {
        // The thread's own failure report.
        std::cerr << "thread '" << kContextThreadName << "' failed: " << e.what() << std::endl;
        job->failed = true;
    } catch (...) {
        // Anything else thrown ends the same way: nothing may escape the
        // thread, where it would abort the process instead.
        std::cerr << "thread '" << kContextThreadName << "' failed: an exception of unknown type" << std::endl;
        job->failed = true;
    }
    return nullptr;
}

}  // namespace

shellkit::AppBuilder make_app_builder() {
    shellkit::AppBuilder builder;
    builder.plugin(shellkit::plugins::opener());
    builder.plugin(shellkit::plugins::http());
    builder.plugin(shellkit::plugins::fs());
    builder.plugin(make_native_webview_plugin());
    builder.plugin(make_webview_navigation_plugin());
    builder.invoke_handler(dispatch_command);
    return builder;
}

shellkit::AppContext build_context_on_thread(shellkit::EmbeddedAssetTable assets, ContextThreadInfo* observed,
                                             ContextBuilder build) {
    // An empty builder falls back to build_app_context_on_thread.
    ThreadJob job{build ? std::move(build) : ContextBuilder(build_app_context_on_thread), assets, observed, nullptr,
                  false};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextThreadStack);
    pthread_t thread;
    if (int rc = pthread_create(&thread, &attr, context_thread_main, &job); rc != 0) {
        pthread_attr_destroy(&attr);
        fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    }
    pthread_attr_destroy(&attr);
    // The join comes at once, which keeps the job on this stack valid for the thread's whole life.
    pthread_join(thread, nullptr);
    // A null context is treated as a failure too, whatever the flag says.
    if (job.failed || !job.context) fatal("the generated application context failed during creation");
    return std::move(*job.context);
}

}  // namespace vl
