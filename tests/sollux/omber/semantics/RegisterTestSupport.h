// Shared pieces of the register tests: text of register values, death-test patterns, and cases
// that compute a text.
#ifndef TESTS_REGISTER_TEST_SUPPORT_H
#define TESTS_REGISTER_TEST_SUPPORT_H

#include "omber/semantics/Registers.h"

#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

template <typename T> std::string text(const T &value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

inline std::string text(const RegisterDescriptor *reg) { return reg ? text(*reg) : "null"; }

/** The descriptors separated by blanks. */
inline std::string text(const std::vector<RegisterDescriptor> &regs) {
    std::string result;
    for (const RegisterDescriptor &reg : regs)
        result += (result.empty() ? "" : " ") + text(reg);
    return result;
}

/** @p text as a regular expression that matches exactly that text. */
inline std::string literally(const std::string &text) {
    std::string out;
    for (char ch : text) {
        if (std::string("\\^$.|?*+()[]{}").find(ch) != std::string::npos)
            out += '\\';
        out += ch;
    }
    return out;
}

/** One row of a table of cases: what it checks, how to compute its text, and the text. */
struct TextCase {
    const char *what;
    std::function<std::string()> run;
    std::string expected;
};

inline void PrintTo(const TextCase &c, std::ostream *out) { *out << c.what; }

/** Every storage area of the AArch64 dictionary, whole, in area order. */
inline std::vector<RegisterDescriptor> armv8Areas() {
    std::vector<RegisterDescriptor> areas;
    for (unsigned i = 0; i <= 30; ++i)
        areas.push_back(RegisterDescriptor(0, i, 0, 64));
    for (unsigned i = 0; i <= 31; ++i)
        areas.push_back(RegisterDescriptor(1, i, 0, 128));
    areas.push_back(RegisterDescriptor(2, 0, 0, 32));
    areas.push_back(RegisterDescriptor(3, 0, 0, 64));
    areas.push_back(RegisterDescriptor(4, 0, 0, 64));
    return areas;
}

#endif
