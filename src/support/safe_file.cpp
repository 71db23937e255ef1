#include "support/safe_file.h"

#include <cerrno>
#include <system_error>

#include "support/files.h"

namespace quillbox {

bool replaceWholeFile(const std::string& path, std::string_view bytes, std::string& why) {
    const std::string temp = path + ".new";
    erasePath(temp); // left by a run that was killed while writing
    // A new file only: never writes through a file or link someone else put there.
    SafeOpen opened = openSafeFile(temp, SafeMode::createNewPrivate);
    if (opened.file == nullptr) {
        why = opened.why;
        return false;
    }
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), opened.file) == bytes.size();
    if (!written) why = std::generic_category().message(errno);
    written = written && flushToDisk(opened.file, why);
    if (std::fclose(opened.file) != 0 && written) {
        why = std::generic_category().message(errno);
        written = false;
    }
    if (written && moveOver(temp, path, why)) return true;
    erasePath(temp);
    return false;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
    bytes.clear();
    SafeOpen opened = openSafeFile(path, SafeMode::readOnly);
    if (opened.file == nullptr) return false;
    char buffer[8192];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, opened.file)) > 0) bytes.append(buffer, got);
    const bool readable = !std::ferror(opened.file);
    std::fclose(opened.file);
    return readable;
}

} // namespace quillbox
