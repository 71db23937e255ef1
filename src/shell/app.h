// The program's spine: start-up order, main loop, quitting. Gives the exit code.
#pragma once

namespace quillbox {

int runQuillbox(int argc, char** argv);

} // namespace quillbox
