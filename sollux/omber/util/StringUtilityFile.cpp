// File and file-name helpers of the string utilities, Base64 and the name checksum.
#include "omber/util/StringUtility.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <iostream>
#include <new>
#include <stdexcept>
#include <sys/stat.h>

namespace StringUtility {

namespace {

// "/* #line N "file" */" and a line end: tells a compiler where the text that follows came from.
template <class Number>
std::string linePositionComment(Number line, const std::string &file) {
    return "/* #line " + numberToString(line) + " \"" + file + "\" */\n";
}

[[noreturn]] void fileNotFound(const std::string &fileName) {
    std::printf("ERROR: File not found -- %s \n", fileName.c_str());
    throw std::string("ERROR: File not found -- ") + fileName;
}

} // namespace

namespace {

// Appends the rest of the stream to contents. False on a read error, and when the text can no
// longer grow: a device such as /dev/zero never ends, and running out of memory on it is a
// failed read like any other.
bool readRest(FILE *file, std::string &contents) {
    char buffer[65536];
    std::size_t n;
    try {
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            contents.append(buffer, n);
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
    return std::ferror(file) == 0;
}

} // namespace

std::string readFile(const std::string &fileName) {
    FILE *file = std::fopen(fileName.c_str(), "rb");
    if (!file)
        fileNotFound(fileName);
    // Read to the end rather than trust the size that seeking reports: files under /proc and
    // pipes report 0, and every byte (NULs included) is kept.
    std::string contents;
    bool read = readRest(file, contents);
    std::fclose(file);
    if (!read) {
        std::string().swap(contents); // the memory back before the report
        fileNotFound(fileName);
    }
    return contents;
}

FileWithLineNumbers readFileWithPos(const std::string &fileName) {
    std::string origin = getAbsolutePathFromRelativePath(fileName);
    std::string contents = readFile(fileName);
    FileWithLineNumbers lines;
    try {
        std::uint32_t line = 1;
        std::size_t pos = 0;
        do {
            std::size_t end = contents.find('\n', pos);
            if (end == std::string::npos)
                end = contents.size();
            lines.emplace_back(contents.substr(pos, end - pos), origin, line++);
            pos = end + 1;
        } while (pos < contents.size());
        // The closing element: empty text from no file, which toString writes without a comment.
        lines.emplace_back("", "", 1);
    } catch (const std::bad_alloc &) {
        FileWithLineNumbers().swap(lines);
        fileNotFound(fileName);
    }
    return lines;
}

void writeFile(const std::string &contents, const std::string &fileName,
               const std::string &directoryName) {
    std::string path = directoryName + fileName;
    FILE *file = std::fopen(path.c_str(), "wb");
    bool failed = !file;
    if (file) {
        failed = std::fwrite(contents.data(), 1, contents.size(), file) != contents.size();
        failed = std::fclose(file) != 0 || failed;
    }
    if (failed) {
        std::printf("ERROR: File not written -- %s \n", path.c_str());
        throw std::string("ERROR: File not written -- ") + path;
    }
}

std::vector<std::string> readWordsInFile(const std::string &fileName) {
    // A directory opens but holds no words: it is no file of words, as a missing one is not.
    FILE *file = std::fopen(fileName.c_str(), "r");
    struct stat st;
    std::string contents;
    bool read = file && fstat(fileno(file), &st) == 0 && !S_ISDIR(st.st_mode) &&
                readRest(file, contents);
    if (file)
        std::fclose(file);
    if (!read) {
        std::cout << "error: could not find file \"" << fileName
                  << "\" which is meant to include the styles to enforce with "
                  << "the name checker." << std::endl;
        std::exit(1);
    }
    std::vector<std::string> words;
    std::size_t pos = 0;
    while (pos < contents.size()) {
        while (pos < contents.size() && std::isspace(static_cast<unsigned char>(contents[pos])))
            ++pos;
        std::size_t start = pos;
        while (pos < contents.size() && !std::isspace(static_cast<unsigned char>(contents[pos])))
            ++pos;
        if (pos > start)
            words.push_back(contents.substr(start, pos - start));
    }
    return words;
}

std::list<std::string> findfile(const std::string &pattern, const std::string &directoryPath) {
    std::list<std::string> found;
    DIR *dir = opendir(directoryPath.c_str());
    if (!dir) {
        int error = errno;
        std::cerr << "Cannot read directory:" << directoryPath << std::endl;
        errno = error;
        std::perror("");
        return found;
    }
    while (struct dirent *entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.find(pattern) != std::string::npos)
            found.push_back(directoryPath + "/" + name);
    }
    closedir(dir);
    return found;
}

std::string fileNameSuffix(const std::string &name) {
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

std::string stripFileSuffixFromFileName(const std::string &name) {
    std::size_t dot = name.rfind('.');
    std::size_t slash = name.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return name.substr(0, dot);
    return name;
}

// The last two follow the POSIX basename and dirname, with a leading "//" taken as "/" and the
// basename of the empty name empty, as the shell tools of this platform do.
std::string stripPathFromFileName(const std::string &fileNameWithPath) {
    if (fileNameWithPath.empty())
        return "";
    std::size_t last = fileNameWithPath.find_last_not_of('/');
    if (last == std::string::npos)
        return "/";
    std::size_t slash = fileNameWithPath.rfind('/', last);
    std::size_t first = slash == std::string::npos ? 0 : slash + 1;
    return fileNameWithPath.substr(first, last + 1 - first);
}

std::string getPathFromFileName(const std::string &fileNameWithPath) {
    std::string dir;
    std::size_t last = fileNameWithPath.find_last_not_of('/');
    if (last == std::string::npos) {
        dir = fileNameWithPath.empty() ? "." : "/";
    } else {
        std::size_t slash = fileNameWithPath.rfind('/', last);
        if (slash == std::string::npos) {
            dir = ".";
        } else {
            std::size_t end = fileNameWithPath.find_last_not_of('/', slash);
            dir = end == std::string::npos ? "/" : fileNameWithPath.substr(0, end + 1);
        }
    }
    return dir == "." ? "" : dir;
}

std::string getAbsolutePathFromRelativePath(const std::string &relativePath,
                                            bool printErrorMessage) {
    // The empty path is taken relative to the current directory, so that the result names a
    // place rather than nothing.
    const std::string &path = relativePath.empty() ? std::string(".") : relativePath;
    char *resolved = realpath(path.c_str(), nullptr);
    if (!resolved) {
        int error = errno;
        if (printErrorMessage) {
            std::printf("relativePath = %s errno = %d resolved_path is undefined \n",
                        relativePath.c_str(), error);
            std::printf("     error = %s \n", std::strerror(error));
            std::printf("Error: StringUtility::getAbsolutePathFromRelativePath incured an error "
                        "in use of realpath() and is returning the input relativePath. \n");
        }
        return relativePath;
    }
    std::string absolute = resolved;
    std::free(resolved);
    return absolute;
}

std::string StringWithLineNumber::toString() const {
    std::string origin = filename.empty() ? "" : getAbsolutePathFromRelativePath(filename);
    return linePositionComment(line, origin) + str + "\n";
}

std::string toString(const FileWithLineNumbers &lines, const std::string &outputFileName,
                     int startLine) {
    std::string result;
    std::string currentFile;
    std::uint64_t nextLine = 1;
    long long outputLine = startLine;
    bool previousHadNoFile = true;
    bool pending = false;
    for (std::size_t k = 0; k < lines.size(); ++k) {
        const StringWithLineNumber &e = lines[k];
        bool hasFile = !e.filename.empty();
        if (hasFile == previousHadNoFile)
            pending = true;
        // The closing element of readFileWithPos needs no comment of its own.
        bool skippable = e.str.empty() && k + 1 == lines.size();
        bool continues = e.filename == currentFile && e.line == nextLine;
        bool comment = !skippable && ((!previousHadNoFile && !continues) || pending);
        if (comment) {
            if (hasFile)
                result += linePositionComment(e.line, e.filename);
            else
                result += linePositionComment(outputLine + 1, outputFileName);
            nextLine = std::uint64_t(e.line) + 1;
            currentFile = e.filename;
        } else {
            ++nextLine;
        }
        result += e.str + "\n";
        std::size_t breaks = std::count(e.str.begin(), e.str.end(), '\n');
        outputLine += breaks + 1 + (comment ? 1 : 0);
        pending = breaks > 0 && hasFile;
        previousHadNoFile = !hasFile;
    }
    return result;
}

FileWithLineNumbers copyEdit(const FileWithLineNumbers &lines, const std::string &oldText,
                             const std::string &newText) {
    FileWithLineNumbers edited = lines;
    for (StringWithLineNumber &e : edited)
        e.str = copyEdit(e.str, oldText, newText);
    return edited;
}

FileWithLineNumbers copyEdit(const FileWithLineNumbers &lines, const std::string &oldText,
                             const FileWithLineNumbers &replacement) {
    FileWithLineNumbers edited = lines;
    if (oldText.empty())
        return edited;
    for (std::size_t i = 0; i < edited.size(); ++i) {
        std::size_t c = edited[i].str.find(oldText);
        if (c == std::string::npos)
            continue;
        StringWithLineNumber tail(edited[i].str.substr(c + oldText.size()),
                                  edited[i].filename + " after subst for " + oldText,
                                  edited[i].line);
        edited[i].str.erase(c);
        edited.insert(edited.begin() + i + 1, replacement.begin(), replacement.end());
        // The inserted lines are not searched; the text behind the occurrence is next.
        i += replacement.size();
        edited.insert(edited.begin() + i + 1, tail);
    }
    return edited;
}

namespace {
const char base64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string encode_base64(const std::uint8_t *data, std::size_t size, bool pad) {
    std::string text;
    text.reserve((size + 2) / 3 * 4);
    for (std::size_t i = 0; i < size; i += 3) {
        std::size_t n = std::min(size - i, std::size_t(3));
        std::uint32_t group = std::uint32_t(data[i]) << 16;
        if (n > 1)
            group |= std::uint32_t(data[i + 1]) << 8;
        if (n > 2)
            group |= data[i + 2];
        // n bytes make n + 1 digits; padding fills the group to four.
        for (std::size_t d = 0; d <= n; ++d)
            text += base64Digits[(group >> (18 - 6 * d)) & 0x3f];
        if (pad)
            text.append(3 - n, '=');
    }
    return text;
}

std::string encode_base64(const std::vector<std::uint8_t> &data, bool pad) {
    return encode_base64(data.data(), data.size(), pad);
}

std::vector<std::uint8_t> decode_base64(const std::string &text) {
    std::vector<std::uint8_t> bytes;
    std::uint32_t group = 0;
    unsigned ndigits = 0;
    for (char c : text) {
        const char *digit = c ? std::strchr(base64Digits, c) : nullptr;
        if (!digit)
            continue;
        group = group << 6 | std::uint32_t(digit - base64Digits);
        if (++ndigits == 4) {
            bytes.push_back(static_cast<std::uint8_t>(group >> 16));
            bytes.push_back(static_cast<std::uint8_t>(group >> 8));
            bytes.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            ndigits = 0;
        }
    }
    // Two digits left carry one byte, three carry two; a single digit carries no whole byte.
    if (ndigits == 2) {
        bytes.push_back(static_cast<std::uint8_t>(group >> 4));
    } else if (ndigits == 3) {
        bytes.push_back(static_cast<std::uint8_t>(group >> 10));
        bytes.push_back(static_cast<std::uint8_t>(group >> 2));
    }
    return bytes;
}

unsigned long generate_checksum(std::string uniqueName) {
    if (uniqueName.size() % 2)
        uniqueName += '#';
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < uniqueName.size(); i += 2)
        sum += std::uint64_t(static_cast<unsigned char>(uniqueName[i])) |
               std::uint64_t(static_cast<unsigned char>(uniqueName[i + 1])) << 8;
    std::uint64_t r = (sum % 65536) + (sum / 65536);
    return r > 65535 ? (r + 1) % 65536 : r;
}

} // namespace StringUtility
