// Keyboard input as a terminal may send it. The input is read twice: once as chunks of bytes and
// decoder calls with chosen waits (the decoder alone), once as what a key source answers to each read
// and the key waits the program makes (the reader over that source).
#include <fuzzer/FuzzedDataProvider.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "terminal/console.h"
#include "terminal/key_decoder.h"

namespace {

using namespace quillbox;
using Clock = std::chrono::steady_clock;

// A console key code: a character (never NUL) or keyScan + a scan code.
bool validKey(int key) { return (key >= 1 && key <= 255) || (key >= keyScan && key <= keyScan + 255); }

void decodeAlone(FuzzedDataProvider& input) {
    static constexpr int waits[] = {0, KeyDecoder::escapeWaitMs - 1, KeyDecoder::escapeWaitMs, 1000};
    KeyDecoder decoder;
    std::size_t fed = 0, keys = 0;
    while (input.remaining_bytes() > 0) {
        if (input.ConsumeBool()) {
            const std::string bytes = input.ConsumeRandomLengthString(16);
            decoder.feed(bytes);
            fed += bytes.size();
            continue;
        }
        const int elapsed = waits[input.ConsumeIntegralInRange<int>(0, 3)];
        const KeyDecoder::Result r = decoder.next(elapsed);
        switch (r.status) {
        case KeyDecoder::Status::Key:
            FUZZ_CHECK(validKey(r.key));
            FUZZ_CHECK(++keys <= fed); // every key takes at least one byte
            break;
        case KeyDecoder::Status::Partial: // only an unfinished sequence within its wait
            FUZZ_CHECK(elapsed < KeyDecoder::escapeWaitMs);
            FUZZ_CHECK(!decoder.empty());
            break;
        case KeyDecoder::Status::Empty:
            FUZZ_CHECK(decoder.empty());
            break;
        }
    }
    // Once the wait has passed, everything fed comes out as keys or is dropped; nothing stays pending.
    for (;;) {
        const KeyDecoder::Result r = decoder.next(KeyDecoder::escapeWaitMs);
        FUZZ_CHECK(r.status != KeyDecoder::Status::Partial);
        if (r.status == KeyDecoder::Status::Empty) break;
        FUZZ_CHECK(validKey(r.key));
        FUZZ_CHECK(++keys <= fed);
    }
    FUZZ_CHECK(decoder.empty());
    decoder.clear();
    FUZZ_CHECK(decoder.next(0).status == KeyDecoder::Status::Empty);
}

// A key source whose every answer comes from the input; it ends when the input does. It checks how it
// is asked: a wait for ever or with time left never becomes a zero-time poll (the program would spin),
// and nothing reads on after the end.
class ScriptedSource : public KeySource {
public:
    explicit ScriptedSource(FuzzedDataProvider& input) : input_(input) {}

    // The key wait being made: its time-out and when it began.
    void waitStarts(int timeoutMs) {
        timeoutMs_ = timeoutMs;
        start_ = Clock::now();
    }
    int reads() const { return reads_; }
    std::size_t fed() const { return fed_; }
    bool ended() const { return ended_; }

    Read read(std::string& out, int timeoutMs) override {
        FUZZ_CHECK(!ended_);
        FUZZ_CHECK(timeoutMs >= -1);
        if (timeoutMs == 0 && timeoutMs_ != 0) {
            FUZZ_CHECK(timeoutMs_ > 0 && Clock::now() >= start_ + std::chrono::milliseconds(timeoutMs_));
        }
        ++reads_;
        if (input_.remaining_bytes() == 0) {
            ended_ = true;
            return Read::End;
        }
        switch (input_.ConsumeIntegralInRange<int>(0, 5)) {
        case 0:
            ended_ = true;
            return Read::End;
        case 1:
            if (timeoutMs >= 0) return Read::Timeout; // a wait for ever cannot time out
            [[fallthrough]];
        default: {
            std::string bytes = input_.ConsumeRandomLengthString(8);
            if (bytes.empty()) bytes = "\x1b";
            fed_ += bytes.size();
            out += bytes;
            return Read::Data;
        }
        }
    }

private:
    FuzzedDataProvider& input_;
    int timeoutMs_ = -1;
    Clock::time_point start_{};
    int reads_ = 0;
    std::size_t fed_ = 0;
    bool ended_ = false;
};

void readThroughReader(FuzzedDataProvider& input) {
    static constexpr int timeouts[] = {-1, 0, 1, 2};
    ScriptedSource source(input);
    KeyReader reader(source);
    std::size_t keys = 0;
    // Bounded: every read takes input, and once the source has ended the reader only drains its bytes.
    for (int step = 0; !reader.ended(); ++step) {
        FUZZ_CHECK(step < 100000);
        const int choice = input.ConsumeIntegralInRange<int>(0, 7);
        if (choice == 7) {
            source.waitStarts(0); // throwing typed keys away polls
            reader.discardPending();
            continue;
        }
        if (choice >= 4) {
            source.waitStarts(-1);
            const int key = reader.nextKey();
            if (key == -1) {
                FUZZ_CHECK(reader.ended());
            } else {
                FUZZ_CHECK(validKey(key));
                FUZZ_CHECK(++keys <= source.fed());
            }
            continue;
        }
        const int timeout = timeouts[choice];
        source.waitStarts(timeout);
        if (reader.waitForKey(timeout)) {
            // The key waited for is there: handed out at once, without another read.
            const int reads = source.reads();
            const int key = reader.nextKey();
            FUZZ_CHECK(source.reads() == reads);
            FUZZ_CHECK(validKey(key));
            FUZZ_CHECK(++keys <= source.fed());
        } else if (timeout == -1) {
            FUZZ_CHECK(reader.ended()); // a wait for ever gives up only at the end of the input
        }
    }
    // Ended: no key is left and no wait reads again.
    FUZZ_CHECK(source.ended());
    const int reads = source.reads();
    FUZZ_CHECK(!reader.waitForKey(0) && !reader.waitForKey(-1) && reader.nextKey() == -1);
    FUZZ_CHECK(source.reads() == reads);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider alone(data, size);
    decodeAlone(alone);
    FuzzedDataProvider reader(data, size);
    readThroughReader(reader);
    return 0;
}
