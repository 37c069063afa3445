#include "shellkit/invoke.h"

namespace shellkit {

struct InvokeResolver::State {
    ReplySink sink;
    MainThreadPoster poster;
    std::atomic<bool> answered{false};
};

InvokeResolver::InvokeResolver(ReplySink sink, MainThreadPoster poster) : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
    state_->poster = std::move(poster);
}

bool InvokeResolver::answered() const { return state_ && state_->answered.load(); }

void InvokeResolver::send(InvokeReply reply) const {
    if (!state_ || state_->answered.exchange(true)) return;  // exactly once
    if (state_->poster) {
        // The poster decides whether a hop to the event-loop thread is needed.
        state_->poster([state = state_, reply = std::move(reply)]() mutable { state->sink(std::move(reply)); });
    } else {
        state_->sink(std::move(reply));
    }
}

}  // namespace shellkit
