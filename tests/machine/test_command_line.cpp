// SPDX-License-Identifier: GPL-3.0-or-later
// The command line a program's start-up code hands to the machine.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "machine/command_line.h"
#include "machine/settings.h"

namespace {

using machine::CommandLine;
using Action = CommandLine::Action;

// Checks how a program's arguments turn into an action and a directory, and that the help text
// keeps up with the settings. The parser takes the arguments without the program's name; it fills
// in the result when it succeeds, and otherwise returns false with a message and leaves the
// directory as it was. The last test collects the setting names that the settings parser asks for
// and looks for them in the help text, so a setting added without its help fails here.
TEST(CommandLine, Taken) {
    // A directory given before --help is still stored, and --help after --version wins. After "--"
    // a word that looks like an option is a directory.
    struct Case {
        std::vector<std::string> args;
        Action action;
        const char* directory;
    } cases[] = {
        {{}, Action::Run, "."},
        {{"pics"}, Action::Run, "pics"},
        {{"/tmp/My Show"}, Action::Run, "/tmp/My Show"},
        {{"-"}, Action::Run, "-"},   // a folder of that name
        {{"--", "--help"}, Action::Run, "--help"},
        {{"--help"}, Action::Help, "."},
        {{"-h"}, Action::Help, "."},
        {{"pics", "--help"}, Action::Help, "pics"},
        {{"--version"}, Action::Version, "."},
        {{"--version", "--help"}, Action::Help, "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CommandLine line;
        // No case expects this value, so the parser has to write the directory even when it is the
        // default: no arguments at all must turn it into ".".
        line.directory = "unchanged";
        std::string error;
        ASSERT_TRUE(machine::parse_command_line(c.args, &line, &error)) << error;
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.directory, c.directory);
    }
}

TEST(CommandLine, UsageErrorsAreOneLineAndChangeNothing) {
    // With two directories the message names the second, the one too many. An empty argument has
    // no text to quote, so the message has to say "empty" instead.
    struct Case {
        std::vector<std::string> args;
        const char* names;   // the word the line must name
    } cases[] = {
        {{"--fast"}, "--fast"}, {{"-x", "pics"}, "-x"}, {{"pics", "more"}, "more"},
        {{"a", "--", "b"}, "b"}, {{""}, "empty"}, {{"--help=1"}, "--help=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CommandLine line;
        line.directory = "unchanged";
        std::string error;
        EXPECT_FALSE(machine::parse_command_line(c.args, &line, &error));
        EXPECT_NE(error.find(c.names), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(line.directory, "unchanged");
    }
}

TEST(CommandLine, HelpNamesEverySettingTheMachineReads) {
    const machine::Program p{"prog", "usage: prog [DIR]", "What prog is.\n", nullptr, nullptr};
    const std::string help = machine::help_text(p);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix: the usage line, a line break, then the description.
    EXPECT_EQ(help.rfind("usage: prog [DIR]\nWhat prog is.\n", 0), 0u) << help;
    std::set<std::string> read;
    machine::Settings s;
    ASSERT_TRUE(machine::parse_settings(
        [&](const char* name) -> const char* {
            // Notes each name asked for and answers that it is not set, so the list comes from the
            // parser itself and needs no upkeep here.
            read.insert(name);
            return nullptr;
        },
        &s, nullptr));
    ASSERT_FALSE(read.empty());
    for (const std::string& name : read) {
        if (name == "SDL_VIDEODRIVER") continue;   // passed on to SDL, not a setting of ours
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
    // The line break and the spaces around the short numbers keep "1" from being found inside
    // another number; 130 and 143 may stand anywhere in the text.
    for (const char* status : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  64 ", "\n  69 ", "\n  73 ", "\n  74 ", "130", "143"})
        EXPECT_NE(help.find(status), std::string::npos) << status;
}

}  // namespace
