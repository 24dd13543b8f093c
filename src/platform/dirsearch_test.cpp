#include "platform/dirsearch.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

TEST(WildcardMatch, StarAndQuestionMarkOnly)
{
    // clang-format off: one row per case, aligned
    struct {
        const char *pattern, *name;
        bool match;
    } cases[] = {
        {"board.gbr", "board.gbr", true},
        {"board.gbr", "BOARD.GBR", false},
        {"*.gbr", "board.gbr", true},
        {"*.gbr", "board.gbrx", false},
        {"b?ard.*", "board.top", true},
        {"b?ard.*", "bard.top", false},
        {"*", "", true},
        {"?", "", false},
        {"*a*b*", "xxaYYbzz", true},
        {"*a*b", "xxaYYbzzb", true},
        {"[ab].gbr", "[ab].gbr", true},
        {"[ab].gbr", "a.gbr", false},
        {"a\\*", "a\\x", true},
        {"a\\*", "a*", false},
    };
    // clang-format on
    for (const auto &c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(FindFirstFile, OnlyRegularFilesMatchLinksFollowed)
{
    TempDir dir;
    dir.write("board.gbr", "x");
    dir.write("[x].gbr", "x");
    ASSERT_EQ(mkdir(dir.file("folder.gbr").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.gbr").c_str(), 0644), 0);
    ASSERT_EQ(symlink("board.gbr", dir.file("link.gbr").c_str()), 0);
    ASSERT_EQ(symlink("folder.gbr", dir.file("dirlink.gbr").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", dir.file("dangling.gbr").c_str()), 0);

    // clang-format off: one row per case, aligned
    struct {
        std::string pattern;
        bool found;
    } cases[] = {
        {dir.file("board.gbr"), true},     {dir.file("link.gbr"), true},
        {dir.file("[x].gbr"), true},       {dir.file("folder.gbr"), false},
        {dir.file("pipe.gbr"), false},     {dir.file("dirlink.gbr"), false},
        {dir.file("dangling.gbr"), false}, {dir.file("b*.gbr"), true},
        {dir.file("f*"), false},           {dir.file("p?pe.gbr"), false},
        {dir.file("*.nothing"), false},    {"/dev/null", false},
        {dir.file("board.gbr/"), false},   {dir.path() + "/nodir/*.gbr", false},
    };
    // clang-format on
    for (const auto &c : cases) {
        FoundFile f;
        EXPECT_EQ(find_first_file(c.pattern, &f), c.found) << c.pattern;
    }

    FoundFile f;
    ASSERT_TRUE(find_first_file(dir.file("bo*"), &f));
    EXPECT_EQ(f.name, dir.file("board.gbr"));
}
