// What the message screen shows of a captured message, decoded from the server's bytes: header values
// with their encoded words and raw UTF-8, and the first lines of the message's text out of its MIME
// structure, transfer encoding, character set and HTML. Pure functions; the capture files stay as the
// server sent them.
//
// Every text these functions give is screen text: code page 437 bytes with no byte that the console
// acts on (BEL, BS, LF, CR) or that a terminal would (NUL, TAB, ESC). Text in a declared, known charset
// is converted through Unicode (appendUnicodeAsCp437); text in no declared charset, or an unknown one,
// is taken as code page 437 as it stands, so block art drawn in it still shows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillbox {

// A header field's value for the screen. RFC 2047 encoded words (B and Q, any letter case, a charset
// with an RFC 2231 language) are decoded and the blanks between two adjacent ones dropped; adjacent
// words of one charset are decoded together, so a character split between them survives. A malformed
// word stays as it stands; one in an unknown charset shows its decoded bytes as they stand. The rest
// is UTF-8 when the whole value is (RFC 6532; a sequence cut at the end of the value is allowed), else
// code page 437 as it stands. Work is linear in the value's length.
std::string decodeHeaderText(std::string_view raw);

// A decoded From value that fits width columns: as it stands when it fits; otherwise "Name <address>"
// keeps the whole address and as much of the name as fits before it (its quotes dropped), and an
// address too long for the width shows its start. A value without "<...>" is cut at width.
std::string fitAddress(std::string_view from, std::size_t width);

// The capture of one TOP reply (each line ended by CR LF or LF), split at its first empty line.
struct CapturedMessage {
    std::vector<std::string> header; // the lines before the first empty line
    std::vector<std::string> body;   // the lines after it, as captured: dots doubled, the closing "."
    bool closed = false;             // the last body line is the reply's closing "."
    // Lines of the message's body in the reply, the closing "." not counted.
    std::size_t messageLines() const { return body.size() - (closed ? 1 : 0); }
};
CapturedMessage splitCapture(std::string_view capture);

// The first lines of a message's text for the screen.
struct MessageText {
    // At most the number asked for, uncut (the screen cuts them to its field).
    std::vector<std::string> lines;
    // True when no further line of the message could change or add to lines: as many whole lines as
    // were asked for were found, or the text (or the whole MIME structure) ended within the reply.
    bool complete = false;
    // The body line (from 0, in CapturedMessage::body) where the text's own lines begin: after the
    // preamble, boundaries and part headers of a multipart message, 0 for a single part; -1 while the
    // reply does not reach a text part.
    long textStart = -1;
};

// The text lines of a message:
// - No MIME header (MIME-Version, Content-Type, Content-Transfer-Encoding): the body lines as code page
//   437 bytes as they stand, with the POP3 framing undone (no closing ".", dots single).
// - A single part: its lines with the POP3 framing undone (no closing ".", dots single), its transfer
//   encoding (quoted-printable, base64) undone, its charset converted; text/html reduced to text; a
//   part that is not text gives no lines.
// - Multipart (nested to 16 levels): the first text/plain part, else the first text/html part; the
//   preamble, boundaries, part headers and other parts are skipped.
// Text lines end at LF (a CR before it dropped); a tab is a space.
//
// Whether more lines of the message are needed (TOP with a larger count): when !complete and the reply
// brought as many body lines as were asked for (messageLines() == the count given to TOP), the message
// may go on and its text with it; textStart, once it is not -1, tells how many lines went before it.
MessageText messageText(const CapturedMessage& message, std::size_t wanted);

// The pieces, for their own tests.
// Quoted-printable lines to bytes: "=XX" (either case) a byte, "=" at the end of a line a soft break,
// blanks at line ends dropped, a "=" without two hex digits kept; each line not softly broken ends in LF.
std::string decodeQuotedPrintable(const std::vector<std::string>& lines);
// HTML to text: tags dropped, <head>, <style>, <script> and <title> with their contents; <br> a line
// break, block elements (p, div, li, tr, h1-h6, table, ...) a break when the line holds text; blanks
// runs one space; character references (&amp; &#233; &#xE9; and the common names) their characters,
// an unknown one as it stands.
std::u32string htmlToText(std::u32string_view html);

} // namespace quillbox
