#include "ArchSpecificFormatters.h"

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace Travex {
namespace Brennac {

namespace {

template <std::size_t N> bool startsWith(const std::string &s, const char (&prefix)[N]) {
    return s.size() >= N - 1 && std::memcmp(s.data(), prefix, N - 1) == 0;
}

/** Appends s from pos on; a pos past the end of s is the out-of-range error of a substring. */
void appendFrom(std::string &out, const std::string &s, std::string::size_type pos) {
    if (pos > s.size())
        (void)s.substr(pos);
    out.append(s, pos, std::string::npos);
}

std::string afterLastColon(const std::string &name) {
    const std::string::size_type c = name.rfind(':');
    return c == std::string::npos ? name : name.substr(c + 1);
}

/** "##", left, ",", right from rightFrom on: a base/index/scale part still unfinished. */
std::string unfinished(const std::string &left, const std::string &right, std::string::size_type rightFrom) {
    std::string out;
    out.reserve(left.size() + right.size() + 3);
    out += "##";
    out += left;
    out += ',';
    appendFrom(out, right, rightFrom);
    return out;
}

/** disp from dispFrom on, open, parts from partsFrom on, ")": a memory operand such as
 *  0x8(%rbx,%rcx,4). */
std::string displaced(const std::string &disp, std::string::size_type dispFrom, const char *open,
                      const std::string &parts, std::string::size_type partsFrom) {
    std::string out;
    out.reserve(disp.size() + parts.size() + 3);
    appendFrom(out, disp, dispFrom);
    out += open;
    appendFrom(out, parts, partsFrom);
    out += ')';
    return out;
}

/** The hexadecimal number at the start of s (an optional "0x" first), wrapping at 64 bits;
 *  0 when there are no digits. */
std::uint64_t readHex(const std::string &s) {
    std::string::size_type i = startsWith(s, "0x") || startsWith(s, "0X") ? 2 : 0;
    std::uint64_t v = 0;
    for (; i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])); ++i) {
        const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
        v = v * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    return v;
}

std::string join(const std::vector<std::string> &parts, bool skipEmpty) {
    std::string out;
    for (const std::string &p : parts) {
        if (skipEmpty && p.empty())
            continue;
        if (!out.empty())
            out += ", ";
        out += p;
    }
    return out;
}

} // namespace

std::string ArchSpecificFormatter::formatBinaryFunc(std::string left, std::string op,
                                                    std::string right) {
    return left + " " + op + " " + right;
}

namespace {

// The formatter a thread asked for last: the nodes of one instruction all ask for the same one.
// Plain data, so that the check costs no initialisation test; cleared when the thread's
// formatters go.
thread_local Architecture lastArch;
thread_local ArchSpecificFormatter *lastFormatter;

struct FormatterCache {
    std::map<Architecture, boost::shared_ptr<ArchSpecificFormatter> > theFormatters;
    ~FormatterCache() { lastFormatter = nullptr; }
};

// The thread's formatter for arch, made when it has none.
ArchSpecificFormatter &findFormatter(Architecture arch) {
    // One cache per thread: lookups need no lock, and a thread's formatters go with it.
    thread_local FormatterCache cache;
    std::map<Architecture, boost::shared_ptr<ArchSpecificFormatter> > &theFormatters = cache.theFormatters;
    auto found = theFormatters.find(arch);
    if (found != theFormatters.end()) {
        lastArch = arch;
        lastFormatter = found->second.get();
        return *found->second;
    }
    boost::shared_ptr<ArchSpecificFormatter> made;
    switch (arch) {
    case Arch_ppc32:
    case Arch_ppc64:
        made = boost::make_shared<PPCFormatter>();
        break;
    case Arch_aarch32:
    case Arch_aarch64:
        made = boost::make_shared<ArmFormatter>();
        break;
    default:
        made = boost::make_shared<x86Formatter>();
        break;
    }
    theFormatters[arch] = made;
    lastArch = arch;
    lastFormatter = made.get();
    return *made;
}

} // namespace

ArchSpecificFormatter &ArchSpecificFormatter::getFormatter(Architecture arch) {
    if (lastFormatter && lastArch == arch)
        return *lastFormatter;
    return findFormatter(arch);
}

// ---- AT&T x86 ----

std::string x86Formatter::formatRegister(std::string name) {
    // Names come qualified as "arch::reg": keep what follows the second colon.
    std::string::size_type colon = 0;
    for (unsigned seen = 0; colon < name.size(); ++colon)
        if (name[colon] == ':' && ++seen == 2)
            break;
    if (colon == name.size())
        return std::string(1, '%');
    for (std::string::size_type i = colon + 1; i < name.size(); ++i) {
        // Register names are lower case already; only other letters need the conversion.
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'))
            name[i] = static_cast<char>(std::tolower(c));
    }
    name[colon] = '%';
    name.erase(0, colon);
    // The x87 stack registers are written st(N).
    if (name.size() == 4 && name.compare(0, 3, "%st") == 0 && name[3] >= '0' && name[3] <= '7') {
        name.insert(3, 1, '(');
        name += ')';
    }
    return name;
}

std::string x86Formatter::formatImmediate(std::string digits) {
    // A signed value comes as "-" and its magnitude's digits.
    if (startsWith(digits, "-")) {
        digits.insert(1, "0x");
        digits.insert(0, 1, '$');
        return digits;
    }
    digits.insert(0, "$0x");
    return digits;
}

std::string x86Formatter::formatDeref(std::string address) {
    // An absolute address is no immediate: it prints bare.
    if (startsWith(address, "$"))
        address.erase(0, 1);
    // A printed address expression already carries its parentheses; a bare register does not.
    if (startsWith(address, "%")) {
        address.insert(0, 1, '(');
        address += ')';
    }
    return address;
}

std::string x86Formatter::formatBinaryFunc(std::string left, std::string op, std::string right) {
    // "##" marks a base/index/scale part that still waits for its displacement.
    if (op.size() == 1 && op[0] == '*')
        return unfinished(left, right, 3);
    if (op.size() != 1 || op[0] != '+')
        throw std::logic_error("Unknown syntax function");
    if (startsWith(right, "##")) {
        if (startsWith(left, "%"))
            return unfinished(left, right, 2);
        if (startsWith(left, "$"))
            return displaced(left, 1, "(,", right, 2);
        throw std::logic_error("AT&T x86 syntax problem.");
    }
    if (startsWith(left, "##"))
        return displaced(right, 1, "(", left, 2);
    if (startsWith(right, "0x")) {
        // An already printed relative operand such as 0x10(%rip): fold the displacement in.
        const std::uint64_t sum = readHex(right.substr(0, right.find('('))) +
                                  readHex(left.empty() ? left : left.substr(1));
        char buf[2 + 16 + 1];
        std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(sum));
        return std::string(buf) + "(%rip)";
    }
    return displaced(right, 1, "(", left, 0);
}

std::string x86Formatter::getInstructionString(std::vector<std::string> operands) {
    return joinOperands(operands.data(), operands.size());
}

std::string x86Formatter::joinOperands(std::string *operands, std::size_t n) {
    // The first operand is the destination and the sources follow it in reverse; the write
    // mask "{%kN}" and zeroing "{z}" are written right after the destination.
    std::size_t length = 0;
    for (std::size_t i = 0; i < n; ++i) {
        std::string &op = operands[i];
        if (startsWith(op, "##")) {
            op.replace(0, 2, "0x0(");
            op += ')';
        }
        length += op.size() + 1;
    }
    std::string out;
    if (n == 0)
        return out;
    auto decoration = [](const std::string &op) { return startsWith(op, "{%") || op == "{z}"; };
    out.reserve(length);
    for (std::size_t i = n; i-- > 1;) {
        if (decoration(operands[i]))
            continue;
        out += operands[i];
        out += ',';
    }
    out += operands[0];
    for (std::size_t i = 1; i < n; ++i)
        if (decoration(operands[i]))
            out += operands[i];
    return out;
}

// ---- PowerPC ----

std::string PPCFormatter::formatRegister(std::string name) {
    // These operands are implicit in the mnemonic and not printed.
    if (name == "ppc64::pc" || name == "ppc64::ctr" || name == "ppc64::lr" || name == "ppc64::cr0")
        return "";
    return afterLastColon(name);
}

std::string PPCFormatter::formatImmediate(std::string digits) {
    const long long value = std::stoll(digits, nullptr, 16);
    const std::int16_t low = static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xffff));
    return std::to_string(static_cast<int>(low));
}

std::string PPCFormatter::formatDeref(std::string address) {
    const std::string::size_type p = address.find(',');
    if (p != std::string::npos && p + 2 <= address.size())
        return address.substr(p + 2) + "(" + address.substr(0, p) + ")";
    return "(" + address + ")";
}

std::string PPCFormatter::formatBinaryFunc(std::string left, std::string op, std::string right) {
    // A hidden register leaves its sum: only the other side is printed.
    if (left.empty())
        return right;
    if (op == "+")
        return left + ", " + right;
    return left + " " + op + " " + right;
}

std::string PPCFormatter::getInstructionString(std::vector<std::string> operands) {
    return join(operands, true);
}

// ---- ARM ----

ArmFormatter::ArmFormatter() { binaryFuncWords["<<"] = "lsl"; }

std::string ArmFormatter::formatRegister(std::string name) {
    std::string r = afterLastColon(name);
    for (char &c : r)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

std::string ArmFormatter::formatImmediate(std::string digits) {
    if (startsWith(digits, "-"))
        return "-0x" + digits.substr(1);
    return "0x" + digits;
}

std::string ArmFormatter::formatDeref(std::string address) {
    const std::string::size_type p = address.find('+');
    if (p == std::string::npos)
        return "[" + address + "]";
    // "base + offset": the base ends one before the "+", the offset starts two after it. Texts
    // too short for that give empty parts rather than an error.
    const std::string base = address.substr(0, p == 0 ? 0 : p - 1);
    const std::string offset = p + 2 <= address.size() ? address.substr(p + 2) : std::string();
    if (base == "PC")
        return offset;
    return "[" + base + ", " + offset + "]";
}

std::string ArmFormatter::formatBinaryFunc(std::string left, std::string op, std::string right) {
    auto word = binaryFuncWords.find(op);
    if (word != binaryFuncWords.end())
        return left + ", " + word->second + " " + right;
    return ArchSpecificFormatter::formatBinaryFunc(left, op, right);
}

std::string ArmFormatter::getInstructionString(std::vector<std::string> operands) {
    return join(operands, false);
}

} // namespace Brennac
} // namespace Travex
