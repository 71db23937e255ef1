#include "net/connection.h"

#include <cstring>

#include "support/clock.h"

namespace quillbox {

namespace {

// Large enough for the longest line piece a caller asks for (4096) with its line end and a look behind it.
constexpr std::size_t bufferSize = 16384;

} // namespace

Connection::Ended Connection::endedBy(IoStatus status) {
    if (status == IoStatus::timedOut) return Ended::silent;
    return status == IoStatus::calledOff ? Ended::calledOff : Ended::closed;
}

Connection::Connection(std::unique_ptr<ByteStream> stream, int silenceMs)
    : stream_(std::move(stream)), silenceMs_(silenceMs < 1 ? 1 : silenceMs),
      buffer_(std::make_unique<char[]>(bufferSize)) {
    if (!stream_) ended_ = Ended::closed;
}

bool Connection::fill() {
    if (ended_ != Ended::no) return false;
    if (start_ > 0) {
        std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    // Silence counts from the start of this wait, which begins as the last byte arrived or the caller began.
    IoResult got = stream_->receive(buffer_.get() + end_, bufferSize - end_, millisNow() + silenceMs_);
    if (got.status == IoStatus::done) {
        end_ += got.count;
        return true;
    }
    ended_ = endedBy(got.status);
    return false;
}

LineRead Connection::readLine(std::string& line, std::size_t maxLength) {
    if (maxLength < 1) maxLength = 1;
    if (maxLength > bufferSize - 2) maxLength = bufferSize - 2;
    std::size_t searched = 0; // bytes known to hold no LF
    for (;;) {
        const char* bytes = buffer_.get() + start_;
        const std::size_t waiting = end_ - start_;
        // A line end can stand at most two bytes behind a line of maxLength bytes.
        const std::size_t reach = std::min(waiting, maxLength + 2);
        if (reach > searched) {
            const void* lf = std::memchr(bytes + searched, '\n', reach - searched);
            if (lf != nullptr) {
                std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes);
                std::size_t length = (at > 0 && bytes[at - 1] == '\r') ? at - 1 : at;
                if (length <= maxLength) {
                    line.assign(bytes, length);
                    start_ += at + 1;
                    return LineRead::line;
                }
            }
            searched = reach;
        }
        if (waiting > maxLength) {
            line.assign(bytes, maxLength);
            start_ += maxLength;
            return LineRead::piece;
        }
        if (!fill()) {
            line.assign(buffer_.get() + start_, end_ - start_);
            start_ = end_ = 0;
            if (ended_ == Ended::calledOff) return LineRead::calledOff;
            return ended_ == Ended::silent ? LineRead::silent : LineRead::closed;
        }
    }
}

int Connection::peekByte(int waitMs) {
    if (end_ == start_ && ended_ == Ended::no) {
        if (waitMs >= silenceMs_) {
            fill();
        } else {
            if (start_ > 0) start_ = end_ = 0; // nothing is buffered: the buffer starts afresh
            // The stream's own waits run the hook (Escape calls this one off too).
            const IoResult got = stream_->receive(buffer_.get(), bufferSize, millisNow() + (waitMs < 0 ? 0 : waitMs));
            if (got.status == IoStatus::done) end_ = got.count;
            else if (got.status != IoStatus::timedOut) ended_ = endedBy(got.status);
        }
    }
    if (end_ == start_) return -1;
    return static_cast<unsigned char>(buffer_[start_]);
}

bool Connection::send(std::string_view bytes) {
    if (ended_ != Ended::no) return false;
    IoResult sent = stream_->send(bytes.data(), bytes.size(), millisNow() + silenceMs_);
    if (sent.status == IoStatus::done) return true;
    ended_ = endedBy(sent.status);
    return false;
}

bool Connection::sendAhead(std::string_view bytes) {
    if (ended_ != Ended::no) return false;
    IoResult sent = stream_->sendAhead(bytes.data(), bytes.size(), millisNow() + silenceMs_);
    if (sent.status == IoStatus::done) return true;
    ended_ = endedBy(sent.status);
    return false;
}

std::unique_ptr<ByteStream> Connection::takeStream() {
    if (buffered() != 0 || ended_ != Ended::no) return nullptr;
    return std::move(stream_);
}

void Connection::drop() { useStream(nullptr); }

bool Connection::startTls(const TlsPolicy& policy, TlsOutcome& outcome) {
    outcome = TlsOutcome{};
    std::unique_ptr<ByteStream> plain = takeStream();
    if (!plain) {
        outcome.failure = TlsFailure::none;
        useStream(nullptr);
        return false;
    }
    std::unique_ptr<ByteStream> secured = quillbox::startTls(std::move(plain), policy, silenceMs_, outcome);
    const bool ok = secured != nullptr;
    useStream(std::move(secured));
    if (outcome.failure == TlsFailure::calledOff) callOff();
    return ok;
}

void Connection::callOff() {
    useStream(nullptr);
    ended_ = Ended::calledOff;
}

void Connection::onWait(WaitHook hook) {
    onWait_ = std::move(hook);
    if (stream_) stream_->watch(onWait_);
}

void Connection::useStream(std::unique_ptr<ByteStream> stream) {
    stream_ = std::move(stream);
    if (stream_) stream_->watch(onWait_);
    if (!stream_) {
        ended_ = Ended::closed;
        start_ = end_ = 0; // nothing of the old stream is read any more
    }
}

} // namespace quillbox
