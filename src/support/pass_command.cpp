#include "support/pass_command.h"

namespace quillbox {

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
