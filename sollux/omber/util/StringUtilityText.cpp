// Text helpers of the string utilities: character classes, escaping, line editing, trimming,
// splitting and joining.
#include "omber/util/StringUtility.h"

#include "omber/util/Assert.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

bool isNumber(char c) {
    return c >= '0' && c <= '9';
}

// The cast matters wherever char is signed: the ctype functions are undefined for negative values
// other than EOF, and bytes from 0x80 up would be negative.
bool isxNumber(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool isMarker(char c) {
    return c == '$';
}

namespace StringUtility {

namespace {
bool isLineBreak(char c) {
    return c == '\n' || c == '\r';
}

bool isSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Holds the same characters that isLineBreak accepts, in the form the string searches take.
// prefixLines uses both, so a change to one must be made to the other.
const char lineBreaks[] = "\r\n";
} // namespace

// A character that is no hexadecimal digit gives 0, just as '0' does, so callers that must tell
// them apart check with isxNumber first.
int hexadecimalToInt(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 0;
}

// Works byte by byte under the current C locale, so the length never changes and multi-byte
// characters are not converted as units.
std::string convertToLowerCase(const std::string &text) {
    std::string lower = text;
    for (char &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool isLineTerminated(const std::string &text) {
    return !text.empty() && isLineBreak(text.back());
}

std::string cEscape(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\a': escaped += "\\a"; break;
        case '\b': escaped += "\\b"; break;
        case '\t': escaped += "\\t"; break;
        case '\n': escaped += "\\n"; break;
        case '\v': escaped += "\\v"; break;
        case '\f': escaped += "\\f"; break;
        case '\r': escaped += "\\r"; break;
        case '"': escaped += "\\\""; break;
        case '\\': escaped += "\\\\"; break;
        default:
            if (std::isprint(byte)) {
                escaped += c;
            } else {
                // Always three octal digits, because a C octal escape takes up to three: byte 1
                // followed by the character 2 becomes \0012, which still reads back as two
                // characters.
                char octal[8];
                std::snprintf(octal, sizeof octal, "\\%03o", static_cast<unsigned>(byte));
                escaped += octal;
            }
            break;
        }
    }
    return escaped;
}

// Each input character is looked at once and the inserted entities are not scanned again, so the
// ampersand of a new &lt; stays single. Text that is already escaped gets escaped a second time.
// Quotes pass unchanged.
std::string htmlEscape(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '&': escaped += "&amp;"; break;
        default: escaped += c; break;
        }
    }
    return escaped;
}

// A newline becomes a backslash and the letter l, not the C escape. Backslashes already in the
// text are not doubled, so escape sequences in it pass through as they stand.
std::string escapeNewLineCharaters(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\n')
            escaped += "\\l";
        else if (c == '"')
            escaped += "\\\"";
        else
            escaped += c;
    }
    return escaped;
}

// Copies the text in pieces that each end with a run of line breaks and puts the prefix before
// every piece but the first, which prefixAtFront decides. With prefix "> " at the front only,
// "a\n\nb\n" becomes "> a\n\n> b\n". Empty text stays empty even when prefixAtFront is set.
std::string prefixLines(const std::string &text, const std::string &prefix, bool prefixAtFront,
                        bool prefixAtBack) {
    if (text.empty())
        return "";
    std::string result = prefixAtFront ? prefix : "";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t lineEnd = text.find_first_of(lineBreaks, pos);
        if (lineEnd == std::string::npos) {
            result += text.substr(pos);
            break;
        }
        // A run of line-break bytes is one line end, so blank lines get no prefix.
        std::size_t next = text.find_first_not_of(lineBreaks, lineEnd);
        if (next == std::string::npos)
            next = text.size();
        result += text.substr(pos, next - pos);
        // A run that ends the text starts no new line here. Whether the prefix follows it is left
        // to prefixAtBack below.
        if (next < text.size())
            result += prefix;
        pos = next;
    }
    if (prefixAtBack && isLineBreak(text.back()))
        result += prefix;
    return result;
}

std::string indentMultilineString(const std::string &text, int statementColumnNumber) {
    // Columns count from 1, so column 3 means two spaces. Zero would make the count below
    // negative, which turns into a huge size.
    TINDLE_REQUIRE(statementColumnNumber > 0);
    std::string indentation(statementColumnNumber - 1, ' ');
    // Line breaks go through tabs so that the inserted indentation is not edited again; tabs
    // that were in the text therefore become plain line breaks.
    std::string marked = copyEdit(text, "\n", "\t" + indentation);
    return indentation + copyEdit(marked, "\t", "\n");
}

// White space is held in pending until the next visible character shows whether it is wanted. A
// line break overwrites what is held with the replacement, so blanks on both sides of the break
// vanish and several breaks give one replacement: with a single space, "a  \n\n  b" becomes "a b".
std::string makeOneLine(const std::string &text, const std::string &replacement) {
    std::string result, pending;
    bool afterBreak = false;
    for (char c : text) {
        if (isLineBreak(c)) {
            // Breaks before the first visible character leave nothing, so the result never starts
            // with the replacement.
            pending = result.empty() ? "" : replacement;
            afterBreak = true;
        } else if (!isSpace(c)) {
            result += pending;
            result += c;
            pending.clear();
            afterBreak = false;
        } else if (!afterBreak) {
            pending += c;
        }
    }
    // Blanks that end an unbroken last line are kept, while a closing line break and whatever
    // blanks follow it are dropped.
    if (!afterBreak)
        result += pending;
    return result;
}

std::string untab(const std::string &text, std::size_t tabWidth, std::size_t firstColumn) {
    std::size_t width = tabWidth ? tabWidth : 1;
    std::size_t column = firstColumn;
    std::string result;
    for (char c : text) {
        if (c == '\t') {
            // Fills up to the next multiple of width: at column 3 with width 8 that is 5 spaces,
            // at column 8 a full 8. Width is at least 1, which keeps the remainder defined.
            // Columns count bytes from 0.
            std::size_t n = width - column % width;
            result.append(n, ' ');
            column += n;
        } else if (isLineBreak(c)) {
            result += c;
            column = 0;
        } else {
            result += c;
            ++column;
        }
    }
    return result;
}

// Turns the line ends of different systems into '\n'. Only two different break characters pair up,
// so "\n\n" stays two line ends, "\r\n\r\n" becomes two, and a lone '\r' becomes one.
std::string fixLineTermination(const std::string &text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (isLineBreak(c)) {
            // "\r\n" and "\n\r" are one line end.
            if (i + 1 < text.size() && isLineBreak(text[i + 1]) && text[i + 1] != c)
                ++i;
            result += '\n';
        } else {
            result += c;
        }
    }
    return result;
}

std::string trim(const std::string &text, const std::string &strip, bool atStart, bool atEnd) {
    if (text.empty() || (!atStart && !atEnd))
        return text;
    std::size_t first = 0, last = text.size() - 1;
    if (atStart) {
        first = text.find_first_not_of(strip);
        if (first == std::string::npos)
            return "";
    }
    if (atEnd) {
        last = text.find_last_not_of(strip);
        if (last == std::string::npos)
            return "";
    }
    return text.substr(first, last + 1 - first);
}

// Builds a list of reasons over repeated calls on the same string. The abbreviated form keeps
// fixed positions by writing dots for an unset reason: "R" set and "W" not set gives "R.". The
// full form joins the set reasons with commas and leaves out the others.
void add_to_reason_string(std::string &reason, bool isSet, bool abbreviate,
                          const std::string &abbreviation, const std::string &fullText) {
    if (isSet) {
        if (abbreviate) {
            reason += abbreviation;
        } else {
            if (!reason.empty())
                reason += ", ";
            reason += fullText;
        }
    } else if (abbreviate) {
        reason.append(abbreviation.size(), '.');
    }
}

std::string copyEdit(const std::string &text, const std::string &oldText,
                     const std::string &newText) {
    // An empty oldText would be found at every position without moving pos, and the loop would
    // never end.
    if (oldText.empty())
        return text;
    std::string result;
    std::size_t pos = 0, found;
    // The search goes on behind each occurrence in the original text, so replacements are not
    // searched again, even if newText contains oldText. Replacing "aa" by "b" in "aaa" gives "ba".
    while ((found = text.find(oldText, pos)) != std::string::npos) {
        result.append(text, pos, found - pos);
        result += newText;
        pos = found + oldText.size();
    }
    result.append(text, pos, std::string::npos);
    return result;
}

std::vector<std::string> split(const std::string &separator, const std::string &text,
                               std::size_t maxParts, bool trimWhiteSpace) {
    std::vector<std::string> parts;
    if (maxParts == 0 || text.empty())
        return parts;
    if (maxParts == 1) {
        parts.push_back(text);
    } else if (separator.empty()) {
        while (parts.size() + 1 < maxParts && parts.size() < text.size())
            parts.push_back(text.substr(parts.size(), 1));
        parts.push_back(text.substr(parts.size()));
    } else {
        std::size_t pos = 0;
        while (true) {
            // Once only one more part is allowed, the search is skipped and the rest goes in
            // whole, separators included: "a,b,c" with maxParts 2 gives "a" and "b,c".
            std::size_t found = parts.size() + 1 < maxParts ? text.find(separator, pos)
                                                            : std::string::npos;
            if (found == std::string::npos) {
                parts.push_back(text.substr(pos));
                break;
            }
            parts.push_back(text.substr(pos, found - pos));
            pos = found + separator.size();
        }
    }
    // Trimming comes after the cutting, so a part of mere white space still counts towards
    // maxParts and is not removed from the result.
    if (trimWhiteSpace) {
        for (std::string &part : parts)
            part = trim(part);
    }
    return parts;
}

std::vector<std::string> split(char separator, const std::string &text, std::size_t maxParts,
                               bool trimWhiteSpace) {
    return split(std::string(1, separator), text, maxParts, trimWhiteSpace);
}

// Skips empty pieces between separators but always adds what follows the last one: "a,,b," gives
// "a", "b" and an empty piece, and empty text gives one empty piece. The text must not be an
// element of pieces, since that is cleared first.
void splitStringIntoStrings(const std::string &text, char separator,
                            std::vector<std::string> &pieces) {
    pieces.clear();
    std::size_t pos = 0, found;
    while ((found = text.find(separator, pos)) != std::string::npos) {
        if (found > pos)
            pieces.push_back(text.substr(pos, found - pos));
        pos = found + 1;
    }
    pieces.push_back(text.substr(pos));
}

// Keeps empty pieces inside the text, but a delimiter at the end adds none: "a,,b," gives "a", ""
// and "b". Empty text gives an empty list.
std::list<std::string> tokenize(std::string text, char delimiter) {
    std::list<std::string> pieces;
    std::istringstream in(text);
    std::string piece;
    while (std::getline(in, piece, delimiter))
        pieces.push_back(piece);
    return pieces;
}

std::string join(const std::string &separator, char *strings[], std::size_t count) {
    return join_range(separator, strings, strings + count);
}

std::string join(const std::string &separator, const char *strings[], std::size_t count) {
    return join_range(separator, strings, strings + count);
}

namespace {
// The two overloads let one template write both strings and integers; strings are passed on by
// reference, without a copy.
const std::string &elementText(const std::string &element) {
    return element;
}

std::string elementText(int element) {
    return numberToString(element);
}

template <class Container>
std::string elementsToString(const Container &elements, bool separateLines) {
    std::string text;
    for (const auto &element : elements) {
        text += elementText(element);
        // The separator follows the last element too, so a list that is not empty ends with a
        // space or with a space and a newline.
        text += separateLines ? " \n" : " ";
    }
    return text;
}
} // namespace

std::string listToString(const std::list<std::string> &elements, bool separateLines) {
    return elementsToString(elements, separateLines);
}

std::string listToString(const std::vector<std::string> &elements, bool separateLines) {
    return elementsToString(elements, separateLines);
}

std::string listToString(const std::list<int> &elements, bool separateLines) {
    return elementsToString(elements, separateLines);
}

// Drops empty lines, including one after a closing newline. Only '\n' separates, so a '\r' before
// it stays in the line.
std::list<std::string> stringToList(const std::string &text) {
    std::list<std::string> lines;
    std::size_t pos = 0, found;
    while ((found = text.find('\n', pos)) != std::string::npos) {
        if (found > pos)
            lines.push_back(text.substr(pos, found - pos));
        pos = found + 1;
    }
    if (pos < text.size())
        lines.push_back(text.substr(pos));
    return lines;
}

namespace {
std::list<std::string> distinctSortedLines(const std::string &text) {
    std::list<std::string> lines = stringToList(text);
    // The order matters: unique drops only neighbours that are equal, and sorting is what brings
    // duplicates together.
    lines.sort();
    lines.unique();
    return lines;
}
} // namespace

std::string removeRedundantSubstrings(const std::string &text) {
    return listToString(distinctSortedLines(text), false);
}

std::string removeRedundentSubstrings(std::string text) {
    return removeRedundantSubstrings(text);
}

// Merges lines that differ only in their first digit into one line with the largest such digit:
// "r1", "r3" and "x" give "r3 x ". Later digits must agree, so "r12" and "r13" both stay. Lines
// without a digit are kept unchanged.
std::string removePseudoRedundantSubstrings(const std::string &text) {
    std::list<std::string> lines = distinctSortedLines(text);
    std::list<std::string> removed, merged;
    for (const std::string &x : lines) {
        std::size_t p = std::find_if(x.begin(), x.end(), isNumber) - x.begin();
        if (p == x.size())
            continue;
        std::string markedX = x;
        markedX[p] = '$';
        char largest = 0;
        for (const std::string &y : lines) {
            // The size test keeps y[p] in range. The digit test shuts out a line with its own '$'
            // at that position, which would otherwise look equal once marked.
            if (y.size() != x.size() || !isNumber(y[p]))
                continue;
            std::string markedY = y;
            markedY[p] = '$';
            if (markedX == markedY) {
                largest = std::max({largest, x[p], y[p]});
                removed.push_back(x);
            }
        }
        // x matches itself, so it always has a merged line. The digit goes back to the
        // position it came from: a '$' earlier in the line (an immediate operand in assembly
        // text) is not the marker.
        if (largest) {
            markedX[p] = largest;
            merged.push_back(markedX);
        }
    }
    // Removal waits until here because both loops above still walk lines, and each member of a
    // group must see all the others. Every member adds the same merged line, so the list is sorted
    // and made unique once more.
    for (const std::string &x : removed)
        lines.remove(x);
    lines.splice(lines.end(), merged);
    lines.sort();
    lines.unique();
    return listToString(lines, false);
}

std::string removePseudoRedundentSubstrings(std::string text) {
    return removePseudoRedundantSubstrings(text);
}

} // namespace StringUtility
