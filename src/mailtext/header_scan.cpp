#include "mailtext/header_scan.h"

#include <string_view>

#include "support/text.h"

namespace quillbox {

bool HeaderScanner::take(const ShortText& line) {
    if (line.empty()) return false;
    ShortText text = line;
    replaceChar(text, '\t', ' ');
    text = trimText(text);
    if (line[0] == ' ' || line[0] == '\t') {
        if (last_ != nullptr && !text.empty()) {
            ShortText& field = summary_.*last_;
            if (!field.empty()) field += ' ';
            field += text;
        }
        return true;
    }
    ShortText name;
    std::size_t colon = text.view().find(':');
    std::size_t space = text.view().find(' ');
    if (colon != std::string_view::npos && colon < space) {
        name = text.sub(0, colon + 1);
        text.dropFront(colon + 1);
    } else {
        name = splitToken(text, ' ');
    }
    ShortText value = trimText(text);

    static const struct {
        const char* name;
        ShortText MessageSummary::*field;
    } fields[] = {
        {"Subject:", &MessageSummary::subject},       {"From:", &MessageSummary::from},
        {"Date:", &MessageSummary::date},             {"X-Mailer:", &MessageSummary::mailer},
        {"Return-Path:", &MessageSummary::returnPath}, {"Received:", &MessageSummary::received},
        {"Message-Id:", &MessageSummary::messageId},  {"Status:", &MessageSummary::status},
    };
    last_ = nullptr;
    for (const auto& known : fields) {
        if (sameText(name, known.name)) {
            last_ = known.field;
            summary_.*last_ = value;
        }
    }
    return true;
}

} // namespace quillbox
