// The two value forms every JSON text this application writes shares: a
// string with the minimal escaping, and a number in its shortest round-trip
// form.
#pragma once

#include <string>
#include <string_view>

namespace vark::json {

// The text between double quotes: `"` and `\` escaped with a backslash;
// backspace, tab, line feed, form feed and carriage return as \b \t \n \f \r;
// every other character below U+0020 as \u00XX with lower-case hex digits;
// everything else, the slash and non-ASCII included, unchanged.
void append_string(std::string& out, std::string_view text);

// The shortest decimal text that reads back as the same double. Whole values
// carry ".0"; magnitudes in [1e-5, 1e16) are positional, the rest exponent
// form ("1e16", "1.5e-7"). Not finite: null.
void append_number(std::string& out, double value);

}  // namespace vark::json
