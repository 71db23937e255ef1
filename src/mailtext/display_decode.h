// What the message screen shows of a captured message, decoded from the server's bytes: header values
// with their encoded words and raw UTF-8, and the first lines of the message's text out of its MIME
// structure, transfer encoding, character set and HTML. Pure functions; the capture files stay as the
// server sent them.
//
// Every text these functions give is screen text: code page 437 bytes with no byte that the console
// acts on (BEL, BS, LF, CR) or that a terminal would (NUL, TAB, ESC). Text in a declared charset that
// the platform knows is converted through Unicode (appendUnicodeAsCp437); text in no declared charset,
// or an unknown one, is read as UTF-8 when it is well-formed UTF-8, else taken as code page 437 as it
// stands, so block art drawn in it still shows.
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
// - No MIME header (MIME-Version, Content-Type, Content-Transfer-Encoding): the body lines as they stand
//   (or as UTF-8, when they are), with the POP3 framing undone (no closing ".", dots single).
// - A single part: its lines with the POP3 framing undone (no closing ".", dots single), its transfer
//   encoding (quoted-printable, base64) undone, its charset converted; text/html reduced to text; a
//   part that is not text gives no lines.
// - Multipart (nested to 16 levels) and forwarded messages (message/rfc822, message/global, 16 deep):
//   the first text/plain part, else the first text/html part; the preamble, boundaries, part headers,
//   the forwarded message's header and other parts are skipped. A multipart without a boundary
//   parameter is a single text part as it stands.
// - Broken structure: when no boundary line of a multipart has come in the reply (its boundary is cut,
//   or wrong), lines holds its body lines as they stand (after a declared transfer encoding) and
//   textStart stays -1 and complete false: the fetch keeps asking for more lines while the message
//   goes on (a boundary may yet come), and the screen shows these lines when the fetch has ended.
// Text lines end at LF (a CR before it dropped); a tab is a space.
//
// Whether more lines of the message are needed (TOP with a larger count): when !complete and the reply
// brought as many body lines as were asked for (messageLines() == the count given to TOP), the message
// may go on and its text with it; textStart, once it is not -1, tells how many lines went before it.
MessageText messageText(const CapturedMessage& message, std::size_t wanted);

// The pieces, for their own tests.
// A parameter of a MIME field value ("text/plain; charset=utf-8", "attachment; filename=..."), by its
// name in any case: RFC 2045 (quoted or not) and RFC 2231 (continued "name*0=", "name*1*=", extended
// "name*=utf-8'en'%E2%82%AC"; the extended form wins over a plain one beside it, a missing section
// ends the value). value holds the bytes, %XX decoded; charset the extended form's charset.
struct MimeParameter {
    bool found = false;
    std::string value;
    std::string charset;
};
MimeParameter mimeParameter(std::string_view fieldValue, std::string_view name);
// Quoted-printable lines to bytes: "=XX" (either case) a byte, "=" at the end of a line a soft break,
// blanks at line ends dropped, a "=" without two hex digits kept; each line not softly broken ends in LF.
std::string decodeQuotedPrintable(const std::vector<std::string>& lines);
// HTML to text: tags dropped, <head>, <style>, <script> and <title> with their contents; <br> a line
// break, block elements (p, div, li, tr, h1-h6, table, ...) a break when the line holds text; blanks
// runs one space; character references (&amp; &#233; &#xE9; and the common names) their characters,
// an unknown one as it stands.
std::u32string htmlToText(std::u32string_view html);

} // namespace quillbox
