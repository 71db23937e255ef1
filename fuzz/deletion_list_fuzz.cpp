// The deletion list, from any file it may find (none, empty, cut records, repeated numbers) through a run
// of marks, some of numbers listed already. The list lives in the current folder, so the harness works in a
// scratch folder (program's folder too) and leaves nothing where it was started; the corpus and artifact
// paths it is given are best absolute (scripts/fuzz.sh gives them so).
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "mailbox/deletion.h"
#include "support/files.h"
#include "terminal/console_memory.h"

namespace {

using namespace quillbox;

constexpr std::size_t recordSize = 4; // a message number, little-endian

std::string fileBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::int32_t recordAt(const std::string& bytes, std::size_t index) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < recordSize; ++i)
        value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[index * recordSize + i])) << (8 * i);
    return static_cast<std::int32_t>(value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    overrideProgramDir(ShortText(quillbox::fuzz::scratchFolder().string()));
    std::filesystem::current_path(quillbox::fuzz::scratchFolder());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string path = deletionListPath().str();
    std::filesystem::remove(path);
    std::vector<std::int32_t> listed;
    if (input.ConsumeBool()) {
        const std::string start = input.ConsumeRandomLengthString(64);
        std::ofstream(path, std::ios::binary).write(start.data(), static_cast<std::streamsize>(start.size()));
        for (std::size_t i = 0; i < start.size() / recordSize; ++i) listed.push_back(recordAt(start, i));
    }

    MemoryConsole& console = openMemoryConsole();
    bool reported = false; // a failure report waits for Enter
    console.onExhausted = [&reported] { reported = true; };

    Marks marks;
    for (int made = 0; made < 64 && input.remaining_bytes() > 0; ++made) {
        const bool again = !listed.empty() && input.ConsumeBool();
        const std::int32_t n = again ? listed[input.ConsumeIntegralInRange<std::size_t>(0, listed.size() - 1)]
                                     : input.ConsumeIntegral<std::int32_t>();
        const std::string before = fileBytes(path);
        const bool wasListed = std::find(listed.begin(), listed.end(), n) != listed.end();

        markForDeletion(marks, n);

        FUZZ_CHECK(!reported && console.output.empty()); // a writable folder: every mark takes effect
        const std::string after = fileBytes(path);
        if (wasListed) {
            FUZZ_CHECK(after == before); // listed already: no duplicate, the file is left alone
            continue;
        }
        // One whole record behind the whole ones before, over the bytes of a cut one; those before kept.
        const std::size_t whole = listed.size();
        FUZZ_CHECK(after.size() == (whole + 1) * recordSize);
        FUZZ_CHECK(after.compare(0, whole * recordSize, before, 0, whole * recordSize) == 0);
        FUZZ_CHECK(recordAt(after, whole) == n);
        listed.push_back(n);
    }

    return 0;
}
