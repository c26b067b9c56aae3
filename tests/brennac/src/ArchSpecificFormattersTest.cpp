/*
 * Checks the text that the x86, PowerPC and ARM formatters make from registers, immediates,
 * addresses and operand lists. Most checks are table rows: a small lambda calls one formatter
 * method and its result is compared with the expected string. The operands are often themselves
 * formatter output, so the rows also pin down the intermediate texts that one method hands to the
 * next. The last tests cover how getFormatter chooses a class and keeps formatters apart between
 * threads.
 */
#include "ArchSpecificFormatters.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

using namespace Travex;
using namespace Travex::Brennac;

namespace {

// The label appears only in a failure message. The call takes the formatter as a parameter, so one
// row type serves every method.
struct Case {
    const char *what;
    std::function<std::string(ArchSpecificFormatter &)> call;
    std::string expected;
};

// The rows share one formatter object. A mismatch is reported with the row's label and the
// remaining rows still run.
void runTable(Architecture arch, const std::vector<Case> &cases) {
    ArchSpecificFormatter &f = ArchSpecificFormatter::getFormatter(arch);
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, c.call(f)) << c.what;
}

// The lambdas capture nothing, so the macro arguments must be constants and not local variables.
#define REG(n) [](ArchSpecificFormatter &f) { return f.formatRegister(n); }
#define IMM(d) [](ArchSpecificFormatter &f) { return f.formatImmediate(d); }
#define DEREF(a) [](ArchSpecificFormatter &f) { return f.formatDeref(a); }
#define BIN(l, o, r) [](ArchSpecificFormatter &f) { return f.formatBinaryFunc(l, o, r); }
// Variadic because the operands' commas would otherwise split into macro arguments; with none, the
// braces make an empty vector.
#define LIST(...) [](ArchSpecificFormatter &f) { return f.getInstructionString({__VA_ARGS__}); }

// A leading ## marks an address still under construction. %rcx times $0x4 gives ##%rcx,4; adding
// %rbx gives ##%rbx,%rcx,4; adding $0x8 finishes it as 0x8(%rbx,%rcx,4). If no displacement ever
// comes, the operand list closes it with 0x0. A mark must therefore never survive into the final
// text.
TEST(X86Formatter, Examples) {
    // Operand lists arrive with the destination first and are printed with it last, the sources
    // reversed. {%k1} and {z} belong to the destination and stay attached to it, whereas {rn-sae}
    // moves with the sources. Displacements beside %rip are added in 64 bits: 0x5 and 0x10 give
    // 0x15, and 0x1 on sixteen f digits wraps to 0x0.
    runTable(Arch_x86_64, {
        {"register lower-cased, qualifier dropped", REG("x86_64::RAX"), "%rax"},
        {"32-bit qualifier", REG("x86::eax"), "%eax"},
        {"no qualifier leaves the percent sign", REG("rax"), "%"},
        {"one colon only", REG("x86:rax"), "%"},
        {"immediate", IMM("10"), "$0x10"},
        {"bare register dereferenced", DEREF("%rbp"), "(%rbp)"},
        {"printed address unchanged", DEREF("0x8(%rbp)"), "0x8(%rbp)"},
        {"base plus displacement", BIN("%rax", "+", "$0x10"), "0x10(%rax)"},
        {"scaled index", BIN("%rcx", "*", "$0x4"), "##%rcx,4"},
        {"base plus scaled index", BIN("%rbx", "+", "##%rcx,4"), "##%rbx,%rcx,4"},
        {"displacement after base and index", BIN("##%rbx,%rcx,4", "+", "$0x8"), "0x8(%rbx,%rcx,4)"},
        {"displacement with index only", BIN("$0x10", "+", "##%rcx,4"), "0x10(,%rcx,4)"},
        {"relative operand folded", BIN("$0x5", "+", "0x10(%rip)"), "0x15(%rip)"},
        {"relative fold wraps at 64 bits", BIN("$0x1", "+", "0xffffffffffffffff(%rip)"), "0x0(%rip)"},
        {"relative fold drops leading zeros", BIN("$0x0", "+", "0x00ab(%rip)"), "0xab(%rip)"},
        {"two operands reversed", LIST("%eax", "%ebx"), "%ebx,%eax"},
        {"three operands: first goes last, sources reversed", LIST("%xmm0", "%xmm1", "$0x4"), "$0x4,%xmm1,%xmm0"},
        {"four operands", LIST("%ymm0", "%ymm1", "%xmm2", "$0x1"), "$0x1,%xmm2,%ymm1,%ymm0"},
        {"mask and zeroing follow the destination", LIST("%zmm0", "%zmm1", "{%k1}", "{z}"), "%zmm1,%zmm0{%k1}{z}"},
        {"mask registers are plain operands", LIST("%k3", "%k2", "%k4"), "%k4,%k2,%k3"},
        {"rounding is a source", LIST("%xmm0", "%xmm0", "%xmm1", "{rn-sae}"), "{rn-sae},%xmm1,%xmm0,%xmm0"},
        {"signed immediate", IMM("-80"), "$-0x80"},
        {"negative displacement", BIN("%r8", "+", "$-0x80"), "-0x80(%r8)"},
        {"absolute address without its dollar", DEREF("$0xc"), "0xc"},
        {"x87 stack register", REG("x86_64::st3"), "%st(3)"},
        {"single operand", LIST("%rax"), "%rax"},
        {"unfinished address closed", LIST("##%rbx,%rcx,4"), "0x0(%rbx,%rcx,4)"},
        {"unfinished address as a source", LIST("%eax", "##%rbx,%rcx,4"), "0x0(%rbx,%rcx,4),%eax"},
        {"no operands", LIST(), ""},
    });
}

// The message texts are compared too, so rewording an error breaks this test.
TEST(X86Formatter, ErrorsOfUnsupportedShapes) {
    x86Formatter f;
    try {
        f.formatBinaryFunc("%rax", "-", "$0x1");
        FAIL() << "no error for an unknown operator";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ("Unknown syntax function", e.what());
    }
    try {
        // The left side is already a closed address with its displacement, which leaves no place
        // for an index.
        f.formatBinaryFunc("0x8(%rax)", "+", "##%rcx,4");
        FAIL() << "no error for a scaled index beside an address";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ("AT&T x86 syntax problem.", e.what());
    }
    // Texts too short for what a rule strips are substring range errors, not reads past them.
    EXPECT_THROW(f.formatBinaryFunc("%rcx", "*", "$4"), std::out_of_range);
    EXPECT_THROW(f.formatBinaryFunc("%rax", "+", ""), std::out_of_range);
    EXPECT_THROW(f.formatBinaryFunc("##%rcx,4", "+", ""), std::out_of_range);
}

// Immediates are hexadecimal text, cut to the low 16 bits and printed as signed decimal. For fff0
// that is 65520 - 65536 = -16; 12345 keeps 2345 and prints 9029.
TEST(PPCFormatter, Examples) {
    // Hidden registers become empty strings, which sums and operand lists then drop together with
    // their separator. A sum prints as "r1, 8", the very form that the dereference takes apart
    // into 8(r1), so the two rules must change together.
    runTable(Arch_ppc64, {
        {"general register", REG("ppc64::r1"), "r1"},
        {"case kept", REG("ppc64::CR7"), "CR7"},
        {"unqualified name whole", REG("r5"), "r5"},
        {"implicit pc hidden", REG("ppc64::pc"), ""},
        {"implicit ctr hidden", REG("ppc64::ctr"), ""},
        {"implicit lr hidden", REG("ppc64::lr"), ""},
        {"implicit cr0 hidden", REG("ppc64::cr0"), ""},
        {"only the 64-bit names are hidden", REG("ppc32::lr"), "lr"},
        {"immediate 16", IMM("10"), "16"},
        {"negative low half", IMM("fff0"), "-16"},
        {"high bits dropped", IMM("12345"), "9029"},
        {"smallest 16-bit value", IMM("8000"), "-32768"},
        {"register and offset", DEREF("r1, 8"), "8(r1)"},
        {"bare register", DEREF("r1"), "(r1)"},
        {"comma at the very end", DEREF("r1,"), "(r1,)"},
        {"comma one before the end", DEREF("r1,x"), "(r1)"},
        {"sum", BIN("r1", "+", "8"), "r1, 8"},
        {"hidden left side", BIN("", "+", "8"), "8"},
        {"other operator", BIN("r1", "<<", "2"), "r1 << 2"},
        {"empty operand dropped", LIST("r3", "", "r4"), "r3, r4"},
        {"trailing empty operand dropped", LIST("r3", ""), "r3"},
        {"leading empty operand dropped", LIST("", "r3"), "r3"},
        {"no operands", LIST(), ""},
    });
}

// The expected text is what libstdc++ puts into its conversion errors; another standard library
// may word it differently.
TEST(PPCFormatter, ImmediateErrors) {
    PPCFormatter f;
    try {
        f.formatImmediate("zz");
        FAIL() << "no error for text without digits";
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ("stoll", e.what());
    }
    try {
        // Eighteen hexadecimal digits make 72 bits, so the conversion itself fails before any cut
        // to 16 bits.
        f.formatImmediate("ffffffffffffffffff");
        FAIL() << "no error for a value beyond 64 signed bits";
    } catch (const std::out_of_range &e) {
        EXPECT_STREQ("stoll", e.what());
    }
}

// The dereference splits the text at its plus sign, so "X1 + 0x10" becomes [X1, 0x10]; with PC on
// the left just the offset remains. Unlike the PowerPC list, this one keeps empty operands and
// their separators.
TEST(ArmFormatter, Examples) {
    runTable(Arch_aarch64, {
        {"register upper-cased", REG("aarch64::x0"), "X0"},
        {"stack pointer", REG("aarch64::sp"), "SP"},
        {"unqualified", REG("pc"), "PC"},
        {"immediate", IMM("1f"), "0x1f"},
        {"bare register", DEREF("X1"), "[X1]"},
        {"register and offset", DEREF("X1 + 0x10"), "[X1, 0x10]"},
        {"pc-relative prints its offset", DEREF("PC + 0x20"), "0x20"},
        {"plus at the start", DEREF("+ 0x20"), "[, 0x20]"},
        {"plus at the end", DEREF("X1 +"), "[X1, ]"},
        {"shift gets its word", BIN("X2", "<<", "0x3"), "X2, lsl 0x3"},
        {"other operator", BIN("X2", "+", "0x3"), "X2 + 0x3"},
        {"operands in order", LIST("X0", "X1", "0x4"), "X0, X1, 0x4"},
        {"empty operands kept", LIST("X0", "", "X1"), "X0, , X1"},
    });
}

TEST(ArchSpecificFormatter, DefaultBinaryFunc) {
    // Overrides the other four methods and leaves formatBinaryFunc alone, so the calls below reach
    // the base class's version.
    struct Plain : ArchSpecificFormatter {
        std::string getInstructionString(std::vector<std::string>) { return ""; }
        std::string formatImmediate(std::string) { return ""; }
        std::string formatDeref(std::string) { return ""; }
        std::string formatRegister(std::string) { return ""; }
    } p;
    EXPECT_EQ("a + b", p.formatBinaryFunc("a", "+", "b"));
    // Empty operands get no special treatment in the base: both spaces remain.
    EXPECT_EQ(" ? ", p.formatBinaryFunc("", "?", ""));
}

// Within a thread, asking again for the same architecture must return the same object, while two
// architectures get separate objects even when they share a class, as the PowerPC pair does.
TEST(GetFormatter, OnePerCodeAndThread) {
    ArchSpecificFormatter &x = ArchSpecificFormatter::getFormatter(Arch_x86_64);
    EXPECT_EQ(&x, &ArchSpecificFormatter::getFormatter(Arch_x86_64));
    ArchSpecificFormatter &p32 = ArchSpecificFormatter::getFormatter(Arch_ppc32);
    ArchSpecificFormatter &p64 = ArchSpecificFormatter::getFormatter(Arch_ppc64);
    EXPECT_NE(&p32, &p64);
    EXPECT_NE(nullptr, dynamic_cast<PPCFormatter *>(&p32));
    EXPECT_NE(nullptr, dynamic_cast<PPCFormatter *>(&p64));

    // Arch_cuda and Arch_none are expected to get the x86 formatter.
    struct { Architecture arch; const char *cls; } kinds[] = {
        {Arch_x86, "x86"}, {Arch_x86_64, "x86"}, {Arch_ppc32, "ppc"}, {Arch_ppc64, "ppc"},
        {Arch_aarch32, "arm"}, {Arch_aarch64, "arm"}, {Arch_cuda, "x86"}, {Arch_none, "x86"},
    };
    for (const auto &k : kinds) {
        ArchSpecificFormatter &f = ArchSpecificFormatter::getFormatter(k.arch);
        const char *cls = dynamic_cast<PPCFormatter *>(&f)   ? "ppc"
                          : dynamic_cast<ArmFormatter *>(&f) ? "arm"
                          : dynamic_cast<x86Formatter *>(&f) ? "x86"
                                                             : "?";
        EXPECT_STREQ(k.cls, cls) << std::hex << k.arch;
    }

    // The second thread does its formatting before it ends, because its formatter may not outlive
    // it. After the join the pointer is compared but not followed. The first thread is still
    // running and holds x, so equal addresses would mean a shared object.
    ArchSpecificFormatter *other = nullptr;
    std::string printed;
    std::thread t([&] {
        other = &ArchSpecificFormatter::getFormatter(Arch_x86_64);
        printed = other->formatRegister("x86_64::rsp");
    });
    t.join();
    EXPECT_NE(&x, other);
    EXPECT_EQ("%rsp", printed);
}

// Odd threads build 0x8(%rbp) through the x86 formatter, even ones 8(r1) through the PowerPC one.
// Each thread writes to its own element of a vector sized beforehand, and the results are read
// after the joins, so the test needs no lock.
TEST(GetFormatter, ThreadsFormatAtOnce) {
    std::vector<std::thread> threads;
    std::vector<std::string> out(8);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i, &out] {
            for (int n = 0; n < 200; ++n) {
                // Fetched anew on each pass, so that the lookup runs concurrently as well as the
                // formatting.
                ArchSpecificFormatter &f = ArchSpecificFormatter::getFormatter(i % 2 ? Arch_x86_64 : Arch_ppc64);
                out[i] = f.formatDeref(f.formatBinaryFunc(f.formatRegister(i % 2 ? "x86_64::rbp" : "ppc64::r1"),
                                                          "+", f.formatImmediate("8")));
            }
        });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(i % 2 ? "0x8(%rbp)" : "8(r1)", out[i]);
}

} // namespace
