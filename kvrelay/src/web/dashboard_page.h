#pragma once

#include <string_view>

// The browser dashboard: one self-contained HTML document (styles and script inline, nothing
// fetched from elsewhere), built into the program from web/dashboard.html.
std::string_view DashboardPage();
