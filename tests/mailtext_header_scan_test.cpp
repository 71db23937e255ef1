// The header scan of a capture file, one line at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mailtext/header_scan.h"

namespace quillbox {
namespace {

struct ScanCase {
    const char* name;
    std::vector<std::string> lines;
    std::size_t linesTaken; // lines before the one that ends the block (all: no end)
    MessageSummary expected;
    friend void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }
};

MessageSummary summary(const char* from, const char* subject, const char* received = "", const char* date = "") {
    MessageSummary s;
    s.from = from;
    s.subject = subject;
    s.received = received;
    s.date = date;
    return s;
}

class HeaderScan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(HeaderScan, FillsTheFieldsUpToTheEmptyLine) {
    const ScanCase& c = GetParam();
    HeaderScanner scanner;
    std::size_t taken = 0;
    while (taken < c.lines.size() && scanner.take(ShortText(c.lines[taken]))) ++taken;
    EXPECT_EQ(taken, c.linesTaken);
    const MessageSummary& got = scanner.summary();
    EXPECT_EQ(got.from.str(), c.expected.from.str());
    EXPECT_EQ(got.subject.str(), c.expected.subject.str());
    EXPECT_EQ(got.received.str(), c.expected.received.str());
    EXPECT_EQ(got.date.str(), c.expected.date.str());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, HeaderScan,
    ::testing::Values(
        ScanCase{"Plain", {"From: a@b", "Subject: Hi there", "", "From: body"}, 2, summary("a@b", "Hi there")},
        ScanCase{"GluedToItsColon", {"Subject:Hello", "From:x@y"}, 2, summary("x@y", "Hello")},
        ScanCase{"NamesIgnoreCase", {"FROM: A", "subject: B"}, 2, summary("A", "B")},
        ScanCase{"LastOccurrenceWins", {"Received: one", "Received: two", ""}, 2, summary("", "", "two")},
        ScanCase{"FoldedLinesContinueTheirField",
                 {"Received: from a", "\tby b", "  with c", "Subject: s", " more", ""}, 5,
                 summary("", "s more", "from a by b with c")},
        ScanCase{"FoldedLineIsNoName", {"Subject: s", " From: not a name", ""}, 2, summary("", "s From: not a name")},
        ScanCase{"EmptyFieldGoesOn", {"Subject: old", "Subject:", "Date: d", ""}, 3, summary("", "", "", "d")},
        ScanCase{"TabsAndSpacesTrimmed", {"Subject:\t  a\tb  ", ""}, 1, summary("", "a b")},
        ScanCase{"UnknownFieldNotContinued", {"X-Other: x", "\tcontinued", "From: f", ""}, 3, summary("f", "")},
        ScanCase{"WordWithoutColon", {"From f", "Subject: s", ""}, 2, summary("", "s")},
        ScanCase{"NoEmptyLine", {"From: a", "."}, 2, summary("a", "")}),
    [](const ::testing::TestParamInfo<ScanCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillbox
