// The text path's options as texttopr201 reads them back with libcups's own parser.
#include "text.h"

#include <cups/cups.h>
#include <gtest/gtest.h>

namespace {

// A value, whatever it holds, comes back from cupsParseOptions as the one value it was, and
// never as options of its own.
TEST(Quoted, ValuesComeBackWholeFromCupsParseOptions) {
    const char *values[] = {
        "utf-8",       "",      "a b", "utf-8' cpi='10", "x\\' cpi=10 y='", "\"double\" cpi=10",
        "back\\slash", "end\\", "'",   "\\\\'",          "tab\there",       "a=b c=d",
        "{braces}",
    };
    for (const char *v : values) {
        std::string line = "kanjilp-charset=" + kanjilp::app::quoted(v) + " wrap=false";
        cups_option_t *options = nullptr;
        int n = cupsParseOptions(line.c_str(), 0, &options);
        EXPECT_EQ(n, 2) << line;
        const char *back = cupsGetOption("kanjilp-charset", n, options);
        EXPECT_STREQ(back ? back : "(none)", v) << line;
        EXPECT_STREQ(cupsGetOption("wrap", n, options), "false") << line;
        EXPECT_EQ(cupsGetOption("cpi", n, options), nullptr) << line;
        cupsFreeOptions(n, options);
    }
}

} // namespace
