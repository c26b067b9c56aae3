/*
 * Checks the string helpers that touch files, directories, path names, lines with recorded
 * origins, base64 and checksums. Expected results come from small tables or, for path splitting
 * and base64, from the host's own tools and Python. Tests that need files build them in a scratch
 * directory whose destructor removes it. Reports printed by the helpers are captured and compared,
 * and calls that end the process run in a child. Some tests change the working directory, which
 * the whole process shares, so they put it back before the scratch directory goes away.
 */
#include "omber/util/StringUtility.h"

#include "omber/util/Combinatorics.h"
#include "omber/util/LinearCongruentialGenerator.h"

#include "../../../common/ChildRun.h"
#include "ExternalProgram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

// Comparison and printing of lines for the checks below, found by argument lookup.
namespace StringUtility {
// The origin counts as much as the text: a line with the right words but a wrong file or number is
// unequal. Comparing two FileWithLineNumbers uses this element by element.
bool operator==(const StringWithLineNumber &a, const StringWithLineNumber &b) {
    return a.str == b.str && a.filename == b.filename && a.line == b.line;
}

std::ostream &operator<<(std::ostream &out, const StringWithLineNumber &l) {
    return out << "(" << l.str << ", " << l.filename << ", " << l.line << ")";
}
} // namespace StringUtility

namespace {

using namespace StringUtility;
typedef std::vector<std::string> Strings;

// A fresh directory under the temporary folder, removed with everything in it at the end.
class TempDir {
    // Resolved absolute path, or empty if the directory could not be made; the destructor relies
    // on that.
    std::string path_;

public:
    TempDir() {
        const char *tmp = std::getenv("TMPDIR");
        // An unset and an empty TMPDIR both fall back to /tmp.
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/strutil-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer with a closing
        // null byte.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        // The path is resolved because tests compare it with resolved paths; a temporary folder
        // reached through a symbolic link would otherwise make them differ.
        if (mkdtemp(name.data()))
            path_ = getAbsolutePathFromRelativePath(name.data());
    }
    ~TempDir() {
        // An empty path means nothing was created, so there is nothing to remove. The "--" keeps
        // the path from being read as an option.
        if (!path_.empty())
            TestSupport::runProgram({"rm", "-rf", "--", path_});
    }
    const std::string &path() const { return path_; }
    // Writes a file, replacing an earlier one of that name, and returns its full path. The parent
    // directory of a name such as "real/f" must exist already.
    std::string file(const std::string &name, const std::string &contents) const {
        std::string p = path_ + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the path is returned.
        std::ofstream(p, std::ios::binary) << contents;
        return p;
    }
};


// Builds the origin comment that toString is expected to write, including its line end. An empty
// file name still leaves a pair of quotes.
std::string comment(int line, const std::string &file) {
    return "/* #line " + std::to_string(line) + " \"" + file + "\" */\n";
}

// Covers the 256 byte values, null and line ends among them, followed by 100000 more bytes.
// Text-mode conversion, stopping at a null byte or a single short read would each break the
// comparison.
TEST(Files, ReadFileKeepsEveryByte) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    bytes += std::string(100000, 'z');
    EXPECT_EQ(bytes, readFile(dir.file("all", bytes)));
    EXPECT_EQ("", readFile(dir.file("empty", "")));
}

// Files under /proc give a size of 0 but do have contents, so a reader that trusted the size would
// return an empty string.
TEST(Files, ReadFileReadsFilesThatReportNoSize) {
    std::string status = readFile("/proc/self/status");
    EXPECT_NE(std::string::npos, status.find("Pid:"));
}

TEST(Files, MissingFilesAreReportedAndThrown) {
    TempDir dir;
    std::string missing = dir.path() + "/missing";
    // The plus sign turns each lambda into a plain function pointer. Without it the two would have
    // different types and could not share this list.
    for (auto read : {+[](const std::string &n) { readFile(n); },
                      +[](const std::string &n) { readFileWithPos(n); }}) {
        testing::internal::CaptureStdout();
        try {
            read(missing);
            ADD_FAILURE() << "no exception";
        } catch (const std::string &e) {
            // The exception is a std::string, not a std::exception. The printed report is the same
            // text plus a space and a line end.
            EXPECT_EQ("ERROR: File not found -- " + missing, e);
        }
        EXPECT_EQ("ERROR: File not found -- " + missing + " \n",
                  testing::internal::GetCapturedStdout());
    }
    // A directory opens but cannot be read: the same report.
    testing::internal::CaptureStdout();
    // Opening succeeds and reading fails here, so checking the open alone would not be enough. The
    // captured text is dropped; capturing just keeps it out of the test's output.
    EXPECT_THROW(readFile(dir.path()), std::string);
    testing::internal::GetCapturedStdout();
}

// Reading /dev/zero never reaches an end, so the read must run into the memory limit and still
// finish as an ordinary failed read, not as an escaping bad_alloc.
TEST(Files, DevicesThatNeverEndAreFailedReads) {
    if (!TestSupport::canBoundMemory())
        GTEST_SKIP() << "the address space cannot be bounded under the sanitizers";
    for (auto read : {+[](const std::string &n) { readFile(n); },
                      +[](const std::string &n) { readFileWithPos(n); }}) {
        // The limit is 256 << 20, or 268435456. Exception text and printed report are joined with
        // a bar, so one comparison covers both.
        const std::string result = TestSupport::runWithBoundedMemory(256 << 20, [&] {
            testing::internal::CaptureStdout();
            // The starting text and the "escaped: " prefix tell apart the two ways to go wrong:
            // returning normally and throwing something other than a string.
            std::string thrown = "nothing thrown";
            try {
                read("/dev/zero");
            } catch (const std::string &e) {
                thrown = e;
            } catch (const std::exception &e) {
                thrown = std::string("escaped: ") + e.what();
            }
            return thrown + "|" + testing::internal::GetCapturedStdout();
        });
        EXPECT_EQ("ERROR: File not found -- /dev/zero|ERROR: File not found -- /dev/zero \n", result);
    }
}

// A final line end closes the last line instead of opening another, so "a\nb\n" and "a\nb" read
// alike. An empty file still gives one empty line, and a carriage return stays in the text.
TEST(Files, ReadFileWithPos) {
    TempDir dir;
    struct Case {
        std::string contents;
        Strings lines;
    } cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},
        {"", {""}},
        {"\n", {""}},
        {"a\n\nb\n\n", {"a", "", "b", ""}},
        {"x\r\ny", {"x\r", "y"}},
    };
    for (const Case &c : cases) {
        std::string path = dir.file("f.txt", c.contents);
        FileWithLineNumbers expected;
        // Line numbers start at 1, whereas the index starts at 0.
        for (std::size_t i = 0; i < c.lines.size(); ++i)
            expected.emplace_back(c.lines[i], path, i + 1);
        // The result ends with an extra empty element without a file name. For "a\n\nb\n\n" that
        // makes four lines and this one, five in total.
        expected.emplace_back("", "", 1);
        EXPECT_EQ(expected, readFileWithPos(path)) << c.contents;
    }
}

// The recorded name must be the resolved path, not the text passed in. The directory sub has to
// exist, since resolving "sub/.." goes through it.
TEST(Files, ReadFileWithPosNamesTheAbsoluteOrigin) {
    TempDir dir;
    dir.file("f.txt", "a\n");
    ASSERT_EQ(0, mkdir((dir.path() + "/sub").c_str(), 0755));
    std::string cwd = getAbsolutePathFromRelativePath(".");
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    FileWithLineNumbers lines = readFileWithPos("./sub/../f.txt");
    // Restored before the size is asserted, so a failure there can't leave later tests in a
    // directory that is about to be removed.
    EXPECT_EQ(0, chdir(cwd.c_str()));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(dir.path() + "/f.txt", lines[0].filename);
}

// The directory is a plain prefix with no slash added: ".../dir" and "f.txt" become
// ".../dirf.txt". The explicit length 3 keeps the null byte inside the test text.
TEST(Files, WriteFileJoinsDirectoryAndNameAsGiven) {
    TempDir dir;
    writeFile("x", "f.txt", dir.path() + "/dir");
    EXPECT_EQ("x", readFile(dir.path() + "/dirf.txt"));
    writeFile(std::string("a\0b", 3), "g", dir.path() + "/");
    EXPECT_EQ(std::string("a\0b", 3), readFile(dir.path() + "/g"));
    writeFile("", "g", dir.path() + "/");
    EXPECT_EQ("", readFile(dir.path() + "/g")) << "truncated";
}

// Missing directories are not created; the write fails with a printed report and a thrown string,
// in the same form as a failed read.
TEST(Files, WriteFileReportsFailureLikeReadFile) {
    TempDir dir;
    std::string path = dir.path() + "/no/such/dir/f";
    testing::internal::CaptureStdout();
    try {
        writeFile("x", "f", dir.path() + "/no/such/dir/");
        ADD_FAILURE() << "no exception";
    } catch (const std::string &e) {
        EXPECT_EQ("ERROR: File not written -- " + path, e);
    }
    EXPECT_EQ("ERROR: File not written -- " + path + " \n", testing::internal::GetCapturedStdout());

    // /dev/full opens normally but refuses data, so this reaches failures that come after the
    // open. Systems without a writable one skip the check.
    if (access("/dev/full", W_OK) == 0) {
        testing::internal::CaptureStdout();
        EXPECT_THROW(writeFile(std::string(100000, 'x'), "full", "/dev/"), std::string)
            << "a full device fails the write";
        testing::internal::GetCapturedStdout();
    }
}

// Spaces, tabs, carriage returns and line ends all separate words, and runs of them give no empty
// words.
TEST(Files, ReadWordsInFile) {
    TempDir dir;
    std::string path = dir.file("words", "  alpha beta\n\tgamma\r\n\n delta");
    EXPECT_EQ((Strings{"alpha", "beta", "gamma", "delta"}), readWordsInFile(path));
    EXPECT_EQ(Strings{}, readWordsInFile(dir.file("none", " \n ")));
    // A file that may only be read is still read.
    ASSERT_EQ(0, chmod(path.c_str(), 0444));
    // With write permission removed, a reader that opened the file for both reading and writing
    // would fail here, unless it runs as root.
    EXPECT_EQ(4u, readWordsInFile(path).size());
}

TEST(FilesDeathTest, ReadWordsInAMissingFileExitsWithOne) {
    TempDir dir;
    std::string missing = dir.path() + "/missing";
    // The empty pattern accepts any error output. The message itself goes to standard output,
    // which this macro doesn't match, so a later test checks it.
    EXPECT_EXIT(readWordsInFile(missing), testing::ExitedWithCode(1), "");
}

// A directory can be opened but not read, and must end the process like a missing file instead of
// passing as a file without words.
TEST(FilesDeathTest, ReadWordsInADirectoryExitsWithOne) {
    TempDir dir;
    EXPECT_EXIT(readWordsInFile(dir.path()), testing::ExitedWithCode(1), "");
}

TEST(Files, ReadWordsInAMissingFileSaysSo) {
    // The message goes to standard output; a child process shows it.
    TempDir dir;
    std::string missing = dir.path() + "/missing";
    // Exit status and standard output are both wanted, so the test forks by hand. The parent waits
    // before reading the output file, by which time the child's exit has flushed its text.
    pid_t pid = fork();
    if (pid == 0) {
        // Redirects standard output in the child alone; the parent's stays as it was.
        std::freopen((dir.path() + "/out").c_str(), "w", stdout);
        readWordsInFile(missing);
        // Reached just when the helper returns. Status 0 then fails the check below, and _exit
        // keeps the child from running on into the rest of the test.
        _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(1, WEXITSTATUS(status));
    EXPECT_EQ("error: could not find file \"" + missing +
                  "\" which is meant to include the styles to enforce with the name checker.\n",
              readFile(dir.path() + "/out"));
}

// The pattern is literal text found anywhere in the name. "." matches c.h, where it is not at the
// end, but not the file cpp, which a regular expression would accept.
TEST(Files, FindFile) {
    TempDir dir;
    for (const char *name : {"a.cpp", "b.cpp", "c.h", "cpp"})
        dir.file(name, "");
    std::list<std::string> found = findfile("cpp", dir.path());
    // Directory entries come in no fixed order, so both sides are compared sorted.
    Strings sorted(found.begin(), found.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((Strings{dir.path() + "/a.cpp", dir.path() + "/b.cpp", dir.path() + "/cpp"}), sorted);

    found = findfile(".", dir.path());
    sorted.assign(found.begin(), found.end());
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((Strings{dir.path() + "/.", dir.path() + "/..", dir.path() + "/a.cpp",
                       dir.path() + "/b.cpp", dir.path() + "/c.h"}),
              sorted);
    // An empty pattern matches the four files plus the entries "." and "..", which makes 6.
    EXPECT_EQ(6u, findfile("", dir.path()).size()) << "everything, dot entries included";
}

// Failure gives an empty list and a report on standard error, not an exception, so the list alone
// doesn't tell a missing directory from one without matches.
TEST(Files, FindFileInAMissingDirectory) {
    TempDir dir;
    std::string missing = dir.path() + "/missing";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(findfile("x", missing).empty());
    EXPECT_EQ("Cannot read directory:" + missing + "\nNo such file or directory\n",
              testing::internal::GetCapturedStderr());
}

// The two helpers treat slashes differently. The suffix is whatever follows the last dot, even
// across a slash, so "a.b/c" gives "b/c"; stripping leaves that name alone because its dot is in
// the directory part. A name without a dot is its own suffix.
TEST(FileNames, SuffixesAndStrippedSuffixes) {
    struct Case {
        std::string name, suffix, stripped;
    } cases[] = {
        {"a.tar.gz", "gz", "a.tar"},
        {"file.", "", "file"},
        {"Makefile", "Makefile", "Makefile"},
        {"a.b/c", "b/c", "a.b/c"},
        {"dir/file.txt", "txt", "dir/file"},
        {"dir.d/file", "d/file", "dir.d/file"},
        {".bashrc", "bashrc", ""},
        {"", "", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.suffix, fileNameSuffix(c.name)) << c.name;
        EXPECT_EQ(c.stripped, stripFileSuffixFromFileName(c.name)) << c.name;
    }
}

// Trailing slashes are ignored: "a/b/" splits into "b" and "a". The directory part is empty for a
// bare name and also for "./a", while names directly under the root give "/".
TEST(FileNames, BasenameAndDirname) {
    struct Case {
        std::string name, base, dir;
    } cases[] = {
        {"a/b/", "b", "a"},      {"/", "/", "/"},   {"a/b.txt", "b.txt", "a"},
        {"b.txt", "b.txt", ""},  {"/x", "x", "/"},  {"", "", ""},
        {"//", "/", "/"},        {"a//b//", "b", "a"}, {"//a//b", "b", "//a"},
        {"./a", "a", ""},        {".", ".", ""},    {"..", "..", ""},
        {"/usr/lib/", "lib", "/usr"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.base, stripPathFromFileName(c.name)) << c.name;
        EXPECT_EQ(c.dir, getPathFromFileName(c.name)) << c.name;
    }
    // Names longer than any path buffer are handled all the same.
    std::string deep;
    // 2000 times four characters makes 8000, well past the 4096 of PATH_MAX on Linux.
    for (int i = 0; i < 2000; ++i)
        deep += "/dir";
    EXPECT_EQ("name", stripPathFromFileName(deep + "/name"));
    EXPECT_EQ(deep, getPathFromFileName(deep + "/name"));
}

// Passes the same names in the same order to the system's basename and dirname. The fixed seed
// makes the generated names repeat from run to run.
TEST(FileNames, BasenameAndDirnameMatchCoreutils) {
    std::vector<std::string> names = {"/", "//", "///", "a", "a/", "a//", "/a", "//a", "a/b",
                                      "a//b//", "/a/b/c.d", ".", "..", "./", "../x", "a b/c d",
                                      "/usr//lib///", "x/.", "-n"};
    LinearCongruentialGenerator rng(11);
    for (int i = 0; i < 60; ++i) {
        std::string name;
        // Two of the four characters are slashes, so runs of slashes and names ending in one turn
        // up often. Lengths run from 1 to 8.
        for (std::uint64_t n = 1 + rng.next(64) % 8; n > 0; --n)
            name += "/a./"[rng.next(64) % 4];
        names.push_back(name);
    }
    // With -z the results end in null bytes, which the loop below copies. The "--" makes the name
    // "-n" an operand, and -a lets basename take many names.
    std::vector<std::string> baseArgs = {"basename", "-z", "-a", "--"};
    std::vector<std::string> dirArgs = {"dirname", "-z", "--"};
    baseArgs.insert(baseArgs.end(), names.begin(), names.end());
    dirArgs.insert(dirArgs.end(), names.begin(), names.end());
    TestSupport::ProgramResult bases = TestSupport::runProgram(baseArgs);
    TestSupport::ProgramResult dirs = TestSupport::runProgram(dirArgs);
    ASSERT_EQ(0, bases.exitStatus);
    ASSERT_EQ(0, dirs.exitStatus);
    std::string expectedBases, expectedDirs;
    for (const std::string &name : names) {
        expectedBases += stripPathFromFileName(name) + '\0';
        // dirname says "." where the name has no directory part; the helper says "".
        std::string dir = getPathFromFileName(name);
        expectedDirs += (dir.empty() ? "." : dir) + '\0';
    }
    EXPECT_EQ(expectedBases, bases.output);
    EXPECT_EQ(expectedDirs, dirs.output);
}

// Symbolic links, dot parts and repeated or trailing slashes all disappear from the result. The
// link's target "real" is relative to the directory that holds the link.
TEST(FileNames, AbsolutePaths) {
    TempDir dir;
    ASSERT_EQ(0, mkdir((dir.path() + "/real").c_str(), 0755));
    ASSERT_EQ(0, symlink("real", (dir.path() + "/link").c_str()));
    dir.file("real/f", "");
    struct Case {
        std::string path, absolute;
    } cases[] = {
        {dir.path() + "/link/f", dir.path() + "/real/f"},
        {dir.path() + "/real/../link/./f", dir.path() + "/real/f"},
        {dir.path() + "//real//", dir.path() + "/real"},
        {"/", "/"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.absolute, getAbsolutePathFromRelativePath(c.path)) << c.path;

    std::string cwd = getAbsolutePathFromRelativePath(".");
    ASSERT_EQ(0, chdir((dir.path() + "/link").c_str()));
    EXPECT_EQ(dir.path() + "/real/f", getAbsolutePathFromRelativePath("f"));
    // realpath itself refuses an empty string, so the helper has to handle this case on its own.
    EXPECT_EQ(dir.path() + "/real", getAbsolutePathFromRelativePath(""))
        << "the empty path is the current directory";
    EXPECT_EQ(0, chdir(cwd.c_str()));
}

// Failure returns the input unchanged, as "/" does on success, so an unchanged result is no proof
// that the path exists. The second argument turns on the printed report and doesn't alter the
// result.
TEST(FileNames, UnresolvablePathsComeBackAsGiven) {
    TempDir dir;
    std::string missing = dir.path() + "/missing/x";
    testing::internal::CaptureStdout();
    EXPECT_EQ(missing, getAbsolutePathFromRelativePath(missing));
    EXPECT_EQ("", testing::internal::GetCapturedStdout()) << "quiet unless asked";

    testing::internal::CaptureStdout();
    EXPECT_EQ(missing, getAbsolutePathFromRelativePath(missing, true));
    EXPECT_EQ("relativePath = " + missing +
                  " errno = 2 resolved_path is undefined \n"
                  "     error = No such file or directory \n"
                  "Error: StringUtility::getAbsolutePathFromRelativePath incured an error in use "
                  "of realpath() and is returning the input relativePath. \n",
              testing::internal::GetCapturedStdout());
}

// A relative file name is resolved during toString, so that call must happen before the working
// directory is put back. An empty name stays empty instead of turning into the current directory.
TEST(LinesWithOrigins, OneLineToString) {
    TempDir dir;
    std::string path = dir.file("f.txt", "");
    std::string cwd = getAbsolutePathFromRelativePath(".");
    ASSERT_EQ(0, chdir(dir.path().c_str()));
    std::string relative = StringWithLineNumber("code", "f.txt", 7).toString();
    EXPECT_EQ(0, chdir(cwd.c_str()));
    EXPECT_EQ(comment(7, path) + "code\n", relative);
    EXPECT_EQ(comment(1, "") + "x\n", StringWithLineNumber("x", "", 1).toString());
}

// An origin comment appears where the output stops following its source: at a new file, at a jump
// in numbers, or after an element that itself holds line breaks. Consecutive lines of one file
// share a comment. An empty last element just adds a line end, even after a jump.
TEST(LinesWithOrigins, ToString) {
    typedef StringWithLineNumber L;
    struct Case {
        const char *what;
        FileWithLineNumbers lines;
        // Matters for generated lines, whose comment names the output file. With 10, the two lines
        // already written and the comment itself give 10 + 3 = 13.
        int startLine;
        std::string text;
    } cases[] = {
        {"a file as read", {L("a", "/w/f.txt", 1), L("b", "/w/f.txt", 2), L("", "", 1)}, 0,
         comment(1, "/w/f.txt") + "a\nb\n\n"},
        {"only the closing element", {L("", "", 1)}, 0, "\n"},
        {"empty", {}, 0, ""},
        {"generated lines first get no comment",
         {L("g1", "", 1), L("g2", "", 1), L("a", "/f", 5)}, 0,
         "g1\ng2\n" + comment(5, "/f") + "a\n"},
        {"generated lines after a file get one comment",
         {L("a", "/f", 1), L("g1", "", 1), L("g2", "", 1), L("b", "/f", 2)}, 10,
         comment(1, "/f") + "a\n" + comment(13, "out.c") + "g1\ng2\n" + comment(2, "/f") +
             "b\n"},
        {"a jump in the line numbers",
         {L("a", "/f", 1), L("b", "/f", 2), L("c", "/f", 9), L("d", "/g", 10)}, 0,
         comment(1, "/f") + "a\nb\n" + comment(9, "/f") + "c\n" + comment(10, "/g") + "d\n"},
        {"a line with line breaks in it",
         {L("a\nb", "/f", 1), L("c", "/f", 2), L("d", "/f", 3)}, 0,
         comment(1, "/f") + "a\nb\n" + comment(2, "/f") + "c\nd\n"},
        {"an empty last line that came from a file",
         {L("a", "/f", 1), L("", "/f", 2)}, 0, comment(1, "/f") + "a\n\n"},
        {"an empty last line after a jump", {L("a", "/f", 1), L("", "/f", 7)}, 0,
         comment(1, "/f") + "a\n\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.text, toString(c.lines, "out.c", c.startLine)) << c.what;
}

// Each occurrence in a line is replaced and the line keeps its origin. An empty search text leaves
// the lines as they were.
TEST(LinesWithOrigins, CopyEditText) {
    typedef StringWithLineNumber L;
    FileWithLineNumbers lines = {L("a FOO b FOO", "f", 3), L("none", "g", 4)};
    FileWithLineNumbers expected = {L("a bar b bar", "f", 3), L("none", "g", 4)};
    EXPECT_EQ(expected, copyEdit(lines, "FOO", "bar"));
    EXPECT_EQ(lines, copyEdit(lines, "", "bar"));
}

// A match splits the line: the text before it, the replacement lines with their own origins, then
// the rest, whose file name gets a note added. The rest is searched again, so "FOOFOO" is split
// twice and its last piece carries the note twice.
TEST(LinesWithOrigins, CopyEditWithReplacementLines) {
    typedef StringWithLineNumber L;
    // The second line contains the search text on purpose: inserted lines must not be searched
    // again, or the replacement would never end.
    FileWithLineNumbers replacement = {L("r1", "r", 1), L("r2 FOO", "r", 2)};
    struct Case {
        FileWithLineNumbers lines, edited;
    } cases[] = {
        {{L("x FOO y", "f", 3)},
         {L("x ", "f", 3), L("r1", "r", 1), L("r2 FOO", "r", 2),
          L(" y", "f after subst for FOO", 3)}},
        {{L("FOOFOO", "f", 1), L("z", "g", 2)},
         {L("", "f", 1), L("r1", "r", 1), L("r2 FOO", "r", 2), L("", "f after subst for FOO", 1),
          L("r1", "r", 1), L("r2 FOO", "r", 2),
          L("", "f after subst for FOO after subst for FOO", 1), L("z", "g", 2)}},
        {{L("nothing", "f", 1)}, {L("nothing", "f", 1)}},
        {{}, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.edited, copyEdit(c.lines, "FOO", replacement));
    FileWithLineNumbers lines = {L("x FOO y", "f", 3)};
    EXPECT_EQ(lines, copyEdit(lines, "", replacement)) << "an empty search text changes nothing";
    // Without replacement lines the match is still cut out and the line still becomes two.
    EXPECT_EQ((FileWithLineNumbers{L("x ", "f", 3), L(" y", "f after subst for FOO", 3)}),
              copyEdit(lines, "FOO", FileWithLineNumbers{}));
}

// Three bytes make four digits; two bytes leave three digits and one "=", one byte leaves two
// digits and two. The decoder accepts both forms.
TEST(Base64, Examples) {
    struct Case {
        std::string bytes, padded, unpadded;
    } cases[] = {
        {"abc", "YWJj", "YWJj"}, {"ab", "YWI=", "YWI"},     {"a", "YQ==", "YQ"},
        {"", "", ""},            {"\xff\xfe\xfd", "//79", "//79"},
        {"hello world", "aGVsbG8gd29ybGQ=", "aGVsbG8gd29ybGQ"},
    };
    for (const Case &c : cases) {
        std::vector<std::uint8_t> v(c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(c.padded, encode_base64(v, true)) << c.bytes;
        EXPECT_EQ(c.unpadded, encode_base64(v, false)) << c.bytes;
        // The form taking a pointer and a length pads by default.
        EXPECT_EQ(c.padded, encode_base64(v.data(), v.size())) << c.bytes;
        EXPECT_EQ(v, decode_base64(c.padded)) << c.padded;
        EXPECT_EQ(v, decode_base64(c.unpadded)) << c.unpadded;
    }
}

// Characters outside the alphabet, "=" included, are skipped wherever they stand, and the bits
// collected so far carry on across them. In the last row "ZA" follows two foreign bytes and still
// yields "d".
TEST(Base64, DecodeSkipsForeignCharacters) {
    struct Case {
        std::string text, bytes;
    } cases[] = {
        {"YW Jj", "abc"},
        {"", ""},
        {"Y\nW\tI=", "ab"},
        {"==YQ==", "a"},
        {"YWJjZ", "abc"},  // a single leftover digit carries no byte
        {"Z", ""},
        {"!@#$%", ""},
        {std::string("YW\0Jj", 5), "abc"},
        {"YWJj\xc3\xa9ZA", "abcd"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end()), decode_base64(c.text))
            << c.text;
}

// Sizes cover each remainder modulo 3 and the neighbourhood of 57 bytes, which encode to 76
// digits, the tool's usual line width. The option -w 0 turns its line breaks off.
TEST(Base64, MatchesCoreutilsAndPython) {
    LinearCongruentialGenerator rng(99);
    for (std::size_t size : {1, 2, 3, 4, 5, 57, 58, 59, 1000, 4097}) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i)
            bytes += static_cast<char>(rng.next(8));
        std::vector<std::uint8_t> v(bytes.begin(), bytes.end());
        TestSupport::ProgramResult encoded = TestSupport::runProgram({"base64", "-w", "0"}, bytes);
        ASSERT_EQ(0, encoded.exitStatus);
        EXPECT_EQ(encoded.output, encode_base64(v, true)) << size;

        // Python's lenient decoder drops the same foreign characters; feed it text with line
        // breaks and junk in it.
        std::string noisy;
        std::string text = encode_base64(v, true);
        // Index 0 gets a line end, index 11 a star, and index 77 a line end because 7 is tested
        // first. Wrapping the choice in std::string makes the plus sign join text instead of
        // adding to a pointer.
        for (std::size_t i = 0; i < text.size(); ++i)
            noisy += text[i] + std::string(i % 7 == 0 ? "\n" : i % 11 == 0 ? "*" : "");
        TestSupport::ProgramResult decoded = TestSupport::runPython(
            "import sys, base64\n"
            "sys.stdout.buffer.write(base64.b64decode(sys.stdin.buffer.read(), validate=False))\n",
            noisy);
        ASSERT_EQ(0, decoded.exitStatus);
        std::vector<std::uint8_t> ours = decode_base64(noisy);
        EXPECT_EQ(decoded.output, std::string(ours.begin(), ours.end())) << size;
        // Checked against our own encoder, since Python's decoder refuses text whose padding is
        // missing.
        EXPECT_EQ(v, decode_base64(encode_base64(v, false))) << size;
    }
}

// Bytes are added as 16-bit words, low byte first, and carries above 16 bits are folded back in
// until none remain. "abcd" is 0x6261 + 0x6463 = 50884. An odd last byte gets 0x23 as its high
// byte, so "abc" is 0x6261 + 0x2363 = 34244.
TEST(Checksum, SixteenBitSums) {
    struct Case {
        std::string name;
        unsigned long sum;
    } cases[] = {
        {"", 0},
        {"abc", 34244},
        {"abcd", 50884},
        {"a", 0x2361},
        {"\xff\xff\xff\xff", 65535},                   // 0x1fffe folds to 0xffff
        {std::string("\xff\xff\x01\x00", 4), 1},         // 0x10000 folds to 1
        {std::string("\x02\x00\xff\xff", 4), 2},         // 0x10001 folds to 2
        {std::string("\xff\xff\xff\xff\x01\x00", 6), 1}, // 0x1ffff folds to 0x10000, then 1
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.sum, generate_checksum(c.name)) << cEscape(c.name);
}

// Compares the exact spelling, which can differ from the constant's name: the STDCXX constant
// holds "C++".
TEST(LibraryNames, Values) {
    EXPECT_EQ("Unknown", FILENAME_LIBRARY_UNKNOWN);
    EXPECT_EQ("User", FILENAME_LIBRARY_USER);
    EXPECT_EQ("C", FILENAME_LIBRARY_C);
    EXPECT_EQ("C++", FILENAME_LIBRARY_STDCXX);
    EXPECT_EQ("STL", FILENAME_LIBRARY_STL);
    EXPECT_EQ("Linux", FILENAME_LIBRARY_LINUX);
    EXPECT_EQ("GCC", FILENAME_LIBRARY_GCC);
    EXPECT_EQ("Boost", FILENAME_LIBRARY_BOOST);
    EXPECT_EQ("Omber", FILENAME_LIBRARY_OMBER);
}

} // namespace
