#include "support/pass_command.h"

#include "support/clock.h"

namespace quillbox {

PassCommandStatus waitForPassCommand(std::int64_t deadline, const std::function<bool()>& calledOff,
                                     const std::function<bool(std::int64_t msLeft)>& waitSlice) {
    for (;;) {
        if (calledOff && calledOff()) return PassCommandStatus::calledOff;
        const std::int64_t left = deadline - millisNow();
        if (left <= 0) return PassCommandStatus::timedOut;
        if (waitSlice(left)) return PassCommandStatus::ok;
    }
}

std::string passCommandFirstLine(const std::string& output) {
    std::string line = output.substr(0, output.find('\n'));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

const char* passCommandProblem(const PassCommandResult& result) {
    switch (result.status) {
    case PassCommandStatus::ok: return "";
    case PassCommandStatus::notStarted: return "could not be started";
    case PassCommandStatus::failed: return "failed";
    case PassCommandStatus::empty: return "gave no output";
    case PassCommandStatus::timedOut: return "did not end within the timeout";
    case PassCommandStatus::calledOff: return "was called off";
    }
    return "failed";
}

} // namespace quillbox
