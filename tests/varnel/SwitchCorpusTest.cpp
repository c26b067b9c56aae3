// The two references of the switch corpus against each other: for every build and every switch
// function, the tables the compiler's listing states and the targets the CPU takes at the
// function's indirect jumps must be the same sets.
#include "support/CorpusBuildTest.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace Travex::Testing;

namespace {

std::string show(const std::vector<TargetSet> &v) {
    std::string o;
    for (const TargetSet &s : v)
        o += formatTargets(s) + " ";
    return o;
}

class SwitchCorpus : public CorpusBuildTest {};

TEST_P(SwitchCorpus, ListingAndCpuAgree) {
    const CorpusBuild &b = GetParam();
    std::string error;
    CorpusProgram &c = corpus;
    const std::string &program = c.path;
    const ProgramSymbols &syms = c.syms;
    std::map<std::string, std::vector<TargetSet>> &listed = c.listed;
    EXPECT_EQ(syms.is32, b.is32);
    EXPECT_EQ(syms.positionIndependent, b.pic);

    unsigned tables = 0;
    for (const CorpusFunction &f : corpusFunctions()) {
        std::vector<CorpusAddress> jumps = functionJumps(program, syms, f.name);
        std::map<CorpusAddress, TargetSet> cpu;
        ASSERT_TRUE(cpuTargets(program, f, jumps, cpu, error)) << f.name << ": " << error;
        std::vector<TargetSet> taken;
        for (auto &j : cpu)
            taken.push_back(j.second);
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, listed[f.name]) << b.name << " " << f.name << ": cpu " << show(taken) << "listing "
                                         << show(listed[f.name]);
        // Every indirect jump of a switch function is a table's, and the CPU reaches it.
        EXPECT_EQ(cpu.size(), jumps.size()) << b.name << " " << f.name;
        tables += unsigned(listed[f.name].size());
        for (const TargetSet &s : listed[f.name])
            for (CorpusAddress a : s) {
                bool inside = false;
                for (auto &r : functionRanges(syms, f.name))
                    inside |= a >= r.first && a < r.second;
                EXPECT_TRUE(inside) << b.name << " " << f.name << std::hex << " target " << a;
            }
    }
    // 300 dense cases make a table at every level, with every compiler.
    EXPECT_EQ(listed["cases300"].size(), 1u) << b.name;
    EXPECT_GE(listed["cases300"].empty() ? 0 : listed["cases300"][0].size(), 300u) << b.name;
    EXPECT_GE(tables, 5u) << b.name;
}

INSTANTIATE_TEST_SUITE_P(Builds, SwitchCorpus, testing::ValuesIn(corpusBuilds()),
                         [](const testing::TestParamInfo<CorpusBuild> &i) { return corpusTestName(i.param); });

TEST(SwitchCorpusListing, TableForms) {
    // The entry forms of both compilers, and what is not a table.
    char path[] = "/tmp/switch-listing-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const char text[] = "\t.type\tf, @function\n"
                        "f:\n"
                        "\t.section\t.rodata\n"
                        "\t.align 4\n"
                        ".L4:\n"
                        "\t.long\t.L10-.L4\n"
                        "\t.long\t.L9-.L4\n"
                        "\t.text\n"
                        ".L10:\n"
                        "\t.section\t.rodata,\"a\",@progbits\n"
                        ".LJTI0_0:\n"
                        "\t.quad\t.LBB0_2\n"
                        "\t.long\t.LBB0_3@GOTOFF\n"
                        "\t.type\tg, @function\n"
                        "\t.text\n"
                        "g:\n"
                        "\t.section\t.rodata.str1.1,\"aMS\",@progbits,1\n"
                        ".LC0:\n"
                        "\t.string\t\"x\"\n"
                        ".LC1:\n"
                        "\t.long\t.Lother-.L4\n"
                        "\t.section\t.debug_info\n"
                        ".Ldebug_info0:\n"
                        "\t.long\t.Linfo_string0\n";
    ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
    close(fd);
    std::vector<ListedTable> t = listedTables(path);
    unlink(path);
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].function, "f");
    EXPECT_EQ(t[0].label, ".L4");
    EXPECT_EQ(t[0].entries, (std::vector<std::string>{".L10", ".L9"}));
    EXPECT_EQ(t[1].label, ".LJTI0_0");
    EXPECT_EQ(t[1].entries, (std::vector<std::string>{".LBB0_2", ".LBB0_3"}));
}

} // namespace
