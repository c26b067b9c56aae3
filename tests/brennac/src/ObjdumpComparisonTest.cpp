// Set SHOW_LISTED to see a few instructions of each listed difference (SHOW_ALL: all of them).
//
// Decodes the .text of real binaries through InstructionDecoder and compares each instruction's
// whole printed text with the system's disassembler in AT&T syntax. The raw figure counts texts
// that agree as printed (spacing and the reference's symbol annotations aside); the normalised
// one also accepts the commented classes of difference below, each a spelling this toolkit fixes
// on purpose or a quirk of the reference. Any other difference fails the test.
#include "ElfText.h"
#include "Dereference.h"
#include "Immediate.h"
#include "ArchSpecificFormatters.h"
#include "InstructionDecoder.h"
#include "entryIDs.h"
#include "../../support/ObjdumpListing.h"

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

// One instruction text split into its words before the operands and the operand list.
struct Text {
    std::vector<std::string> words; // prefix words and the mnemonic, the mnemonic last
    std::vector<std::string> operands;
};

// Operands split at the commas outside parentheses and braces.
std::vector<std::string> splitOperands(const std::string &s) {
    std::vector<std::string> out(1);
    int depth = 0;
    for (char c : s) {
        if (c == '(' || c == '{') ++depth;
        if (c == ')' || c == '}') --depth;
        if (c == ',' && depth == 0)
            out.emplace_back();
        else
            out.back() += c;
    }
    if (out.size() == 1 && out[0].empty())
        out.clear();
    return out;
}

// The reference's annotations removed: "<symbol+0x8>", "# 0x4010 <x>" comments, and a branch
// target printed as bare digits gets its "0x".
std::string withoutAnnotations(std::string s) {
    const auto hash = s.find(" #");
    if (hash != std::string::npos)
        s.erase(hash);
    std::string out;
    int depth = 0;
    for (char c : s) {
        if (c == '<') ++depth;
        else if (c == '>' && depth) { --depth; continue; }
        if (!depth)
            out += c;
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

Text split(const std::string &text, bool reference) {
    Text t;
    std::string s = reference ? withoutAnnotations(text) : text;
    std::size_t i = 0;
    // Words up to the first one that contains an operand character; ret near / ret far and
    // the other two-word mnemonics of this toolkit stay words.
    std::string rest;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        std::size_t j = s.find(' ', i);
        const std::string w = s.substr(i, j == std::string::npos ? std::string::npos : j - i);
        if (w.empty())
            break;
        // A branch target the reference prints as bare digits ("call b5c0") follows a branch.
        const std::string &last = t.words.empty() ? std::string() : t.words.back();
        const bool afterBranch = !last.empty() && (last[0] == 'j' || last.compare(0, 4, "call") == 0 ||
                                                   last.compare(0, 4, "loop") == 0 || last == "xbegin");
        const bool operandLike = std::strchr("%$(-{*", w[0]) || std::isdigit(static_cast<unsigned char>(w[0])) ||
                                 w.find('(') != std::string::npos || w.find(',') != std::string::npos || afterBranch;
        if (operandLike && !t.words.empty()) {
            rest = s.substr(i);
            break;
        }
        t.words.push_back(w);
        if (j == std::string::npos) {
            i = s.size();
            break;
        }
        i = j + 1;
    }
    std::string packed;
    for (char c : rest)
        if (c != ' ')
            packed += c;
    t.operands = splitOperands(packed);
    if (reference) {
        // A branch target printed as bare digits.
        for (std::string &o : t.operands) {
            bool hex = !o.empty();
            for (char c : o)
                hex = hex && std::isxdigit(static_cast<unsigned char>(c));
            if (hex && o.compare(0, 2, "0x") != 0 && t.operands.size() == 1 && !t.words.empty() &&
                (t.words.back()[0] == 'j' || t.words.back().compare(0, 4, "call") == 0 ||
                 t.words.back().compare(0, 4, "loop") == 0 || t.words.back() == "xbegin"))
                o = "0x" + o;
        }
    }
    return t;
}

bool sameText(const Text &a, const Text &b) { return a.words == b.words && a.operands == b.operands; }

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

// A class of difference: a rewrite of both texts (cumulative, in the order listed) after
// which they may agree. Each names why the difference is no fault.
struct Class {
    const char *reason;
    void (*rewrite)(Text &ref, Text &ours, const Instruction &i);
};

// The accumulator of a size letter: al, ax, eax, rax.
const char *accumulatorOf(char size) {
    return size == 'b' ? "al" : size == 'w' ? "ax" : size == 'l' ? "eax" : size == 'q' ? "rax" : "";
}

bool isStringMnemonic(const std::string &m) {
    for (const char *bare : {"movs", "cmps", "stos", "lods", "scas", "ins", "outs"})
        if (m.compare(0, std::strlen(bare), bare) == 0 && m.size() <= std::strlen(bare) + 1)
            return true;
    return false;
}

// The place of the first opcode byte, after the legacy prefixes and REX.
std::size_t opcodeAt(const Instruction &i) {
    std::size_t k = 0;
    for (; k < i.size(); ++k) {
        const unsigned char b = i.rawByte(k);
        const bool legacy = b == 0x66 || b == 0x67 || (b & 0xE7) == 0x26 || b == 0x64 || b == 0x65 || b == 0xF0 ||
                            b == 0xF2 || b == 0xF3;
        const bool rex = i.getArch() == Arch_x86_64 && (b & 0xF0) == 0x40;
        if (!legacy && !rex)
            break;
    }
    return k;
}

std::string &mnemonicOf(Text &t) {
    static std::string none;
    return t.words.empty() ? none : t.words.back();
}

const Class classes[] = {
    {"objdump quirk: padding and hint prefix words (cs/ds nopw, data16, rex, notrack, bnd, repz ret, "
     "xacquire) and the branch hints ,pn/,pt",
     [](Text &ref, Text &, const Instruction &) {
         static const std::set<std::string> padding = {"cs", "ds", "es", "ss", "data16", "addr32", "notrack", "bnd",
                                                       "xacquire", "xrelease", "rex", "rex.W", "rex.B", "rex.WB",
                                                       "rex.R", "rex.X", "rex.RB", "rex.WR", "rex.WX", "rex.XB",
                                                       "rex.RX", "rex.WRB", "rex.WXB", "rex.RXB", "rex.WRX",
                                                       "rex.WRXB"};
         std::vector<std::string> kept;
         for (std::size_t k = 0; k < ref.words.size(); ++k) {
             const std::string &w = ref.words[k];
             const bool last = k + 1 == ref.words.size();
             // A repeat word before an instruction it does not repeat is padding.
             const bool idleRepeat = !last && (w == "repz" || w == "repnz" || w == "rep") && k + 2 == ref.words.size() &&
                                     (ref.words.back() == "ret" || ref.words.back() == "lret" ||
                                      ref.words.back()[0] == 'j' || ref.words.back() == "call");
             if (!last && (padding.count(w) || idleRepeat))
                 continue;
             kept.push_back(w);
         }
         ref.words = kept;
         std::string &m = mnemonicOf(ref);
         for (const char *hint : {",pn", ",pt"})
             if (m.size() > 3 && m.compare(m.size() - 3, 3, hint) == 0)
                 m.erase(m.size() - 3);
     }},
    {"objdump quirk: repz/repnz for repe/repne, condition-code synonyms, and the predicate spelt in "
     "the compare's mnemonic",
     [](Text &ref, Text &ours, const Instruction &i) {
         for (std::string &w : ref.words) {
             if (w == "repz") w = "repe";
             if (w == "repnz") w = "repne";
         }
         std::string &a = mnemonicOf(ref), &b = mnemonicOf(ours);
         for (const char *family : {"cmov", "set", "j"}) {
             const std::size_t n = std::strlen(family);
             if (a.compare(0, n, family) == 0 && b.compare(0, n, family) == 0) {
                 const int x = conditionCode(a.substr(n)), y = conditionCode(b.substr(n));
                 if (x >= 0 && x == y)
                     a = b;
             }
         }
         // vcmpltpd ... is vcmppd $0x1 ...
         static const char *const predicates[] = {
             "eq", "lt", "le", "unord", "neq", "nlt", "nle", "ord", "eq_uq", "nge", "ngt", "false", "neq_oq", "ge",
             "gt", "true", "eq_os", "lt_oq", "le_oq", "unord_s", "neq_us", "nlt_uq", "nle_uq", "ord_s", "eq_us",
             "nge_uq", "ngt_uq", "false_os", "neq_os", "ge_oq", "gt_oq", "true_us"};
         // The XOP compares spell their eight predicates in another order.
         static const char *const xopPredicates[] = {"lt", "le", "gt", "ge", "eq", "neq", "false", "true"};
         for (const char *start : {"vcmp", "cmp", "vpcmp", "vpcom", "pcmp"})
             if (a.compare(0, std::strlen(start), start) == 0 && b.compare(0, std::strlen(start), start) == 0 &&
                 a.size() > b.size())
                 for (unsigned k = 0; k < (std::strcmp(start, "vpcom") == 0 ? 8 : 32); ++k) {
                     const std::string p = std::strcmp(start, "vpcom") == 0 ? xopPredicates[k] : predicates[k];
                     // Only where the predicate is the instruction's immediate byte.
                     if (a == std::string(start) + p + b.substr(std::strlen(start)) &&
                         i.rawByte(i.size() - 1) == k) {
                         char imm[8];
                         std::snprintf(imm, sizeof imm, "$0x%x", k);
                         ref.operands.insert(ref.operands.begin(), imm);
                         a = b;
                         break;
                     }
                 }
     }},
    {"spelling fixed for this toolkit: ret near / ret far for ret / lret",
     [](Text &, Text &ours, const Instruction &) {
         if (ours.words.size() >= 2 && ours.words[ours.words.size() - 2] == "ret" &&
             (ours.words.back() == "near" || ours.words.back() == "far")) {
             const bool far = ours.words.back() == "far";
             ours.words.pop_back();
             ours.words.back() = far ? "lret" : "ret";
         }
     }},
    {"spelling fixed for this toolkit: the Intel names movzx, movsx, movsxd, cdq and their kin, mov for "
     "movabs, and the names that state their size (pushfq/pushfl for pushf, stosl for stos)",
     [](Text &ref, Text &ours, const Instruction &) {
         static const std::map<std::string, std::string> intel = {
             {"movsbw", "movsx"}, {"movsbl", "movsx"}, {"movsbq", "movsx"}, {"movswl", "movsx"}, {"movswq", "movsx"},
             {"movzbw", "movzx"}, {"movzbl", "movzx"}, {"movzbq", "movzx"}, {"movzwl", "movzx"}, {"movzwq", "movzx"},
             {"movslq", "movsxd"}, {"cltd", "cdq"}, {"cqto", "cqo"}, {"cwtd", "cwd"}, {"cltq", "cdqe"},
             {"cwtl", "cwde"}, {"cbtw", "cbw"}, {"movabs", "mov"}};
         std::string &a = mnemonicOf(ref);
         const std::string &b = mnemonicOf(ours);
         auto found = intel.find(a);
         if (found != intel.end() && found->second == b) {
             a = b;
             return;
         }
         // The flags pushes and pops name their size, as the 64-bit ones must.
         if ((a == "pushf" || a == "popf") && (b == a + "q" || b == a + "l")) {
             a = b;
             return;
         }
         // The reference leaves the size off a string instruction whose register operand
         // shows it; the name states that size.
         for (const char *bare : {"stos", "lods", "scas", "ins", "outs"})
             if (a == bare && b.size() == a.size() + 1 && b.compare(0, a.size(), a) == 0)
                 for (const std::string &o : ref.operands)
                     if (o == std::string("%") + accumulatorOf(b.back())) {
                         a = b;
                         return;
                     }
     }},
    {"spelling fixed for this toolkit: indirect branches without the *",
     [](Text &ref, Text &, const Instruction &) {
         for (std::string &o : ref.operands)
             if (!o.empty() && o[0] == '*')
                 o.erase(0, 1);
     }},
    {"spelling fixed for this toolkit: a base and index without displacement print 0x0(",
     [](Text &ref, Text &ours, const Instruction &) {
         for (Text *t : {&ref, &ours})
             for (std::string &o : t->operands)
                 if (o.compare(0, 4, "0x0(") == 0)
                     o.erase(0, 3);
                 else if (o.find(":0x0(") != std::string::npos)
                     o.erase(o.find(":0x0(") + 1, 3);
     }},
    {"objdump quirk: the segments of string operands (%es: of the destination, %ds: of the "
     "source, which the instruction implies), (%dx) for the port",
     [](Text &ref, Text &, const Instruction &) {
         const bool string = isStringMnemonic(mnemonicOf(ref));
         for (std::string &o : ref.operands) {
             if (string && (o == "%es:(%rdi)" || o == "%es:(%edi)" || o == "%es:(%di)" || o == "%ds:(%rsi)" ||
                            o == "%ds:(%esi)" || o == "%ds:(%si)"))
                 o.erase(0, 4);
             if (o == "(%dx)")
                 o = "%dx";
         }
     }},
    {"objdump quirk: a SIB byte that names no index (padding: lea 0x0(%esi,%eiz,1),%esi) shows the "
     "index as %eiz or %riz",
     [](Text &ref, Text &, const Instruction &) {
         for (std::string &o : ref.operands)
             for (const char *none : {",%eiz,1)", ",%riz,1)", ",%eiz,2)", ",%eiz,4)", ",%eiz,8)", ",%riz,2)",
                                      ",%riz,4)", ",%riz,8)"})
                 for (std::size_t p; (p = o.find(none)) != std::string::npos;)
                     o.erase(p, std::strlen(none) - 1);
     }},
    {"objdump quirk: a move to a segment register names the general register at the operand size "
     "(only its low 16 bits are read, and the assembler makes the same bytes of either text)",
     [](Text &ref, Text &ours, const Instruction &) {
         if (mnemonicOf(ref) == "mov" && ref.operands.size() == 2 && ours.operands.size() == 2 &&
             ref.operands[1].size() == 3 && std::strchr("ecdfgs", ref.operands[1][1]) &&
             ref.operands[1][2] == 's' && ref.operands[0].size() == 4 && ref.operands[0][1] == 'e' &&
             ours.operands[0] == "%" + ref.operands[0].substr(2))
             ref.operands[0] = ours.operands[0];
     }},
    {"objdump quirk: xchg %ax,%ax for 66 90, the nop under 66",
     [](Text &ref, Text &ours, const Instruction &) {
         if (ours.words == std::vector<std::string>{"nop"} && ours.operands.empty() && mnemonicOf(ref) == "xchg" &&
             ref.operands == std::vector<std::string>{"%ax", "%ax"}) {
             ref.words = ours.words;
             ref.operands = ours.operands;
         }
     }},
    {"x87: the Intel names (fstcw for fnstcw ...), the swapped AT&T spellings of the reversed "
     "subtractions and divisions into st(i), and %st for %st(0)",
     [](Text &ref, Text &ours, const Instruction &i) {
         std::string &a = mnemonicOf(ref);
         const std::string &b = mnemonicOf(ours);
         if (a.empty() || a[0] != 'f')
             return;
         static const std::map<std::string, std::string> swapped = {
             {"fsub", "fsubr"}, {"fsubr", "fsub"}, {"fsubp", "fsubrp"}, {"fsubrp", "fsubp"},
             {"fdiv", "fdivr"}, {"fdivr", "fdiv"}, {"fdivp", "fdivrp"}, {"fdivrp", "fdivp"}};
         for (std::string &o : ref.operands)
             if (o == "%st")
                 o = "%st(0)";
         // AT&T swaps the names of the reversed forms into st(i), the register forms of DC and
         // DE.
         const std::size_t op = opcodeAt(i);
         const bool toStackRegister = (i.rawByte(op) == 0xDC || i.rawByte(op) == 0xDE) && i.rawByte(op + 1) >= 0xC0;
         auto sw = swapped.find(a);
         if (a.compare(0, 2, "fn") == 0 && a.substr(0, 1) + a.substr(2) == b)
             a = b;
         else if (sw != swapped.end() && sw->second == b && toStackRegister)
             a = b;
     }},
};

struct Tally {
    unsigned long total = 0, raw = 0, agree = 0, refused = 0;
    unsigned long mode32 = 0, evex = 0; // of total: 32-bit instructions, 64-bit EVEX ones
    std::map<std::string, unsigned long> listed;
    std::vector<std::string> failures;
};

void compareFile(const std::string &file, Tally &t) {
    ElfText text;
    const std::string error = readElfSection(file, ".text", text);
    ASSERT_EQ("", error) << file;
    const std::vector<Reference> refs = runReference(file);
    ASSERT_FALSE(refs.empty()) << "no output from the reference for " << file;
    for (const Reference &r : refs) {
        if (r.addr < text.address || r.addr - text.address >= text.bytes.size() || r.length == 0)
            continue;
        const std::size_t off = static_cast<std::size_t>(r.addr - text.address);
        const unsigned char *p = text.bytes.data() + off;
        InstructionDecoder d(p, text.bytes.size() - off, text.arch);
        const Instruction i = d.decode();
        // Bytes the reference refuses are no instruction for the decoder either.
        if (r.text.compare(0, 5, "(bad)") == 0) {
            ++t.refused;
            if (i.isValid())
                t.failures.push_back(file + ": (bad) <-> " + i.format(r.addr));
            continue;
        }
        ++t.total;
        if (text.arch == Arch_x86)
            ++t.mode32;
        if (text.arch == Arch_x86_64 && i.rawByte(opcodeAt(i)) == 0x62)
            ++t.evex;
        const std::string ours = i.format(r.addr);
        const bool lengthOk = i.isValid() && i.size() == r.length;
        std::string reason;
        if (!lengthOk) {
            // fstcw, fstsw, finit ... are fwait and the fn form: two instructions, one text,
            // which the x87 instruction after the fwait prints by its Intel name.
            if (p[0] == 0x9B && i.size() == 1 && r.length > 1) {
                InstructionDecoder rest(p + 1, text.bytes.size() - off - 1, text.arch);
                const Instruction x87 = rest.decode();
                Text a = split(r.text, true), b = split(x87.format(r.addr + 1), false);
                if (x87.isValid() && x87.size() == r.length - 1 && sameText(a, b))
                    reason = "objdump quirk: fwait and the x87 instruction after it printed as one";
            }
        } else {
            Text a = split(r.text, true), b = split(ours, false);
            if (sameText(a, b)) {
                ++t.raw;
                ++t.agree;
                continue;
            }
            for (const Class &c : classes) {
                c.rewrite(a, b, i);
                if (sameText(a, b)) {
                    reason = c.reason;
                    break;
                }
            }
        }
        if (reason.empty()) {
            t.failures.push_back(file + ": " + r.text + " (" + std::to_string(r.length) + " bytes)  <->  " + ours +
                                 " (" + std::to_string(i.size()) + " bytes)");
            continue;
        }
        ++t.agree;
        if (++t.listed[reason] <= (std::getenv("SHOW_ALL") ? 100000u : 4u) && std::getenv("SHOW_LISTED"))
            std::printf("[%s] %s <-> %s\n", reason.c_str(), r.text.c_str(), ours.c_str());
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
    // The program itself always; the system's binaries where the machine has them: 64-bit
    // code, AVX2 and AVX-512 forms (libmvec, the string functions of libc) and 32-bit code.
    std::vector<std::string> files = {self};
    for (const char *f : {"/bin/ls", "/lib/x86_64-linux-gnu/libc.so.6", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6",
                          "/lib/x86_64-linux-gnu/libmvec.so.1", "/usr/lib32/libc.so.6", "/usr/lib32/libm.so.6"})
        if (access(f, R_OK) == 0)
            files.push_back(f);
    Tally t;
    for (const std::string &f : files)
        compareFile(f, t);
    std::printf("raw agreement: %lu of %lu instructions (%.2f%%)\n", t.raw, t.total,
                t.total ? 100.0 * t.raw / t.total : 0.0);
    std::printf("normalised agreement: %lu of %lu instructions (%.2f%%)\n", t.agree, t.total,
                t.total ? 100.0 * t.agree / t.total : 0.0);
    std::printf("refused by both: %lu; of the compared, %lu in 32-bit code and %lu EVEX (AVX-512)\n", t.refused,
                t.mode32, t.evex);
    for (const auto &l : t.listed)
        std::printf("  listed %7lu  %s\n", l.second, l.first.c_str());
    std::map<std::string, int> shownPerMnemonic;
    for (const std::string &f : t.failures) {
        const auto from = f.find(": ") + 2;
        const auto key = f.substr(0, f.find(' ', from));
        if (++shownPerMnemonic[key] <= 3)
            ADD_FAILURE() << f;
    }
    EXPECT_TRUE(t.failures.empty()) << t.failures.size() << " unlisted differences";
    EXPECT_GT(t.total, 10000u);
    // Both modes and AVX-512 code are compared where the machine has them.
    if (access("/usr/lib32/libc.so.6", R_OK) == 0)
        EXPECT_GT(t.mode32, 10000u);
    if (access("/lib/x86_64-linux-gnu/libmvec.so.1", R_OK) == 0)
        EXPECT_GT(t.evex, 1000u);
}

// Compiled code holds no bytes the reference refuses, so a small object of such bytes (each
// followed by a nop) shows that both refuse them: opcodes no processor has, and in 64-bit mode
// the ones it dropped.
TEST(ObjdumpComparison, BytesTheReferenceRefusesAreRefusedByBoth) {
    if (std::system("objdump --version >/dev/null 2>&1") != 0 || std::system("as --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "objdump or the assembler is not installed (scripts/bootstrap installs binutils)";
    char dir[] = "/tmp/objdump-refused-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string common = "0x0f,0x04,0x90, 0x0f,0x0a,0x90, 0x0f,0x36,0x90, 0x0f,0x39,0x90, 0x0f,0x3b,0x90";
    for (const bool mode64 : {true, false}) {
        const std::string source = std::string(dir) + "/refused.s", object = std::string(dir) + "/refused.o";
        FILE *f = std::fopen(source.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fprintf(f, ".text\n.byte %s%s\n", common.c_str(), mode64 ? ", 0x06,0x90, 0x27,0x90, 0xd6,0x90" : "");
        std::fclose(f);
        const std::string as = std::string("as ") + (mode64 ? "--64" : "--32") + " -o " + object + " " + source;
        ASSERT_EQ(std::system(as.c_str()), 0) << as;
        Tally t;
        compareFile(object, t);
        EXPECT_EQ(t.refused, mode64 ? 8u : 5u) << (mode64 ? "64-bit" : "32-bit");
        // The nop after each refused opcode prints alike.
        EXPECT_EQ(t.total, t.refused);
        EXPECT_EQ(t.agree, t.total);
        for (const std::string &failure : t.failures)
            ADD_FAILURE() << failure;
        std::remove(source.c_str());
        std::remove(object.c_str());
    }
    rmdir(dir);
}

} // namespace
