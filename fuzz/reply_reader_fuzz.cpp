// The server's replies through the connection seam: the fuzzer chooses the bytes and how they are cut
// into the pieces that arrive. Properties: every status line keeps to its limit, every data line to its
// piece size, nothing is handed out that did not arrive, and reading always ends.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "pop3/session.h"
#include "net/connection.h"

namespace {

using namespace quillbox;

// Bytes in chunks: the first byte of the input picks the chunk sizes' pattern, the rest is the data.
class ChunkedStream final : public ByteStream {
public:
    ChunkedStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
        seed_ = size_ > 0 ? data_[0] : 1;
        at_ = size_ > 0 ? 1 : 0;
    }
    IoResult receive(char* into, std::size_t room, Deadline) override {
        if (at_ >= size_) return {IoStatus::closed, 0};
        std::size_t chunk = 1 + (seed_ = static_cast<std::uint8_t>(seed_ * 37 + 11)) % 97;
        chunk = std::min({chunk, room, size_ - at_});
        std::memcpy(into, data_ + at_, chunk);
        at_ += chunk;
        received_ += chunk;
        return {IoStatus::done, chunk};
    }
    IoResult send(const char*, std::size_t size, Deadline) override { return {IoStatus::done, size}; }
    std::size_t received() const { return received_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_;
    std::uint8_t seed_;
    std::size_t received_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto owned = std::make_unique<ChunkedStream>(data, size);
    ChunkedStream* stream = owned.get();
    Connection connection(std::move(owned), 1000);
    Pop3Session session(connection);
    std::size_t handedOut = 0;
    // Alternate status lines and multi-line replies, as a View reads them, until the input is used up.
    for (int step = 0; step < 100000 && !connection.ended(); ++step) {
        if (step % 3 == 0) {
            Reply reply = session.readReply();
            FUZZ_CHECK(reply.line.size() <= statusLineLimit);
            FUZZ_CHECK(reply.line.find('\r') == std::string::npos);
            FUZZ_CHECK(!reply.complete || reply.status.length() == 3);
            handedOut += reply.line.size();
        } else {
            std::string line;
            LineRead got = session.readDataLine(line);
            FUZZ_CHECK(line.size() <= dataPieceLimit);
            FUZZ_CHECK(got != LineRead::line || line.find('\n') == std::string::npos);
            handedOut += line.size();
        }
        FUZZ_CHECK(handedOut <= stream->received());
    }
    FUZZ_CHECK(connection.ended() || size > 90000); // every read takes a byte or ends the link
    return 0;
}
