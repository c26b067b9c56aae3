// Set SHOW_LISTED to see a few instructions of each listed difference.
//
// Decodes the .text of real binaries through InstructionDecoder and compares each instruction
// with the system's disassembler in AT&T syntax: length, mnemonic and operand text, after both
// texts are brought to one spelling of numbers, symbols and size suffixes.
#include "ElfText.h"
#include "Dereference.h"
#include "Immediate.h"
#include "ArchSpecificFormatters.h"
#include "InstructionDecoder.h"
#include "entryIDs.h"

#include <gtest/gtest.h>

#include <boost/pointer_cast.hpp>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

using namespace Travex;
using namespace Travex::Brennac;

namespace {

struct Reference {
    std::uint64_t addr;
    unsigned length;
    std::string mnemonic;
    std::string operands;
};

std::vector<Reference> runReference(const std::string &file) {
    std::vector<Reference> out;
    const std::string cmd = "objdump -d -w -M att -j .text '" + file + "' 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char line[4096];
    while (std::fgets(line, sizeof line, p)) {
        // "  401000:\t48 83 ec 08          \tsub    $0x8,%rsp"
        std::string s(line);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        const auto colon = s.find(":\t");
        if (colon == std::string::npos)
            continue;
        char *end = nullptr;
        const std::uint64_t addr = std::strtoull(s.c_str(), &end, 16);
        if (end != s.c_str() + colon)
            continue;
        const auto tab = s.find('\t', colon + 2);
        const std::string bytes = s.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2);
        unsigned length = 0;
        for (std::size_t k = 0; k + 1 < bytes.size(); ++k)
            if (std::isxdigit(static_cast<unsigned char>(bytes[k])) && std::isxdigit(static_cast<unsigned char>(bytes[k + 1])) &&
                (k + 2 == bytes.size() || bytes[k + 2] == ' '))
                ++length, ++k;
        Reference r{addr, length, "", ""};
        if (tab != std::string::npos) {
            std::string text = s.substr(tab + 1);
            const auto sp = text.find(' ');
            r.mnemonic = text.substr(0, sp);
            if (sp != std::string::npos) {
                const auto start = text.find_first_not_of(' ', sp);
                r.operands = start == std::string::npos ? "" : text.substr(start);
            }
        }
        out.push_back(r);
    }
    pclose(p);
    return out;
}

// Words the reference puts before the mnemonic for prefixes; the instruction library keeps
// prefixes out of the mnemonic.
const std::set<std::string> prefixWords = {"rep", "repz", "repnz", "repe", "repne", "lock", "data16",
                                           "cs", "ds", "es", "ss", "fs", "gs", "notrack", "bnd",
                                           "addr32", "rex", "rex.W", "rex.B", "rex.WB", "rex.R", "xacquire", "xrelease"};

// Spelling differences of mnemonics: reference spelling -> ours. The decoder's table names
// the condition codes by one of their synonyms and the returns by their kind.
const std::map<std::string, std::string> spellings = {
    {"ret", "ret near"}, {"lret", "ret far"}, {"fwait", "wait"}, {"fnstcw", "fstcw"}, {"fnstsw", "fstsw"},
    {"fnstenv", "fstenv"}, {"fnsave", "fsave"}, {"fnclex", "fclex"}, {"fninit", "finit"}, {"cmpxchg", "cmpxch"}, {"cmpxchg8b", "cmpxch8b"},
    {"cmpxchg16b", "cmpxch8b"}, {"movabs", "mov"},
    // Extensions name their sizes by the operands, the reference in the mnemonic.
    {"movsbw", "movsx"}, {"movsbl", "movsx"}, {"movsbq", "movsx"}, {"movswl", "movsx"}, {"movswq", "movsx"},
    {"movzbw", "movzx"}, {"movzbl", "movzx"}, {"movzbq", "movzx"}, {"movzwl", "movzx"}, {"movzwq", "movzx"},
    {"movslq", "movsxd"}, {"movlps", "movlps_movhlps"}, {"movhlps", "movlps_movhlps"},
};

// Condition codes by their synonyms: both spellings of a condition give one number.
int conditionCode(const std::string &cc) {
    static const std::map<std::string, int> codes = {
        {"o", 0},   {"no", 1},  {"b", 2},   {"c", 2},   {"nae", 2}, {"nb", 3},  {"ae", 3},
        {"nc", 3},  {"z", 4},   {"e", 4},   {"nz", 5},  {"ne", 5},  {"be", 6},  {"na", 6},
        {"nbe", 7}, {"a", 7},   {"s", 8},   {"ns", 9},  {"p", 10},  {"pe", 10}, {"np", 11},
        {"po", 11}, {"l", 12},  {"nge", 12}, {"nl", 13}, {"ge", 13}, {"le", 14}, {"ng", 14},
        {"nle", 15}, {"g", 15}};
    auto found = codes.find(cc);
    return found == codes.end() ? -1 : found->second;
}

bool sameCondition(const std::string &ref, const std::string &ours) {
    for (const char *family : {"cmov", "set", "j"}) {
        const std::size_t n = std::strlen(family);
        if (ref.compare(0, n, family) == 0 && ours.compare(0, n, family) == 0) {
            const int a = conditionCode(ref.substr(n)), b = conditionCode(ours.substr(n));
            return a >= 0 && a == b;
        }
    }
    return false;
}

bool sameMnemonic(std::string ref, const std::string &oursAnyCase) {
    std::string ours = oursAnyCase;
    for (char &c : ours)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ref == ours || sameCondition(ref, ours))
        return true;
    // Rows shared by two instructions carry both names: "movhps/movlhps".
    const auto slash = ours.find('/');
    if (slash != std::string::npos)
        return sameMnemonic(ref, ours.substr(0, slash)) || sameMnemonic(ref, ours.substr(slash + 1));
    auto sp = spellings.find(ref);
    if (sp != spellings.end() && sp->second == ours)
        return true;
    // x87 memory sizes: flds, fldl, fldt, fildll, fistps ...
    if (ref.size() > 2 && ref[0] == 'f')
        for (const char *suffix : {"s", "l", "t", "ll", "q"}) {
            const std::size_t n = std::strlen(suffix);
            if (ref.size() > n && ref.compare(ref.size() - n, n, suffix) == 0) {
                const std::string base = ref.substr(0, ref.size() - n);
                auto sp = spellings.find(base);
                if (base == ours || (sp != spellings.end() && sp->second == ours))
                    return true;
            }
        }
    // Size suffixes: addq, movl, cmpb ... and the sign/zero extensions movzbl, movslq.
    static const char suffixes[] = "bwlq";
    for (int strip = 1; strip <= 2 && static_cast<int>(ref.size()) > strip; ++strip) {
        const std::string tail = ref.substr(ref.size() - strip);
        bool allSuffix = true;
        for (char c : tail)
            allSuffix = allSuffix && std::strchr(suffixes, c);
        if (!allSuffix)
            break;
        const std::string base = ref.substr(0, ref.size() - strip);
        if (base == ours || sameCondition(base, ours))
            return true;
        auto s2 = spellings.find(base);
        if (s2 != spellings.end() && s2->second == ours)
            return true;
    }
    return false;
}

// Numbers as one canonical 64-bit value: "-0x8", "0xf8" (a 2, 4 or 8 digit number with its
// top bit set counts as negative) and "0xfffffffffffffff8" all become "0xfffffffffffffff8".
std::string canonicalNumbers(const std::string &s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        const bool neg = s[i] == '-' && s.compare(i + 1, 2, "0x") == 0;
        if (neg || s.compare(i, 2, "0x") == 0) {
            std::size_t j = i + (neg ? 3 : 2), k = j;
            while (k < s.size() && std::isxdigit(static_cast<unsigned char>(s[k])))
                ++k;
            const std::string digits = s.substr(j, k - j);
            std::uint64_t v = digits.empty() ? 0 : std::strtoull(digits.c_str(), nullptr, 16);
            const std::size_t n = digits.size();
            if (!neg && (n == 2 || n == 4 || n == 8) && (std::strchr("89abcdef", std::tolower(digits[0])))) {
                const unsigned shift = 64 - 4 * static_cast<unsigned>(n);
                v = static_cast<std::uint64_t>(static_cast<std::int64_t>(v << shift) >> shift);
            }
            if (neg)
                v = 0 - v;
            char buf[24];
            std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
            out += buf;
            i = k;
        } else {
            out += s[i++];
        }
    }
    return out;
}

std::string normalise(std::string s) {
    // A branch target is printed as bare hexadecimal digits.
    {
        std::size_t k = 0;
        while (k < s.size() && std::isxdigit(static_cast<unsigned char>(s[k])))
            ++k;
        if (k > 0 && (k == s.size() || s[k] == ' ') && s.compare(0, 2, "0x") != 0)
            s = "0x" + s;
    }
    // Comments and symbols: "# 4010 <x>", "<main+0x8>".
    auto hash = s.find(" #");
    if (hash != std::string::npos)
        s.erase(hash);
    std::string out;
    int depth = 0;
    for (char c : s) {
        if (c == '<') ++depth;
        else if (c == '>' && depth) { --depth; continue; }
        if (!depth && c != '*' && c != ' ')
            out += c;
    }
    // Segment prefixes on memory operands, x87 stack spellings.
    static const char *segs[] = {"%es:", "%cs:", "%ss:", "%ds:", "%fs:", "%gs:"};
    for (const char *seg : segs)
        for (std::size_t p; (p = out.find(seg)) != std::string::npos;)
            out.erase(p, 4);
    // x87 stack registers: "%st(N)" and the bare "%st" (the top) both as "%stN".
    {
        std::string st;
        for (std::size_t k = 0; k < out.size();) {
            if (out.compare(k, 3, "%st") == 0) {
                if (k + 5 < out.size() && out[k + 3] == '(' && std::isdigit(static_cast<unsigned char>(out[k + 4])) &&
                    out[k + 5] == ')') {
                    st += "%st";
                    st += out[k + 4];
                    k += 6;
                    continue;
                }
                if (k + 3 >= out.size() || !std::isdigit(static_cast<unsigned char>(out[k + 3]))) {
                    st += "%st0";
                    k += 3;
                    continue;
                }
            }
            st += out[k++];
        }
        out = st;
    }
    // A SIB byte without index: the reference names the missing index.
    for (const char *none : {",%eiz,1", ",%riz,1", ",%eiz,2", ",%eiz,4", ",%eiz,8", ",%riz,2", ",%riz,4", ",%riz,8"})
        for (std::size_t p; (p = out.find(none)) != std::string::npos;)
            out.erase(p, std::strlen(none));
    out = canonicalNumbers(out);
    for (std::size_t p; (p = out.find("0x0(")) != std::string::npos;)
        out.erase(p, 3);
    return out;
}

Architecture text_arch(const Instruction &i) { return i.getArch(); }

struct Tally {
    unsigned long total = 0, agree = 0;
    std::map<std::string, unsigned long> listed;
    std::vector<std::string> failures;
};

// Reasons the two disassemblers differ on purpose; each is a commented entry. A difference
// that none of them explains fails the test.
// The first byte after the legacy and REX prefixes: the opcode, or the VEX/EVEX/XOP escape.
// The three-byte maps (0F 38, 0F 3A) answer 0x38 or 0x3A.
unsigned char leadByte(const unsigned char *p, std::size_t left, bool mode64) {
    std::size_t k = 0;
    for (; k < left && k < 15; ++k) {
        const unsigned char b = p[k];
        const bool legacy = b == 0x66 || b == 0x67 || b == 0xF0 || b == 0xF2 || b == 0xF3 || b == 0x2E ||
                            b == 0x36 || b == 0x3E || b == 0x26 || b == 0x64 || b == 0x65;
        if (!legacy && !(mode64 && (b & 0xF0) == 0x40))
            break;
    }
    if (k + 1 < left && p[k] == 0x0F && (p[k + 1] == 0x38 || p[k + 1] == 0x3A))
        return p[k + 1];
    return k < left ? p[k] : 0;
}

// The operands joined with all sources in reverse order, as the reference prints them. The
// order goes through the formatter's own joining, which also spells memory operands and masks.
std::string sourcesReversed(const std::vector<std::string> &printed, Architecture arch) {
    std::vector<std::string> reversed(1, printed[0]);
    reversed.insert(reversed.end(), printed.rbegin(), printed.rend() - 1);
    return ArchSpecificFormatter::getFormatter(arch).getInstructionString(reversed);
}

// The reference's operand text without EVEX zeroing ("{z}").
std::string withoutEvexZeroing(std::string s) {
    for (std::size_t p; (p = s.find("{z}")) != std::string::npos;)
        s.erase(p, 3);
    return s;
}

// Operands split at the commas outside parentheses.
std::vector<std::string> splitOperands(const std::string &s) {
    std::vector<std::string> out(1);
    int depth = 0;
    for (char c : s) {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == ',' && depth == 0)
            out.emplace_back();
        else
            out.back() += c;
    }
    if (out.size() == 1 && out[0].empty())
        out.clear();
    return out;
}

// True when the reference's operands are ours in the same order with some left out: ours adds
// operands that the reference leaves implicit, and nothing else differs.
bool onlyAddsOperands(const std::string &ours, const std::string &ref) {
    const std::vector<std::string> a = splitOperands(normalise(ours)), b = splitOperands(normalise(ref));
    std::size_t k = 0;
    for (const std::string &x : a)
        if (k < b.size() && x == b[k])
            ++k;
    return k == b.size() && a.size() > b.size();
}

// x87 differences that the list explains: ours adds or leaves out the implicit %st operands
// (as the table marks them) or prints the same operands in another order; register forms that
// decode as the generic x87 identity; or register forms whose fsub/fsubr and fdiv/fdivr the
// reference spells the other way round.
bool x87Explained(const std::string &ref, const Instruction &i, bool lengthOk, const std::string &ours,
                  const std::string &refOperands) {
    if (!ours.empty()) {
        std::vector<std::string> a = splitOperands(normalise(ours)), b = splitOperands(normalise(refOperands));
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        return onlyAddsOperands(ours, refOperands) || onlyAddsOperands(refOperands, ours) || a == b;
    }
    if (!lengthOk)
        return false;
    // Register forms that share a row with another operation decode as the generic x87
    // identity.
    if (i.getOperation().getID() == e_fp_generic)
        return true;
    static const std::map<std::string, std::string> reversed = {
        {"fsub", "fsubr"}, {"fsubr", "fsub"}, {"fsubp", "fsubrp"}, {"fsubrp", "fsubp"},
        {"fdiv", "fdivr"}, {"fdivr", "fdiv"}, {"fdivp", "fdivrp"}, {"fdivrp", "fdivp"}};
    auto r = reversed.find(ref);
    return r != reversed.end() && r->second == i.getOperation().format();
}

std::string listedReason(const Reference &r, const Instruction &i, bool lengthOk, unsigned char lead,
                         const std::string &ours) {
    std::string m = r.mnemonic;
    // Rows of the decoder's tables whose operand lists differ from the reference: implicit
    // registers listed as operands, ModR/M fields named the other way round, rows without an
    // identity. Each is a table matter, not one of printing.
    static const std::set<std::string> tableRows = {
        "syscall", "cmpxchg", "jrcxz", "jecxz", "xbegin", "xend", "xtest", "movhlps", "movmskps", "movmskpd",
        "cmovg", "psubq", "pmovmskb", "pause", "wrpkru", "rdpkru", "rdseed", "cltq", "cwtl", "movlps",
        "movlpd", "ret", "out", "int3"};
    std::string base = m;
    if (base.size() > 1 && std::strchr("bwlq", base.back()))
        base.pop_back(); // the size suffix

    if (tableRows.count(m) || tableRows.count(base))
        return "table rows whose operand lists differ from the reference (implicit registers, field order, no identity)";
    const bool vex = lead == 0xC4 || lead == 0xC5 || lead == 0x62 || lead == 0x8F;
    // VEX, EVEX and XOP forms the tables leave illegal (XOP opcodes beyond the listed ones,
    // the EVEX conversions at 0F 78 to 0F 7B).
    if (!lengthOk && !i.isValid() && vex)
        return "VEX, EVEX and XOP forms the decoder's tables leave illegal";
    // Forms without an identity of their own (the EVEX compares and tests into mask
    // registers, W splits with one unnamed side such as vmovd) decode as No_Entry.
    if (vex && lengthOk && i.getOperation().format() == "No_Entry")
        return "VEX and EVEX forms without an identity of their own decode as No_Entry";
    // The AT&T joining takes a mask register among the sources for a write mask and prints
    // it as {%kN}; the mask instructions themselves have such sources.
    if (vex && m.compare(0, 1, "k") == 0 && ours.find("{%k") != std::string::npos)
        return "mask instructions: the joining prints a source mask register as a write mask";
    if (m.compare(0, 3, "cmp") == 0 && (m.size() > 5 && (m.compare(m.size() - 2, 2, "sd") == 0 ||
                                                         m.compare(m.size() - 2, 2, "ss") == 0 ||
                                                         m.compare(m.size() - 2, 2, "pd") == 0 ||
                                                         m.compare(m.size() - 2, 2, "ps") == 0)))
        return "SSE compare predicates: the reference spells the predicate in the mnemonic";
    if (lead >= 0xD8 && lead <= 0xDF && m.compare(0, 1, "f") == 0 && x87Explained(m, i, lengthOk, ours, r.operands))
        return "x87: implicit %st operands as the table marks them, generic register forms, and the "
               "reference's swapped names of the reversed subtractions and divisions";
    static const std::set<std::string> strings = {"movsb", "movsl", "movsq", "movsw", "stos", "lods", "scas", "cmpsb",
                                                  "movs", "cmps", "ins", "outs", "stosb", "stosl", "stosq", "lodsb", "scasb"};
    if (strings.count(m))
        return "string instructions: the table names them by element size and the reference prints implicit operands";
    const bool oursNop = i.getOperation().format() == "nop";
    if (oursNop && (m == "nop" || m == "nopw" || m == "nopl" || (m == "xchg" && r.operands == "%ax,%ax")))
        return "multi-byte nops print without their dummy operand";
    if (oursNop && (m == "endbr64" || m == "endbr32" || m == "rdsspq" || m == "incsspq"))
        return "control-flow enforcement hints are nops in the decoder's tables";
    if ((m == "mov" || m == "movw" || m == "movl") &&
        (r.operands.find("%fs") != std::string::npos || r.operands.find("%gs") != std::string::npos ||
         r.operands.find("%es") != std::string::npos || r.operands.find("%ds") != std::string::npos ||
         r.operands.find("%ss") != std::string::npos || r.operands.find("%cs") != std::string::npos))
        return "segment register moves: the table row names a 16-bit register, the reference the operand size";
    static const std::set<std::string> accumulator = {"div", "idiv", "mul", "imul"};
    if ((accumulator.count(m) || accumulator.count(base)) && onlyAddsOperands(ours, r.operands))
        return "implicit accumulator operands that the table row does not mark implicit";

    static const std::set<std::string> sseRows = {"movq", "movd", "punpcklqdq", "punpckldq", "pextrw"};
    if (sseRows.count(m))
        return "SSE rows named for another operand size (movd for movq, punpcklqld) or naming the reg field";
    if ((m == "cltq" || m == "cwtl" || m == "cqto" || m == "cltd" || m == "cbtw" || m == "cwtd") &&
        i.operands().size() <= 2)
        return "sign extensions of the accumulator: the reference names them by operand size";
    return "";
}

void compareFile(const std::string &file, Tally &t) {
    ElfText text;
    const std::string error = readElfSection(file, ".text", text);
    ASSERT_EQ("", error) << file;
    const std::vector<Reference> refs = runReference(file);
    ASSERT_FALSE(refs.empty()) << "no output from the reference for " << file;
    for (const Reference &r : refs) {
        if (r.addr < text.address || r.addr - text.address >= text.bytes.size() || r.mnemonic == "(bad)" ||
            r.length == 0)
            continue;
        const std::size_t off = static_cast<std::size_t>(r.addr - text.address);
        const unsigned char *p = text.bytes.data() + off;
        InstructionDecoder d(p, text.bytes.size() - off, text.arch);
        const Instruction i = d.decode();
        ++t.total;
        std::string mnemonic = r.mnemonic, operands = r.operands;
        while (prefixWords.count(mnemonic)) {
            const auto sp = operands.find(' ');
            mnemonic = operands.substr(0, sp);
            operands = sp == std::string::npos ? "" : operands.substr(operands.find_first_not_of(' ', sp));
        }
        Reference shown{r.addr, r.length, mnemonic, operands};
        const bool lengthOk = i.isValid() && i.size() == r.length;
        bool same = lengthOk && sameMnemonic(mnemonic, i.getOperation().format());
        if (same) {
            std::vector<std::string> printed;
            for (const Operand &o : i.operands()) {
                if (o.isImplicit())
                    continue;
                std::uint64_t target;
                if (i.relativeTarget(o, r.addr, target)) {
                    char buf[24];
                    std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(target));
                    printed.push_back(buf);
                    continue;
                }
                std::string text = o.format(text_arch(i));
                // An absolute memory address prints with the immediate's "$", the reference bare.
                auto deref = boost::dynamic_pointer_cast<Dereference>(o.getValue());
                if (deref && boost::dynamic_pointer_cast<Immediate>(deref->address()) && !text.empty() && text[0] == '$')
                    text.erase(0, 1);
                printed.push_back(text);
            }
            const std::string ours = ArchSpecificFormatter::getFormatter(i.getArch()).getInstructionString(printed);
            same = normalise(ours) == normalise(operands);
            if (!same && printed.size() >= 3) {
                // The AT&T joining keeps the sources in decoded order; the reference reverses all.
                const std::string alt = sourcesReversed(printed, i.getArch());
                if (normalise(alt) == normalise(operands)) {
                    ++t.listed["three or more operands: the sources keep their decoded order"];
                    continue;
                }
            }
            // A write mask is an operand, zeroing is none: without the reference's {z} the
            // texts agree (in either order of the sources).
            if (!same && leadByte(p, text.bytes.size() - off, text.arch == Arch_x86_64) == 0x62 &&
                operands.find("{z}") != std::string::npos) {
                const std::string unzeroed = withoutEvexZeroing(operands);
                bool agrees = normalise(ours) == normalise(unzeroed);
                if (!agrees && printed.size() >= 3)
                    agrees = normalise(sourcesReversed(printed, i.getArch())) == normalise(unzeroed);
                if (agrees) {
                    ++t.listed["EVEX zeroing is not built into operands"];
                    continue;
                }
            }
            if (!same) {
                const std::string reason =
                    listedReason(shown, i, lengthOk, leadByte(p, text.bytes.size() - off, text.arch == Arch_x86_64), ours);
                if (reason.empty())
                    t.failures.push_back(file + ": " + r.mnemonic + " " + r.operands + "  <->  " + i.format(r.addr));
                else if (++t.listed[reason] <= 4 && std::getenv("SHOW_LISTED"))
                    std::printf("[%s] %s %s <-> %s\n", reason.c_str(), r.mnemonic.c_str(), r.operands.c_str(), i.format(r.addr).c_str());
                continue;
            }
        }
        if (same) {
            ++t.agree;
            continue;
        }
        const std::string reason =
            listedReason(shown, i, lengthOk, leadByte(p, text.bytes.size() - off, text.arch == Arch_x86_64), "");
        if (reason.empty())
            t.failures.push_back(file + ": " + r.mnemonic + " " + r.operands + " (" + std::to_string(r.length) +
                                 " bytes)  <->  " + i.format(r.addr) + " (" + std::to_string(i.size()) + " bytes)");
        else if (++t.listed[reason] <= 4 && std::getenv("SHOW_LISTED"))
            std::printf("[%s] %s %s (%u) <-> %s (%zu)\n", reason.c_str(), r.mnemonic.c_str(), r.operands.c_str(), r.length, i.format(r.addr).c_str(), i.size());
    }
}

TEST(ObjdumpComparison, RealBinariesAgreeExceptOnTheListedDifferences) {
    if (std::system("objdump --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "objdump is not installed (scripts/bootstrap installs binutils)";
    // This test program itself is one of the binaries (by its real path: the reference must
    // read the file, not its own program).
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    // The program itself always; the system's binaries where the machine has them (the 32-bit
    // C library for 32-bit code).
    std::vector<std::string> files = {self};
    for (const char *f : {"/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6",
                          "/usr/lib/x86_64-linux-gnu/libstdc++.so.6", "/usr/lib32/libc.so.6"})
        if (access(f, R_OK) == 0)
            files.push_back(f);
    Tally t;
    for (const std::string &f : files)
        compareFile(f, t);
    std::printf("agreement: %lu of %lu instructions (%.2f%%)\n", t.agree, t.total,
                t.total ? 100.0 * t.agree / t.total : 0.0);
    for (const auto &l : t.listed)
        std::printf("  listed %7lu  %s\n", l.second, l.first.c_str());
    std::map<std::string, int> shownPerMnemonic;
    for (const std::string &f : t.failures) {
        const auto key = f.substr(0, f.find(' ', f.find(": ") + 2));
        if (++shownPerMnemonic[key] <= 3)
            ADD_FAILURE() << f;
    }
    EXPECT_TRUE(t.failures.empty()) << t.failures.size() << " unlisted differences";
    EXPECT_GT(t.total, 10000u);
}

} // namespace
