// What the program links: of a manager marked ABSENT in the list no entry point or service is
// defined (no stand-in answers for it), and the frame reaches the database layer only through
// what the database manager lends it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "vorn_core_common.h"
#include "vorn_core_test.h"

namespace {

#define VORN_CORE_ABSENT_NAME_PRESENT(name)
#define VORN_CORE_ABSENT_NAME_ABSENT(name) "valt_vorn_core_" #name "_",
#define VORN_CORE_MANAGER_ROW(symbol, name, section, built, init, start, reset, undo) \
    VORN_CORE_ABSENT_NAME_##built(name)
const char *const absent_prefixes[] = {
#include "vorn_core_manager_list.h"
};
#undef VORN_CORE_MANAGER_ROW

// The names the program defines, from nm, demangled and without their parameter lists.
std::set<std::string> defined_symbols(const std::string &program)
{
    std::set<std::string> names;
    const std::string command = "nm --defined-only --demangle --format=just-symbols '" + program + "' 2>/dev/null";
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return names;
    char line[4096];
    while (fgets(line, sizeof line, pipe) != nullptr) {
        std::string text(line);
        names.insert(text.substr(0, text.find_first_of("(\n")));
    }
    pclose(pipe);
    return names;
}

TEST(Link, NoServiceOfAnAbsentManagerIsDefined)
{
    const std::set<std::string> names = defined_symbols(vorn_core_test::program_path());
    ASSERT_TRUE(names.count("main")) << "nm read no symbols of " << vorn_core_test::program_path();
    for (const std::string &name : names)
        for (const char *prefix : absent_prefixes)
            EXPECT_NE(name.rfind(prefix, 0), 0u) << name << " is defined for a manager not built yet";
    EXPECT_EQ(names.count("valt_vorn_core_database_commit_transaction"), 1u) << "the database layer's own";
    EXPECT_EQ(names.count("valt_vorn_core_system_init"), 1u);
}

} // namespace
