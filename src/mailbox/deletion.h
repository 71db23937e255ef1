// The run's marks, their stored form "todel.dat" beside quillbox.cfg, and the deferred deletion at Quit.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/short_text.h"

namespace quillbox {

// "todel.dat" in the current folder, beside the configuration file: the list belongs to the mailbox that
// the configuration names, not to the program's folder that several mailboxes may share.
ShortText deletionListPath();

// What identifies a message the View showed: its unique id (UIDL; empty when the server gave it none
// of at most uniqueIdLimit bytes) and its LIST line after the number (the size). Where no id serves,
// its Message-ID, Date and From as well, which the deferred deletion compares with TOP n 0.
struct SeenMessage {
    std::string uid;
    std::string size;
    bool uidRepeated = false; // the server gave its id to another message too: the id tells nothing
    std::string messageId{}, date{}, from{};
};
// Fills seen's Message-ID, Date and From from a message's header block: lines ended by CR LF (or LF),
// up to the first empty line; folded lines unfolded, names in any case, the first of each name wins,
// each value trimmed and cut at 255 bytes; a missing one stays empty.
void noteHeaderIdentity(SeenMessage& seen, std::string_view header);
// The run's marks: the messages of the View that is showing them, by number (index n - 1), and for each
// number marked which message it was. One object, owned by the run and handed to the View, which fills
// it, and to the deferred deletion, which carries it out; todel.dat is its stored form.
class Marks {
public:
    // A later View's messages replace the earlier ones; the marks made stay.
    void rememberSeen(std::vector<SeenMessage> seen) { seen_ = std::move(seen); }
    // Forgets the View's messages and the marks (the list file is the caller's).
    void forget() {
        seen_.clear();
        marked_.clear();
    }
    const std::vector<SeenMessage>& seen() const { return seen_; }
    // A number marked in two Views may stand for two messages; each is carried out.
    std::map<std::int32_t, std::vector<SeenMessage>>& marked() { return marked_; }

private:
    std::vector<SeenMessage> seen_;
    std::map<std::int32_t, std::vector<SeenMessage>> marked_;
};

// Appends n (4 bytes, little-endian) unless listed already, and keeps in memory which message n was; a
// cut last record is written over. The list is locked while it is read and written, so two runs in one
// folder cannot interleave. A list that cannot be created, opened, read or written is reported (screen
// line below the prompt, log entry, Enter prompt) and the mark does not take effect.
void markForDeletion(Marks& marks, std::int32_t n);
// Logs in, finds each listed message again (by its unique id; where it has no usable one, under its
// number when its size, Message-ID, Date and From are still those the View saw, asked with LIST n and
// TOP n 0), sends DELE for it under its number of now in marking order, then QUIT, so the server
// removes them. A marked message that is gone, changed, or whose id the server gives to another
// message too is not deleted, nor anything in its place; it is shown and logged after the logoff. A
// failed step or a refused DELE is shown and logged and ends it without QUIT (the server then keeps
// every message); a list that cannot be opened ends it silently without QUIT. When QUIT after accepted
// DELEs is refused or its reply never comes, its texts are shown and a second, unseen login finds out
// which marked messages are gone and which remain (or that this cannot be known), shown and logged
// below them. The marks are forgotten once it has run; the caller erases the list.
void deleteMarkedMessages(Marks& marks);

} // namespace quillbox
