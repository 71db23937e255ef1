#include "terminal/frame.h"

#include <string>

#include "terminal/colour.h"

namespace quillbox {

namespace {

// CP437 shading and blocks.
#define LIGHT "\xB0"
#define MEDIUM "\xB1"
#define DARK "\xB2"
#define LOWER "\xDC"
#define UPPER "\xDF"

void row(const char* left, int spaces, const char* right) {
    writeColourLine(ShortText(std::string(left) + std::string(static_cast<std::size_t>(spaces), ' ') + right));
}

} // namespace

void drawFrame() {
    row("|12|16" LOWER LOWER "|04" LOWER "|12" LOWER "|04" LOWER LOWER " " LOWER LOWER LOWER " " LOWER LOWER
        " " LOWER " |08" LOWER,
        47, LOWER " |04" LOWER " " LOWER LOWER " " LOWER LOWER LOWER " " LOWER "|12" LOWER "|04" LOWER "|12" LOWER);
    row("|20" DARK "|16", 77, "|20" DARK);
    row("|04|16" DARK, 77, DARK);
    row(MEDIUM, 77, MEDIUM);
    row(LIGHT, 77, LIGHT);
    for (int i = 6; i <= 15; ++i) row("", 79, "");
    row("|08" LIGHT, 77, LIGHT);
    row(LIGHT, 77, LIGHT);
    row("|04" LIGHT, 77, LIGHT);
    row(MEDIUM, 77, MEDIUM);
    row(DARK, 77, DARK);
    row("|12|20" DARK "|16", 77, "|20" DARK);
    row("|16" UPPER UPPER "|04" UPPER "|12" UPPER "|04" UPPER UPPER " " UPPER UPPER UPPER " " UPPER UPPER " " UPPER
        " |08" UPPER,
        47, UPPER " |04" UPPER " " UPPER UPPER " " UPPER UPPER UPPER " " UPPER "|12" UPPER "|04" UPPER "|12" UPPER);
}

} // namespace quillbox
