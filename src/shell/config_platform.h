// The two file-system calls the setup needs to write the configuration file safely; one file per platform
// implements them (config_posix.cpp, config_win32.cpp). Only src/shell includes this header.
#pragma once

#include <string>
#include <string_view>

namespace quillbox::configfile {

// Creates a NEW file at path, readable and writable by its owner alone, writes bytes into it and closes
// it. False when the file exists already or any step fails; a file that was created but could not be
// written whole is left for the caller to erase.
bool writeNewPrivateFile(const std::string& path, std::string_view bytes);
// Moves the file from over to, replacing a file of that name in one step. False when that fails.
bool replaceFile(const std::string& from, const std::string& to);

} // namespace quillbox::configfile
