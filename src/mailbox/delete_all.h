// Delete all: after a warning and a Yes/No question, DELE 1 to the count, then QUIT.
#pragma once

namespace quillbox {

void deleteAllMessages();

} // namespace quillbox
