// The deletion list "todel.dat" in the program's directory and the deferred deletion at Quit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/short_text.h"

namespace quillbox {

// "todel.dat" in the current folder, beside the configuration file: the list belongs to the mailbox that
// the configuration names, not to the program's folder that several mailboxes may share.
ShortText deletionListPath();

// What identifies a message the View showed: its unique id (UIDL; empty when the server gave none)
// and its LIST line after the number (the size).
struct SeenMessage {
    std::string uid;
    std::string size;
};
// The messages of the View that is showing them, by number (index n - 1); a later View replaces them.
void rememberSeenMessages(std::vector<SeenMessage> seen);
// Forgets the View's messages and the run's marks (the list file is the caller's); the deferred
// deletion does so when it has run.
void forgetMarks();

// Appends n (4 bytes, little-endian) unless listed already, and keeps in memory which message n was; a
// cut last record is written over. The list is locked while it is read and written, so two runs in one
// folder cannot interleave. A list that cannot be created, opened, read or written is reported (screen
// line below the prompt, log entry, Enter prompt) and the mark does not take effect.
void markForDeletion(std::int32_t n);
// Logs in, finds each listed message again (by its unique id, or without UIDL by number and size), sends
// DELE for it under its number of now in marking order, then QUIT, so the server removes them. A marked
// message that is gone or changed is not deleted, nor anything in its place; it is shown and logged after
// the logoff. A failed step or a refused DELE is shown and logged and ends it without QUIT (the server
// then keeps every message); a list that cannot be opened ends it silently without QUIT. The caller
// erases the list.
void deleteMarkedMessages();

} // namespace quillbox
