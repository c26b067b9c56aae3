/*
 * Checks the names and categories given to relocation type numbers, for x86-64 (width 8) and i386
 * (width 4). Two tables built from elf.h state which types have a name. A sweep over type numbers
 * requires those names and "?" elsewhere, and fixed cases pin the edges. The same tables then
 * decide what to expect for relocations that readelf lists in system libraries and in objects
 * freshly compiled by gcc.
 */
#include "relocationEntry.h"

#include "../support/ElfFixtures.h"

#include <elf.h>
#include <map>
#include <gtest/gtest.h>
#include <unistd.h>

using Travex::Quillet::relocationEntry;

namespace {

struct NamedType {
    unsigned long type;
    const char *name;
};
// The # operator takes the argument's spelling before macro expansion, while the plain n expands
// to its number. ROW(R_X86_64_PC32) thus becomes {2, "R_X86_64_PC32"}.
#define ROW(n) {n, #n}

// Every type that has a name, numbered by the system's elf.h.
const NamedType x86_64Types[] = {
    ROW(R_X86_64_NONE),     ROW(R_X86_64_64),        ROW(R_X86_64_PC32),
    ROW(R_X86_64_GOT32),    ROW(R_X86_64_PLT32),     ROW(R_X86_64_COPY),
    ROW(R_X86_64_GLOB_DAT), ROW(R_X86_64_JUMP_SLOT), ROW(R_X86_64_RELATIVE),
    ROW(R_X86_64_GOTPCREL), ROW(R_X86_64_32),        ROW(R_X86_64_32S),
    ROW(R_X86_64_16),       ROW(R_X86_64_PC16),      ROW(R_X86_64_8),
    ROW(R_X86_64_PC8),      ROW(R_X86_64_DTPMOD64),  ROW(R_X86_64_DTPOFF64),
    ROW(R_X86_64_TPOFF64),  ROW(R_X86_64_TLSGD),     ROW(R_X86_64_TLSLD),
    ROW(R_X86_64_DTPOFF32), ROW(R_X86_64_GOTTPOFF),  ROW(R_X86_64_TPOFF32),
    ROW(R_X86_64_IRELATIVE)};
// A name added to relType2Str needs a row in the matching table as well, because the sweep below
// expects "?" for numbers that are not listed.
const NamedType i386Types[] = {
    ROW(R_386_NONE),         ROW(R_386_32),           ROW(R_386_PC32),
    ROW(R_386_GOT32),        ROW(R_386_PLT32),        ROW(R_386_COPY),
    ROW(R_386_GLOB_DAT),     ROW(R_386_JMP_SLOT),     ROW(R_386_RELATIVE),
    ROW(R_386_GOTOFF),       ROW(R_386_GOTPC),        ROW(R_386_32PLT),
    ROW(R_386_TLS_TPOFF),    ROW(R_386_TLS_IE),       ROW(R_386_TLS_GOTIE),
    ROW(R_386_TLS_LE),       ROW(R_386_TLS_GD),       ROW(R_386_TLS_LDM),
    ROW(R_386_16),           ROW(R_386_PC16),         ROW(R_386_8),
    ROW(R_386_PC8),          ROW(R_386_TLS_GD_32),    ROW(R_386_TLS_GD_PUSH),
    ROW(R_386_TLS_GD_CALL),  ROW(R_386_TLS_GD_POP),   ROW(R_386_TLS_LDM_32),
    ROW(R_386_TLS_LDM_PUSH), ROW(R_386_TLS_LDM_CALL), ROW(R_386_TLS_LDM_POP),
    ROW(R_386_TLS_LDO_32),   ROW(R_386_TLS_IE_32),    ROW(R_386_TLS_LE_32),
    ROW(R_386_TLS_DTPMOD32), ROW(R_386_TLS_DTPOFF32), ROW(R_386_TLS_TPOFF32)};
#undef ROW

// Searches the half-open range from begin to end, so end must be one past the last row of the same
// table.
bool named(const NamedType *begin, const NamedType *end, unsigned long type) {
    for (const NamedType *t = begin; t != end; ++t)
        if (t->type == type)
            return true;
    return false;
}

TEST(RelocationNames, EveryNamedTypeMatchesTheSystemHeader) {
    for (const NamedType &t : x86_64Types)
        EXPECT_STREQ(relocationEntry::relType2Str(t.type, 8), t.name) << t.type;
    for (const NamedType &t : i386Types)
        EXPECT_STREQ(relocationEntry::relType2Str(t.type, 4), t.name) << t.type;
    // Every other type up to well past the last named one prints "?", also the x86-64 types
    // 24 to 36 that elf.h does name.
    for (unsigned long type = 0; type < 300; ++type) {
        if (!named(std::begin(x86_64Types), std::end(x86_64Types), type)) {
            EXPECT_STREQ(relocationEntry::relType2Str(type, 8), "?") << type;
        }
        if (!named(std::begin(i386Types), std::end(i386Types), type)) {
            EXPECT_STREQ(relocationEntry::relType2Str(type, 4), "?") << type;
        }
    }
}

TEST(RelocationNames, EdgeCases) {
    // The same number can mean different things by width: 37 is the indirect relative type on
    // x86-64 but a thread-local offset on i386. Type 12 falls in a gap of the i386 numbering, and
    // ~0UL checks that a huge number still yields "?".
    struct Case {
        unsigned long type;
        unsigned width;
        const char *name;
    } cases[] = {{37, 8, "R_X86_64_IRELATIVE"},
                 {37, 4, "R_386_TLS_TPOFF32"},
                 {12, 4, "?"},
                 {24, 8, "?"},
                 {42, 4, "?"}, // the i386 indirect relative type has no name here
                 {7, 2, "R_386_JMP_SLOT"}, // any width but 8 reads as i386
                 {~0UL, 8, "?"}};
    for (const Case &c : cases)
        EXPECT_STREQ(relocationEntry::relType2Str(c.type, c.width), c.name) << c.type;
    // Leaving out the width must read as i386, since type 8 on x86-64 would be R_X86_64_RELATIVE.
    EXPECT_STREQ(relocationEntry::relType2Str(8), "R_386_RELATIVE");
}

TEST(RelocationNames, Categories) {
    // Category 0 is expected for the relative and indirect relative types, 1 for jump slots and 2
    // for the rest tried here. The indirect relative type is 37 on x86-64 and 42 on i386, so each
    // number is tried with both widths and must swap between 0 and 2.
    struct Case {
        unsigned long type;
        unsigned width;
        unsigned category;
    } cases[] = {{8, 8, 0},  {37, 8, 0}, {7, 8, 1},  {6, 8, 2}, {1, 8, 2}, {42, 8, 2},
                 {8, 4, 0},  {42, 4, 0}, {37, 4, 2}, {7, 4, 1}, {6, 4, 2}, {0, 4, 2}};
    for (const Case &c : cases)
        EXPECT_EQ(relocationEntry(c.type).getCategory(c.width), c.category)
            << c.type << " width " << c.width;
    for (unsigned width : {4u, 8u})
        EXPECT_EQ(relocationEntry::getGlobalRelType(width), 6u);
}

// The names readelf prints for the relocations of real files, both architectures. A type
// that this table leaves unnamed on purpose prints "?" here, and where readelf's name differs
// from the psABI's, elf.h's holds:
// - i386 type 7: readelf prints "R_386_JUMP_SLOT", elf.h and this table "R_386_JMP_SLOT".
const std::map<std::string, std::string> readelfSpelling = {{"R_386_JUMP_SLOT", "R_386_JMP_SLOT"}};

// The wide flag selects the readelf parsing, the table and the width together, so it must match
// the file's architecture. The ASSERT ends just this function, and the caller goes on with its
// next file.
void compareWithReadelf(const std::string &file, bool wide) {
    std::vector<TestSupport::ReadelfRelocation> relocs = TestSupport::readelfRelocations(file, wide);
    // An empty list would let the loop below pass without comparing anything.
    ASSERT_FALSE(relocs.empty()) << file;
    const NamedType *begin = wide ? std::begin(x86_64Types) : std::begin(i386Types);
    const NamedType *end = wide ? std::end(x86_64Types) : std::end(i386Types);
    for (const auto &r : relocs) {
        const char *ours = relocationEntry::relType2Str(r.type, wide ? 8 : 4);
        auto spelled = readelfSpelling.find(r.name);
        std::string expected = spelled == readelfSpelling.end() ? r.name : spelled->second;
        // Types outside the table must print "?" even though readelf has a name for them, for
        // instance x86-64 type 42. EXPECT_EQ compares text here because expected is a std::string;
        // against a literal, EXPECT_STREQ is needed.
        if (named(begin, end, r.type))
            EXPECT_EQ(ours, expected) << file << " type " << r.type;
        else
            EXPECT_STREQ(ours, "?") << file << " type " << r.type << " (" << r.name << ")";
    }
}

TEST(RelocationNames, AgreeWithReadelfOnSystemLibraries) {
    int checked = 0;
    for (const char *lib : {"/lib/x86_64-linux-gnu/libc.so.6", "/lib/x86_64-linux-gnu/libm.so.6",
                            "/lib/x86_64-linux-gnu/libstdc++.so.6"}) {
        // Libraries absent at these paths are passed over, but the count at the end demands that
        // at least one was readable.
        if (access(lib, R_OK) != 0)
            continue;
        compareWithReadelf(lib, true);
        ++checked;
    }
    EXPECT_GT(checked, 0);
}

TEST(RelocationNames, AgreeWithReadelfOnGccObjectsOfBothWidths) {
    TestSupport::TempDir dir;
    std::string src = dir.file("r.c");
    ASSERT_TRUE(TestSupport::writeText(
        src, "extern int g; __thread int t; static __thread int s; int f(void);\n"
             "int *p = &g; int h(void) { return f() + g + t + s + *p; }\n"));
    // With -c the relocations are those left for the linker, with -shared those left for the
    // dynamic loader. Builds with -m32 must have wide set to false, and they need gcc's 32-bit
    // support installed, or the ASSERT on ok fails.
    struct Build {
        std::vector<std::string> flags;
        bool wide;
    } builds[] = {{{"-c", "-fPIC"}, true},
                  {{"-shared", "-fPIC"}, true},
                  {{"-m32", "-c", "-fPIC"}, false},
                  {{"-m32", "-shared", "-fPIC"}, false},
                  {{"-m32", "-c", "-fno-pic"}, false}};
    int n = 0;
    for (const Build &b : builds) {
        // The counter gives the builds separate outputs, r0 to r4, so a result cannot come from an
        // earlier build's file.
        std::string out = dir.file("r" + std::to_string(n++));
        std::vector<std::string> argv = {"gcc", "-O1"};
        argv.insert(argv.end(), b.flags.begin(), b.flags.end());
        argv.insert(argv.end(), {src, "-o", out});
        bool ok = false;
        TestSupport::runTool(argv, &ok);
        ASSERT_TRUE(ok) << out;
        compareWithReadelf(out, b.wide);
    }
}

} // namespace
