/*
 * Exercises the path helpers from plain string work (tail, joining, list splitting, tilde
 * expansion) up to the two that consult the file system, executable lookup and canonical
 * resolution. Tests that need real files derive from PathFixture, which builds a small tree under
 * /tmp and removes it again. Whatever changes HOME or the working directory runs through
 * runInChild, whose returned string carries the child's findings back for the parent to compare.
 */
#include "pathName.h"

#include "../ChildRun.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Failure gives a marker that is no valid result of realpath, so a path that does not resolve
// cannot pass for a real one.
std::string realPath(const std::string &path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : std::string("<unresolved>");
}

// A scratch directory holding a plain text file without execute permission, a directory,
// links to both, a dangling link and a link loop.
class PathFixture : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char name[] = "/tmp/pathname-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        // Stored in canonical form: if /tmp is itself a link, paths built from the raw name would
        // not equal what resolve_file_path returns.
        dir = realPath(name);
        std::ofstream(dir + "/file") << "text\n";
        // Sets the mode explicitly so that the umask has no say in it.
        ASSERT_EQ(chmod((dir + "/file").c_str(), 0644), 0);
        ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
        // prog gets no execute permission either, and the lookups below are still expected to find
        // it.
        std::ofstream(dir + "/sub/prog") << "#!/bin/sh\n";
        // Relative targets are resolved from the directory that holds the link, so these work
        // whatever the current directory is. "loop" names itself and can never be resolved.
        ASSERT_EQ(symlink("file", (dir + "/link").c_str()), 0);
        ASSERT_EQ(symlink("sub", (dir + "/dirlink").c_str()), 0);
        ASSERT_EQ(symlink("nowhere", (dir + "/dangling").c_str()), 0);
        ASSERT_EQ(symlink("loop", (dir + "/loop").c_str()), 0);
    }

    void TearDown() override {
        // unlink removes a link and not its target, so each name needs its own call. rmdir takes
        // only empty directories, hence sub/prog goes before sub, and dir comes last.
        for (const char *name : {"file", "sub/prog", "link", "dirlink", "dangling", "loop"})
            unlink((dir + "/" + name).c_str());
        rmdir((dir + "/sub").c_str());
        rmdir(dir.c_str());
    }
};

TEST_F(PathFixture, ExistsExecutableFollowsLinksAndRejectsDirectories) {
    struct Case {
        const char *name;
        bool expected;
    } cases[] = {
        {"file", true},     // readable, no execute permission
        {"link", true},     {"sub", false},   {"dirlink", false},
        {"dangling", false}, {"loop", false}, {"missing", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(exists_executable(dir + "/" + c.name), c.expected) << c.name;
    EXPECT_FALSE(exists_executable(""));
}

TEST(PathName, ExtractPathnameTail) {
    // A trailing slash gives "." and not the last name, so "/a/b/" does not yield "b"; a lone "/"
    // comes back whole, as does a name without a slash.
    const char *cases[][2] = {
        {"/a/b", "b"}, {"/a/b/", "."}, {"/", "/"}, {"b", "b"}, {"", ""}, {"a/b.c", "b.c"},
    };
    for (auto &c : cases)
        EXPECT_EQ(extract_pathname_tail(c[0]), c[1]) << c[0];
}

// Collects a whole list by calling extractNextPathElem until it returns false; each call moves
// cursor past the element it delivered.
std::vector<std::string> allElements(const char *list) {
    std::vector<std::string> out;
    const char *cursor = list;
    std::string element;
    while (extractNextPathElem(cursor, element)) {
        out.push_back(element);
        // Ends the loop should the cursor ever stop advancing, so that the test fails on its
        // comparison instead of hanging.
        if (out.size() > 100)
            break;
    }
    // With a null list the cursor is null too and must not be dereferenced.
    if (list) {
        EXPECT_EQ(*cursor, '\0') << "cursor must stop at the end of " << list;
    }
    return out;
}

TEST(PathName, ExtractNextPathElemSplitsSearchLists) {
    using V = std::vector<std::string>;
    // Blanks before an element are skipped but those inside it stay, as in "a b". A colon closes
    // an element and does not open another: "a:" gives one element and "::" gives two empty ones,
    // while an empty or blank list gives none.
    struct Case {
        const char *list;
        V expected;
    } cases[] = {
        {" /bin: /usr/bin::x", V{"/bin", "/usr/bin", "", "x"}},
        {"a:", V{"a"}},
        {":", V{""}},
        {"::", V{"", ""}},
        {"", V{}},
        {" \t\n", V{}},
        {"a b:c", V{"a b", "c"}},
        {nullptr, V{}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(allElements(c.list), c.expected) << (c.list ? c.list : "(null)");
}

// At the end of the list the output keeps its old value, so callers must go by the return value
// and not by the element.
TEST(PathName, ExtractNextPathElemLeavesElementAloneAtTheEnd) {
    const char *cursor = "  ";
    std::string element = "kept";
    EXPECT_FALSE(extractNextPathElem(cursor, element));
    EXPECT_EQ(element, "kept");
}

TEST(PathName, ConcatPathnameComponents) {
    // A slash is added only between two non-empty parts that have none at the joint. Existing
    // slashes are not merged: "a/" and "/b" give "a//b".
    const char *cases[][3] = {
        {"/usr/bin", "ls", "/usr/bin/ls"}, {"/usr/bin/", "ls", "/usr/bin/ls"},
        {"/home/u", "/bin/ls", "/home/u/bin/ls"}, {"", "ls", "ls"}, {"/usr", "", "/usr"},
        {"", "", ""}, {"/", "x", "/x"}, {"a/", "/b", "a//b"},
    };
    for (auto &c : cases)
        EXPECT_EQ(concat_pathname_components(c[0], c[1]), c[2]) << c[0] << " + " << c[1];
}

// HOME is changed only inside children, so the test program's environment stays as it was.
std::string expandWithHome(const char *home, const std::string &path) {
    return TestSupport::runInChild([&] {
        // A null home means HOME is unset, which differs from empty: "~/x" becomes "/x" with an
        // empty HOME but stays "~/x" without one.
        if (home)
            setenv("HOME", home, 1);
        else
            unsetenv("HOME");
        return expand_tilde_pathname(path);
    });
}

TEST(PathName, ExpandTildeWithHome) {
    // Only a leading tilde counts, so "x~" and "/~/x" pass unchanged. A HOME ending in a slash
    // does not double it before "x", yet a bare "~" returns HOME exactly as set.
    struct Case {
        const char *home;
        const char *path;
        const char *expected;
    } cases[] = {
        {"/home/u", "~/x", "/home/u/x"}, {"/home/u/", "~/x", "/home/u/x"},
        {"/home/u", "~", "/home/u"},     {"/home/u/", "~", "/home/u/"},
        {"", "~/x", "/x"},               {"/home/u", "x~", "x~"},
        {"/home/u", "", ""},             {"/home/u", "/~/x", "/~/x"},
        {nullptr, "~/x", "~/x"},         {nullptr, "~", "~"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(expandWithHome(c.home, c.path), c.expected)
            << (c.home ? c.home : "(unset)") << " " << c.path;
}

TEST(PathName, ExpandTildeOfNamedUser) {
    const struct passwd *root = getpwnam("root");
    ASSERT_NE(root, nullptr) << "this machine has no root entry in its password database";
    // Copied at once, since getpwnam may return static storage that a later lookup overwrites.
    std::string home = root->pw_dir;
    EXPECT_EQ(expand_tilde_pathname("~root"), home);
    EXPECT_EQ(expand_tilde_pathname("~root/x/y"), home + "/x/y");
    EXPECT_EQ(expand_tilde_pathname("~nosuchuser/x"), "~nosuchuser/x");
    EXPECT_EQ(expand_tilde_pathname("~nosuchuser"), "~nosuchuser");
}

TEST_F(PathFixture, ExecutableFoundThroughTheSearchList) {
    std::string result = "untouched";
    // The working directory passed here does not exist, so the hit can only come from the search
    // list.
    EXPECT_TRUE(executableFromArgv0AndPathAndCwd(result, "prog", "/nonexistent:" + dir + "/sub",
                                                 "/nonexistent"));
    EXPECT_EQ(result, dir + "/sub/prog");

    // Elements are tried in order; the first that holds the name wins.
    result = "untouched";
    EXPECT_TRUE(executableFromArgv0AndPathAndCwd(result, "file", dir + "/sub:" + dir + ":" + dir,
                                                 "/nonexistent"));
    EXPECT_EQ(result, dir + "/file");
}

TEST(PathName, ExecutableFoundInSystemDirectories) {
    std::string result;
    ASSERT_TRUE(executableFromArgv0AndPathAndCwd(result, "ls", "/nonexistent:/bin", "/"));
    // The result is the list element joined with the name, not a resolved path, so it reads
    // /bin/ls even where /bin is a link.
    EXPECT_EQ(result, "/bin/ls");
}

TEST_F(PathFixture, ExecutableFoundOtherwise) {
    // "sub/prog" is found below the working directory, because joined to the list's only element
    // it would be sub/sub/prog. "sub" exists but is a directory and so is refused, and an empty
    // name finds nothing even where both places hold files.
    struct Case {
        std::string argv0, searchList, cwd;
        bool found;
        std::string expected;
    } cases[] = {
        {dir + "/sub/prog", "", "/nonexistent", true, dir + "/sub/prog"},
        // an absolute name that does not exist is looked for below the working directory
        {"/prog", "", dir + "/sub", true, dir + "/sub/prog"},
        {"sub/prog", dir + "/sub", dir, true, dir + "/sub/prog"},
        {"prog", "/nonexistent", dir + "/sub", true, dir + "/sub/prog"},
        {"prog", "/nonexistent", "/nonexistent", false, ""},
        {"sub", dir, dir, false, ""},
        {"", dir + "/sub", dir + "/sub", false, ""},
    };
    for (const Case &c : cases) {
        // The preset text shows that a failed search leaves the caller's string alone.
        std::string result = "untouched";
        EXPECT_EQ(executableFromArgv0AndPathAndCwd(result, c.argv0, c.searchList, c.cwd), c.found)
            << c.argv0;
        EXPECT_EQ(result, c.found ? c.expected : "untouched") << c.argv0;
    }
}

TEST_F(PathFixture, ExecutableFromTildeAndEmptySearchElement) {
    std::string text = TestSupport::runInChild([&] {
        setenv("HOME", (dir + "/sub").c_str(), 1);
        std::string a, b;
        bool fa = executableFromArgv0AndPathAndCwd(a, "~/prog", "", "/nonexistent");
        // An empty element stands for the process's current directory.
        if (chdir((dir + "/sub").c_str()) != 0)
            return std::string("chdir failed");
        // The list's empty element joined with "prog" gives the bare relative name, which is why
        // the expected text has "1prog" without a directory.
        bool fb = executableFromArgv0AndPathAndCwd(b, "prog", "/nonexistent::", "/nonexistent");
        // "~" with an empty HOME names nothing, not the search list's elements themselves.
        setenv("HOME", "", 1);
        std::string c = "untouched";
        // Were "~" turned into an empty name and joined to the list element, the result would be
        // dir/file, an existing file, and the search would wrongly succeed.
        bool fc = executableFromArgv0AndPathAndCwd(c, "~", dir + "/file", dir);
        return std::to_string(fa) + a + "|" + std::to_string(fb) + b + "|" + std::to_string(fc) + c;
    });
    EXPECT_EQ(text, "1" + dir + "/sub/prog|1prog|0untouched");
}

TEST_F(PathFixture, ResolveFilePathGivesCanonicalPaths) {
    // Surrounding blanks are trimmed, and links are followed in the middle of a path as well as at
    // its end. An empty result means failure: a missing target, a loop, a plain file used as a
    // directory, or a blank input.
    struct Case {
        std::string input, expected;
    } cases[] = {
        {"  " + dir + "//file  ", dir + "/file"},
        {"\t" + dir + "///file\n", dir + "/file"},
        {dir + "/link", dir + "/file"},
        {dir + "/sub/../file", dir + "/file"},
        {dir + "/./sub/./prog", dir + "/sub/prog"},
        {dir + "/dirlink/prog", dir + "/sub/prog"},
        {dir + "/sub", dir + "/sub"},
        {dir + "/missing", ""},
        {dir + "/dangling", ""},
        {dir + "/loop", ""},
        {dir + "/file/x", ""},
        {"", ""},
        {"   ", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(resolve_file_path(c.input), c.expected) << "'" << c.input << "'";
        EXPECT_EQ(resolve_file_path(c.input.c_str()), c.expected) << "'" << c.input << "'";
    }
    EXPECT_EQ(resolve_file_path(static_cast<const char *>(nullptr)), "");
}

TEST_F(PathFixture, ResolveFilePathRelativeAndTilde) {
    std::string text = TestSupport::runInChild([&] {
        setenv("HOME", (dir + "/sub/").c_str(), 1);
        if (chdir((dir + "/sub").c_str()) != 0)
            return std::string("chdir failed");
        // From sub, "../link" leads to dir/link and on to dir/file. The unknown user's tilde stays
        // unexpanded and names nothing, so the text ends with a bare bar.
        return resolve_file_path("~/prog") + "|" + resolve_file_path("../link") + "|" +
               resolve_file_path("prog") + "|" + resolve_file_path("~nosuchuser/prog");
    });
    EXPECT_EQ(text, dir + "/sub/prog|" + dir + "/file|" + dir + "/sub/prog|");

    // A second child starts again from the parent's environment and directory, free of the first
    // one's changes.
    text = TestSupport::runInChild([&] {
        unsetenv("HOME");
        return resolve_file_path("~/prog") + "|";
    });
    EXPECT_EQ(text, "|");
}

} // namespace
