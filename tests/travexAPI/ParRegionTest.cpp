// Parallel regions: their range, their clauses, and decoding their instructions, checked against
// objdump over a function gcc compiled into this test program.
#include "Instrumenter.h"
#include "Quorin_parRegion.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// The region's code: a loop with a call, branches and memory operands, so that its
// instructions have many lengths.
extern "C" __attribute__((noinline)) long travexParRegionBody(const long *v, int n, long (*f)(long)) {
    long s = 0;
    for (int i = 0; i < n; ++i) {
        if (v[i] & 1)
            s += f(v[i] * 3);
        else
            s ^= v[i] << (i & 7);
    }
    return s;
}

namespace {

/** The length of each instruction objdump lists for the function name in this program. */
bool objdumpLengths(const char *name, std::vector<std::size_t> &lengths) {
    // The process id is this program's own, so objdump opens the very binary that is running;
    // /proc/self/exe would name objdump itself.
    std::string cmd = std::string("objdump -d -w --disassemble=") + name + " /proc/" +
                      std::to_string(getpid()) + "/exe 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return false;
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    // The pipe is read to its end before pclose waits for the child. A nonzero exit status, as
    // when the shell finds no objdump, throws the text away and fails the whole call.
    if (pclose(p) != 0)
        return false;
    std::istringstream in(text);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        // The function's heading ends in <name>: and switches the collecting on; nothing switches
        // it off again, which works because --disassemble limits the listing to this one symbol.
        if (line.find(std::string("<") + name + ">:") != std::string::npos) {
            inside = true;
            continue;
        }
        std::size_t colon = line.find(":\t");
        // Instruction lines are indented and carry a colon and tab after the address, which sorts
        // out section headings and blank lines.
        if (!inside || line.empty() || line[0] != ' ' || colon == std::string::npos)
            continue;
        // With -w the raw bytes stand on the line between the two tabs.
        std::size_t tab = line.find('\t', colon + 2);
        // Counts the hex pairs: "48 89 e5" gives 3. If no second tab follows, the bytes run to the
        // end of the line.
        std::istringstream bytes(line.substr(colon + 2, tab == std::string::npos ? std::string::npos : tab - colon - 2));
        std::string b;
        std::size_t count = 0;
        while (bytes >> b)
            ++count;
        lengths.push_back(count);
    }
    // A run that lists no instruction counts as a failure, so a caller cannot compare against an
    // empty list and pass.
    return !lengths.empty();
}

struct Region {
    // proc is declared ahead of func because func keeps its address: members are built in this
    // order and destroyed in reverse.
    PCProcess proc;
    func_instance func{&proc};
    Travex::Varnel::ParRegion parsed;
};

TEST(ParRegionTest, RangeClausesAndDetails) {
    Region r;
    int_parRegion ir(0x1000, 0x1040, &r.func, &r.parsed);
    ir.clauses["num_threads"] = 4;
    Quorin_parRegion pr(&ir, nullptr);
    EXPECT_EQ(pr.getStartAddress(), reinterpret_cast<void *>(0x1000));
    EXPECT_EQ(pr.getEndAddress(), reinterpret_cast<void *>(0x1040));
    // The end address is exclusive: 0x1040 - 0x1000 = 0x40.
    EXPECT_EQ(pr.size(), 0x40u);
    EXPECT_EQ(pr.getClause("num_threads"), 4);
    EXPECT_EQ(pr.getClause("schedule"), -1);
    EXPECT_TRUE(pr.replaceOMPParameter("num_threads", 8));
    // The new value is read back from the low-level region, which shows that the wrapper changed
    // that one and not a copy.
    EXPECT_EQ(ir.getClause("num_threads"), 8);
    EXPECT_FALSE(pr.replaceOMPParameter("schedule", 1));
    pr.printDetails();
    EXPECT_EQ(r.parsed.printed, 1);
    EXPECT_EQ(pr.getInstructions(), nullptr);
}

TEST(ParRegionTest, InstructionsOfACompiledFunctionMatchObjdump) {
    std::vector<std::size_t> want;
    ASSERT_TRUE(objdumpLengths("travexParRegionBody", want)) << "objdump could not list the function";
    // The lengths add up to the function's size, which gives both the region's end and the length
    // of the mapping below.
    std::size_t total = 0;
    for (std::size_t l : want)
        total += l;

    auto *code = reinterpret_cast<const unsigned char *>(&travexParRegionBody);
    Travex::Address start = reinterpret_cast<Travex::Address>(code);
    Region r;
    // The process maps the function's real bytes at their real address, so region addresses need
    // no translation.
    r.proc.mapStart = start;
    r.proc.mapBytes = code;
    r.proc.mapLength = total;
    int_parRegion ir(start, start + total, &r.func, &r.parsed);
    Quorin_parRegion pr(&ir, nullptr);

    std::vector<Travex::Brennac::Instruction> got;
    ASSERT_TRUE(pr.getInstructions(got));
    // This has to be an assertion that stops the test, since the loop below indexes got by want's
    // positions.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_EQ(got[i].size(), want[i]) << "instruction " << i;
}

TEST(ParRegionTest, StopsAtTheFirstInvalidInstruction) {
    // nop; ret; then 0f 04, which is no instruction, and two nops after it.
    static const unsigned char code[] = {0x90, 0xc3, 0x0f, 0x04, 0x90, 0x90};
    Region r;
    r.proc.mapStart = 0x5000;
    r.proc.mapBytes = code;
    r.proc.mapLength = sizeof code;
    int_parRegion ir(0x5000, 0x5000 + sizeof code, &r.func, &r.parsed);
    std::vector<Travex::Brennac::Instruction> got;
    // Undecodable bytes end the list without failing the call, and the ret does not end it: 90 and
    // c3 give the two instructions.
    EXPECT_TRUE(Quorin_parRegion(&ir, nullptr).getInstructions(got));
    EXPECT_EQ(got.size(), 2u);
}

TEST(ParRegionTest, InvertedOrUnmappedRangesGiveNothing) {
    static const unsigned char code[32] = {0x90};
    struct Case {
        const char *name;
        Travex::Address start, end;
    };
    // The mapping covers 0x5000 up to but not including 0x5020. The third range ends 0x10 past it,
    // and the fourth starts 0x10 before it although its end lies inside.
    const std::vector<Case> cases = {
        {"inverted", 0x5010, 0x5000},
        {"empty", 0x5000, 0x5000},
        {"runs past the mapping", 0x5010, 0x5030},
        {"starts before the mapping", 0x4ff0, 0x5008},
        {"outside the mapping", 0x9000, 0x9010},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Region r;
        r.proc.mapStart = 0x5000;
        r.proc.mapBytes = code;
        r.proc.mapLength = sizeof code;
        int_parRegion ir(c.start, c.end, &r.func, &r.parsed);
        std::vector<Travex::Brennac::Instruction> got;
        EXPECT_FALSE(Quorin_parRegion(&ir, nullptr).getInstructions(got));
        // A refused range must leave the vector empty, with no instructions from the part that is
        // mapped.
        EXPECT_TRUE(got.empty());
    }
}

} // namespace
