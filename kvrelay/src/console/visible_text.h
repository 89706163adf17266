#pragma once

#include <string>
#include <string_view>

// Text from the system (an adapter's name, a firewall's or the system's own words) as it may be
// shown on a terminal or written into a log: every control character (the C0 range, DEL, and the
// C1 range as UTF-8 writes it) becomes "\xHH" (or "\u00HH" for C1), so that nothing it holds can
// move the cursor, clear the screen or change colours. Everything else, UTF-8 included, passes
// unchanged. A backslash passes unchanged too: the text is for reading, not for reversing.
std::string VisibleText(std::string_view text);
