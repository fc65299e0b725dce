// Command input: the stack of command streams (standard input at start,
// "@" command files, configuration files), reading 255-character lines,
// splitting a command word and argument, executing the command set shared
// by command files, configuration files and dialog mode, and make_setup
// (primary file set-up: defaults, orvp.cfg and <primary>.cfg along the
// source path, command-line switches again, target symbols).
#pragma once

#include <cstdio>
#include <string>

namespace orvpc {

constexpr size_t command_line_max = 255;
// Command files open at once above the bottom input; PR nesting through
// configuration files.
constexpr size_t command_file_depth_max = 64;
constexpr int make_setup_depth_max = 16;

// Current command word (upper case) and argument after split_command.
extern std::string command_word;
extern std::string command_argument;
extern std::string command_line;
// Set by make_setup, cleared by make_finish: COMPILE, MAKE and BUILD
// without a unit name need it.
extern bool primary_defined;

// Makes standard input the current command stream (GET_CMD start-up).
void command_input_init();
// Sets a stream (not owned: never closed) as the bottom command input.
void set_command_input(std::FILE* f);

// 1 opened, 0 not found, -1 refused (nested too deeply, reported).
int open_command_file(const std::string& name);
int read_command_line();
int split_command();
int next_command();
void execute_command();
void close_command_files();
// Closes every open command file (fatal exits).
void close_all_command_files();
int make_setup(const std::string& file_name);

}  // namespace orvpc
