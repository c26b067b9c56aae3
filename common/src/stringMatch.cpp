#include "stringMatch.h"

#include <cstring>
#include <regex.h>

namespace {

// Position of the first byte at or after @p from that is one of @p stops and lies outside
// template brackets, or npos. Brackets left open run to the end of the text.
std::string::size_type findOutsideBrackets(const std::string &text, std::string::size_type from,
                                           const char *stops) {
    int depth = 0;
    for (std::string::size_type i = from; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (depth == 0 && std::strchr(stops, c))
            return i;
    }
    return std::string::npos;
}

// The text up to its first parameter list.
std::string cutParameters(const std::string &text) {
    return text.substr(0, findOutsideBrackets(text, 0, "("));
}

// What follows a leading parenthesised scope such as "(anonymous namespace)::", cut at its last
// blank; empty when the first parenthesis never closes.
std::string afterLeadingScope(const std::string &text) {
    int depth = 0;
    std::string::size_type i = 0;
    for (; i < text.size(); ++i) {
        if (text[i] == '(')
            ++depth;
        else if (text[i] == ')' && --depth == 0)
            break;
    }
    if (i >= text.size())
        return "";
    std::string rest = text.substr(i + 1);
    if (rest.compare(0, 2, "::") == 0)
        rest.erase(0, 2);
    std::string::size_type blank = rest.rfind(' ');
    if (blank != std::string::npos)
        rest.erase(blank);
    return rest;
}

std::string shorten(std::string text) {
    if (!text.empty() && text[0] == '(' && text.find("::") != std::string::npos)
        text = afterLeadingScope(text);
    if (text.find('(') == std::string::npos)
        return text;

    // The last ':' before the first blank tells an operator's name ("ns::operator new") from a
    // return type ("int ns::f").
    std::string::size_type nameStart = 0;
    int depth = 0;
    for (std::string::size_type i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<') {
            ++depth;
        } else if (c == '>' && depth > 0) {
            --depth;
        } else if (depth > 0) {
            continue;
        } else if (c == ':') {
            nameStart = i + 1;
        } else if (c == '(') {
            return cutParameters(text);
        } else if (c == ' ') {
            if (text.compare(nameStart, 9, "operator ") == 0)
                return cutParameters(text);
            return cutParameters(text.substr(i + 1));
        }
    }
    return text;
}

} // namespace

void dedemangle(char *signature, char *result, std::size_t resultSize) {
    if (!result || resultSize == 0)
        return;
    std::string name = signature ? shorten(signature) : std::string();
    std::size_t n = name.size() < resultSize ? name.size() : resultSize - 1;
    std::memcpy(result, name.data(), n);
    result[n] = '\0';
}

bool regexEquiv(const std::string &pattern, const std::string &text, bool caseSensitive) {
    regex_t compiled;
    int flags = REG_NOSUB | (caseSensitive ? 0 : REG_ICASE);
    if (regcomp(&compiled, pattern.c_str(), flags) != 0)
        return false;
    bool matched = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return matched;
}

bool prefixed_by(const std::string &text, const std::string &prefix) {
    return !text.empty() && text.compare(0, prefix.size(), prefix) == 0;
}

bool prefixed_by(const std::string &text, const char *prefix) {
    return prefixed_by(text, std::string(prefix ? prefix : ""));
}

bool suffixed_by(const std::string &text, const std::string &suffix) {
    if (text.empty() || suffix.size() > text.size())
        return false;
    return text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool suffixed_by(const std::string &text, const char *suffix) {
    return suffixed_by(text, std::string(suffix ? suffix : ""));
}
