#include "support/pass_command.h"

namespace quillbox {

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
