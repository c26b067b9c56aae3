// Text and file helpers of the semantics layer's string utilities.
#ifndef TINDLE_STRING_UTILITY_H
#define TINDLE_STRING_UTILITY_H

#include "omber/util/StringUtilityNumbers.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <string>
#include <vector>

//============================================================================================
// Text helpers: character classes, escaping, line editing, trimming, splitting and joining.
// Text is handled byte by byte; line breaks are the bytes '\n' and '\r'.
//============================================================================================

/** True for the bytes '0' to '9'. */
bool isNumber(char c);
/** True for the hexadecimal digits the C library's isxdigit accepts. */
bool isxNumber(char c);
/** True for '$', the marker that stands in for a digit while lines are compared. */
bool isMarker(char c);

namespace StringUtility {

/** The value 0 to 15 of a hexadecimal digit; 0 for any other byte. */
int hexadecimalToInt(char c);

/** A copy with every byte put through the C library's tolower. */
std::string convertToLowerCase(const std::string &text);

/** True when the text ends with '\n' or '\r'. */
bool isLineTerminated(const std::string &text);

/** The text as the body of a C string literal: named escapes for the control bytes 7 to 13,
 *  backslashes before '"' and '\\', other unprintable bytes as three octal digits. */
std::string cEscape(const std::string &text);

/** The text with '<', '>' and '&' written as HTML entities. */
std::string htmlEscape(const std::string &text);

/** The text as a graph label: each '\n' becomes the left-justified break "\l" and each '"' is
 *  escaped. */
std::string escapeNewLineCharaters(const std::string &text);

/** The text with @p prefix at the start of every line that follows a line end (a run of line
 *  break bytes counts as one, so blank lines get none), at the very front when
 *  @p prefixAtFront is set, and once more after a final line break when @p prefixAtBack is
 *  set. An empty text stays empty. */
std::string prefixLines(const std::string &text, const std::string &prefix,
                        bool prefixAtFront = true, bool prefixAtBack = false);

/** Indents the text by @p statementColumnNumber - 1 spaces at the front and after each '\n';
 *  tabs already in the text become plain line breaks. The column must be above 0. */
std::string indentMultilineString(const std::string &text, int statementColumnNumber);

/** Joins the lines of the text into one: white space around line breaks is dropped and each
 *  break between pieces of text becomes @p replacement. */
std::string makeOneLine(const std::string &text, const std::string &replacement = " ");

/** Replaces tabs by spaces up to the next multiple of @p tabWidth (1 when it is 0), counting
 *  columns from @p firstColumn; line breaks return to column 0. */
std::string untab(const std::string &text, std::size_t tabWidth = 8, std::size_t firstColumn = 0);

/** Turns "\r\n", "\n\r" and lone '\r' into '\n'. */
std::string fixLineTermination(const std::string &text);

/** Removes the bytes of @p strip from the start and/or the end of the text. */
std::string trim(const std::string &text, const std::string &strip = " \t\r\n",
                 bool atStart = true, bool atEnd = true);

/** Adds one reason to a list of reasons: when @p isSet, the abbreviation (with @p abbreviate)
 *  or ", " and the full text; when not set, with @p abbreviate, one '.' per byte of the
 *  abbreviation so that columns stay aligned. */
void add_to_reason_string(std::string &reason, bool isSet, bool abbreviate,
                          const std::string &abbreviation, const std::string &fullText);

/** Replaces every occurrence of @p oldText, left to right and without overlaps, by
 *  @p newText; inserted text is not searched again. An empty @p oldText changes nothing. */
std::string copyEdit(const std::string &text, const std::string &oldText,
                     const std::string &newText);

/** Splits the text at @p separator into at most @p maxParts parts (the last takes the rest);
 *  empty parts stay. An empty separator cuts single bytes. With @p trimWhiteSpace every part
 *  loses white space at both ends. An empty text or a limit of 0 gives no parts. */
std::vector<std::string> split(const std::string &separator, const std::string &text,
                               std::size_t maxParts = std::numeric_limits<std::size_t>::max(),
                               bool trimWhiteSpace = false);
std::vector<std::string> split(char separator, const std::string &text,
                               std::size_t maxParts = std::numeric_limits<std::size_t>::max(),
                               bool trimWhiteSpace = false);

/** Replaces @p pieces by the pieces of the text between separators, skipping empty pieces
 *  except the one after the last separator. */
void splitStringIntoStrings(const std::string &text, char separator,
                            std::vector<std::string> &pieces);

/** The pieces between delimiters, empty ones included; a delimiter at the very end adds no
 *  empty piece. */
std::list<std::string> tokenize(std::string text, char delimiter);

/** The C strings joined with @p separator between neighbours. */
std::string join(const std::string &separator, char *strings[], std::size_t count);
std::string join(const std::string &separator, const char *strings[], std::size_t count);

/** The C strings of an iterator range joined with @p separator between neighbours. */
template <class Iterator>
std::string join_range(const std::string &separator, Iterator first, Iterator last) {
    std::string joined;
    for (Iterator i = first; i != last; ++i) {
        if (i != first)
            joined += separator;
        joined += *i;
    }
    return joined;
}

/** Each element followed by a space and, with @p separateLines, a '\n'. */
std::string listToString(const std::list<std::string> &elements, bool separateLines = false);
std::string listToString(const std::vector<std::string> &elements, bool separateLines = false);
std::string listToString(const std::list<int> &elements, bool separateLines = false);

/** The non-empty lines of the text. */
std::list<std::string> stringToList(const std::string &text);

/** The distinct lines of the text, sorted, each followed by a space. */
std::string removeRedundantSubstrings(const std::string &text);
std::string removeRedundentSubstrings(std::string text);

/** Like removeRedundantSubstrings, but lines that differ only in their first digit become one
 *  line carrying the largest of those digits. */
std::string removePseudoRedundantSubstrings(const std::string &text);
std::string removePseudoRedundentSubstrings(std::string text);

//============================================================================================
// File and file-name helpers, Base64 and the name checksum.
//============================================================================================

/** One line of text with the file and line it came from. */
struct StringWithLineNumber {
    std::string str;      // the text, without its line break
    std::string filename; // empty for text that came from no file
    std::uint32_t line;   // counted from 1

    StringWithLineNumber(const std::string &str, const std::string &filename, std::uint32_t line)
        : str(str), filename(filename), line(line) {}

    /** A line-position comment for the origin (its absolute path), then the text and '\n'. */
    std::string toString() const;
};

typedef std::vector<StringWithLineNumber> FileWithLineNumbers;

/** The names of library categories. */
static const std::string FILENAME_LIBRARY_UNKNOWN = "Unknown";
static const std::string FILENAME_LIBRARY_USER = "User";
static const std::string FILENAME_LIBRARY_C = "C";
static const std::string FILENAME_LIBRARY_STDCXX = "C++";
static const std::string FILENAME_LIBRARY_STL = "STL";
static const std::string FILENAME_LIBRARY_LINUX = "Linux";
static const std::string FILENAME_LIBRARY_GCC = "GCC";
static const std::string FILENAME_LIBRARY_BOOST = "Boost";
static const std::string FILENAME_LIBRARY_OMBER = "Omber";

/** The whole file, every byte. A file that cannot be opened or read (a read error, or a device
 *  such as /dev/zero that outgrows memory) is reported on standard output and thrown as a
 *  std::string "ERROR: File not found -- " and the name. */
std::string readFile(const std::string &fileName);

/** The lines of the file with their origin (its absolute path), then one closing element with
 *  empty text and no file. Failures as readFile. */
FileWithLineNumbers readFileWithPos(const std::string &fileName);

/** Writes @p contents to @p directoryName immediately followed by @p fileName (no separator is
 *  added), creating or truncating it. A file that cannot be written is reported on standard
 *  output and thrown as a std::string "ERROR: File not written -- " and the path. */
void writeFile(const std::string &contents, const std::string &fileName,
               const std::string &directoryName);

/** The white-space-separated words of the file. A file that cannot be opened or read, and a
 *  directory, end the process with exit status 1 after a message on standard output. */
std::vector<std::string> readWordsInFile(const std::string &fileName);

/** The directory path, '/' and the name of every entry whose name contains @p pattern, in
 *  directory order; empty (after a message on standard error) when the directory cannot be
 *  read. */
std::list<std::string> findfile(const std::string &pattern, const std::string &directoryPath);

/** The text after the last '.' of the name, or the whole name when it has none. */
std::string fileNameSuffix(const std::string &name);

/** The name without the suffix of its last element. */
std::string stripFileSuffixFromFileName(const std::string &name);

/** The last element of the path, as the POSIX basename finds it. */
std::string stripPathFromFileName(const std::string &fileNameWithPath);

/** The directory part of the path, as the POSIX dirname finds it, but "" where that is ".". */
std::string getPathFromFileName(const std::string &fileNameWithPath);

/** The canonical absolute path; the input itself when it cannot be resolved (after three lines
 *  on standard output when @p printErrorMessage is set). An empty path names the current
 *  directory. */
std::string getAbsolutePathFromRelativePath(const std::string &relativePath,
                                            bool printErrorMessage = false);

/** The lines as one text, with a line-position comment wherever the origin jumps; text that
 *  came from no file is placed by the output line counter, which starts at @p startLine, and
 *  @p outputFileName. */
std::string toString(const FileWithLineNumbers &lines, const std::string &outputFileName,
                     int startLine);

/** The lines with every occurrence of @p oldText replaced by @p newText; origins stay. */
FileWithLineNumbers copyEdit(const FileWithLineNumbers &lines, const std::string &oldText,
                             const std::string &newText);

/** The lines with @p replacement inserted wherever @p oldText occurs: the line is cut there,
 *  the replacement lines follow its first half and the text behind the occurrence follows them
 *  as a line of its own. An empty @p oldText changes nothing. */
FileWithLineNumbers copyEdit(const FileWithLineNumbers &lines, const std::string &oldText,
                             const FileWithLineNumbers &replacement);

/** Base64 with the standard alphabet and no line breaks; the final '=' padding only with
 *  @p pad. */
std::string encode_base64(const std::uint8_t *data, std::size_t size, bool pad = true);
std::string encode_base64(const std::vector<std::uint8_t> &data, bool pad = true);

/** The bytes of Base64 text; characters outside the alphabet are skipped and a single digit
 *  left over at the end is ignored. */
std::vector<std::uint8_t> decode_base64(const std::string &text);

/** A 16-bit sum of the name's bytes read as little-endian 16-bit words. */
unsigned long generate_checksum(std::string uniqueName);

} // namespace StringUtility

#endif
