// A connection to the server: a byte stream (plain or TLS) with its own buffered line reader. Knows
// nothing of POP3.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/stream.h"
#include "net/tls.h"

namespace quillbox {

enum class LineRead {
    line,   // a whole line, without its line end
    piece,  // the first maxLength bytes of a longer line; the rest comes with the next reads
    closed,   // the stream ended or failed before a line end
    silent,   // nothing came for the silence limit
    calledOff // the wait hook called a wait off (the user typed Escape)
};

class Connection {
public:
    // silenceMs: how long any one wait may last without a byte (at least 1 ms is used).
    Connection(std::unique_ptr<ByteStream> stream, int silenceMs);

    // The next line into line (replacing it): the bytes up to the first LF, without the LF and without a
    // CR right before it; any other CR, and NUL bytes, are data. A CR LF pair that arrives in two parts is
    // one line end. closed, silent and calledOff leave in line the bytes of an unfinished line (possibly
    // none), and end the connection: every later read gives the same answer at once with an empty line, and every
    // send fails. maxLength must be at least 1. Whatever follows the line end stays buffered.
    LineRead readLine(std::string& line, std::size_t maxLength);
    // The first byte not yet handed out, waiting for one at most waitMs (never beyond the silence limit);
    // -1 when none came. A wait shorter than the silence limit that ends empty leaves the connection as
    // it was; one of the whole limit, or a close, ends it as readLine would.
    int peekByte(int waitMs);
    // Sends the bytes as they stand; false when the connection has ended or the send failed or timed
    // out (which ends it).
    bool send(std::string_view bytes);
    // Sends the bytes without waiting for room: what the socket does not take at once goes out during the
    // later reads and sends (ByteStream::sendAhead). False when the connection has ended or the send failed.
    bool sendAhead(std::string_view bytes);
    // Whether sendAhead never waits for the server, which may be waiting for its replies to be read.
    bool sendsAhead() const { return stream_ && stream_->sendsAhead(); }
    // Whether each piece sent leaves at once (TCP_NODELAY).
    bool sendsAtOnce() const { return stream_ && stream_->sendsAtOnce(); }

    // Bytes received and not yet handed out.
    std::size_t buffered() const { return end_ - start_; }
    bool ended() const { return ended_ != Ended::no; }
    // It ended because the wait hook called a wait off (a read's or a send's, or the TLS handshake's).
    bool calledOff() const { return ended_ == Ended::calledOff; }
    // Ends the connection as called off (a wait on its stream that ran elsewhere was called off).
    void callOff();
    // Ends the connection where it stands (a broken reply: what follows would be out of step); every later
    // read gives closed.
    void drop();
    // Lays TLS over the connection from where it stands (POP3S before the greeting, or after STLS's +OK),
    // bounded by the silence limit, the certificate checked as policy says. False, with the connection
    // ended and outcome saying why, when bytes wait unread (they would be taken for replies after the
    // handshake: failure none) or the TLS start failed; a handshake called off ends it as called off.
    bool startTls(const TlsPolicy& policy, TlsOutcome& outcome);
    int silenceMs() const { return silenceMs_; }
    // Run by every wait on the stream, this one's and any laid over it later (see waitInSlices): the
    // caller shows what it waits on, and may call the wait off, which ends the connection.
    void onWait(WaitHook hook);

private:
    enum class Ended { no, closed, silent, calledOff };
    // The stream, for TLS to be laid over it; only while nothing is buffered, else null. The connection has
    // no stream until useStream gives it one.
    std::unique_ptr<ByteStream> takeStream();
    void useStream(std::unique_ptr<ByteStream> stream);
    static Ended endedBy(IoStatus status);
    // One wait for more bytes; false when the connection ended instead.
    bool fill();

    std::unique_ptr<ByteStream> stream_;
    WaitHook onWait_;
    int silenceMs_;
    Ended ended_ = Ended::no;
    std::unique_ptr<char[]> buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

} // namespace quillbox
