#include "mailbox/capture_file.h"

#include "support/safe_file.h"

namespace quillbox {

std::FILE* createCaptureFile(const char* path) { return openSafeFile(path, SafeMode::createTruncate).file; }

} // namespace quillbox
