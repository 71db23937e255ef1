#include "mailbox/deletion.h"

#include <cstdio>
#include <vector>

#include "mailbox/dialogue.h"
#include "support/files.h"
#include "support/text.h"
#include "terminal/colour.h"
#include "terminal/console.h"

namespace quillbox {

namespace {

constexpr std::size_t recordSize = 4;
// Below the delete-or-next prompt, so the message screen stays readable behind the report.
constexpr ScreenPlace listFailurePlace{1, 24};

const FailureTexts deleRefused{
    .clearFirst = true,
    .lines = {"|15Unable to Delete message.", ""},
    .logMessage = "ERROR!  Message does not exist.",
};

void encode(std::int32_t n, unsigned char (&record)[recordSize]) {
    auto value = static_cast<std::uint32_t>(n);
    for (std::size_t i = 0; i < recordSize; ++i) record[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::int32_t decode(const unsigned char (&record)[recordSize]) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < recordSize; ++i) value |= static_cast<std::uint32_t>(record[i]) << (8 * i);
    return static_cast<std::int32_t>(value);
}

// Reads the whole records from the file's current position; a cut last record is left out.
bool readRecords(std::FILE* file, std::vector<std::int32_t>& numbers) {
    unsigned char record[recordSize];
    while (std::fread(record, 1, recordSize, file) == recordSize) numbers.push_back(decode(record));
    return !std::ferror(file);
}

void reportListFailure(const char* what) {
    showFileFailure(listFailurePlace, ShortText("Unable to ") + what + " the deletion list todel.dat.");
}

} // namespace

ShortText deletionListPath() {
    return programDir() + "todel.dat";
}

void markForDeletion(std::int32_t n) {
    ShortText path = deletionListPath();
    unsigned char record[recordSize];
    encode(n, record);

    std::FILE* file = std::fopen(path.c_str(), "r+b");
    if (file == nullptr && !fileExists(path)) {
        file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) return reportListFailure("create");
        bool written = std::fwrite(record, 1, recordSize, file) == recordSize;
        if (std::fclose(file) != 0 || !written) reportListFailure("write");
        return;
    }
    if (file == nullptr) return reportListFailure("open");

    std::vector<std::int32_t> numbers;
    if (!readRecords(file, numbers)) {
        std::fclose(file);
        return reportListFailure("read");
    }
    for (std::int32_t listed : numbers) {
        if (listed == n) {
            std::fclose(file);
            return;
        }
    }
    // Behind the last whole record, over the bytes of a cut one if there are any.
    bool written = std::fseek(file, static_cast<long>(numbers.size() * recordSize), SEEK_SET) == 0 &&
                   std::fwrite(record, 1, recordSize, file) == recordSize;
    if (std::fclose(file) != 0 || !written) reportListFailure("write");
}

void deleteMarkedMessages() {
    Pop3Dialogue dialogue(deferredDeletionDialogue);
    if (!dialogue.logIn()) return;

    gotoXY(10, 13);
    std::FILE* file = std::fopen(deletionListPath().c_str(), "rb");
    if (file == nullptr) return; // nothing to carry out; the logon simply lapses
    std::vector<std::int32_t> numbers;
    readRecords(file, numbers); // what could be read is carried out
    std::fclose(file);

    CommandRun run(dialogue.session(), dialogue.pipelining(), numbers.size(),
                   [&numbers](std::size_t i) { return "DELE " + numberText(numbers[i]).str(); });
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        gotoXY(10, 13);
        writeColour("|15D|07eleting message " + numberText(numbers[i]) + ".");
        const Reply reply = run.reply(i);
        if (!reply.ok()) {
            showFailure(deleRefused, &reply);
            return;
        }
        gotoXY(50, 13);
        writeColour("|15D|07eleted.");
    }
    dialogue.logOff();
}

} // namespace quillbox
