#pragma once

#include <string>

#include "command_line.h"

// The answer every tool gives to --help (and -h) and --version, on standard output: the usage
// text, or "<program> <version>". --help wins when both are given. Returns true when the command
// line asked for one of them; the tool then ends with kExitOk and does nothing else.
bool AnswerHelpOrVersion(const CommandLine& line, const char* program, const std::string& usage);
