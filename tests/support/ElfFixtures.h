// Files that the DWARF and symbol-table tests build with gcc and binutils, and readers of what
// readelf says about them: section lists, relocations and interpreted call-frame rows.
#ifndef TESTS_SUPPORT_ELFFIXTURES_H
#define TESTS_SUPPORT_ELFFIXTURES_H

#include "../sollux/omber/util/ExternalProgram.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace TestSupport {

/** A folder of its own under the system's temporary folder, removed with the object. */
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "travex-elf-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (mkdtemp(buf.data()))
            path_ = buf.data();
    }
    ~TempDir() {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

/** Runs a program; its standard output, or an empty text with @p ok false when it failed. */
inline std::string runTool(const std::vector<std::string> &argv, bool *ok = nullptr) {
    ProgramResult r = runProgram(argv);
    if (ok)
        *ok = r.exitStatus == 0;
    return r.exitStatus == 0 ? r.output : std::string();
}

inline bool writeText(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && ok;
}

/** One section as readelf -SW lists it. */
struct ReadelfSection {
    unsigned index;
    std::string name;
    std::string type;
};

inline std::vector<ReadelfSection> readelfSections(const std::string &file) {
    std::vector<ReadelfSection> out;
    std::istringstream in(runProgram({"readelf", "-SW", file}).output);
    std::regex row(R"(^\s*\[\s*(\d+)\]\s+(\S+)\s+(\S+)\s)");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, row) && m[1] != "0")
            out.push_back({static_cast<unsigned>(std::stoul(m[1])), m[2], m[3]});
    return out;
}

/** One relocation as readelf -rW lists it: the type number from the info field and the type's
 *  name. */
struct ReadelfRelocation {
    unsigned long type;
    std::string name;
};

inline std::vector<ReadelfRelocation> readelfRelocations(const std::string &file, bool wide) {
    std::vector<ReadelfRelocation> out;
    std::istringstream in(runProgram({"readelf", "-rW", file}).output);
    std::regex row(R"(^\s*[0-9a-f]+\s+([0-9a-f]+)\s+(R_\w+))");
    std::string line;
    std::smatch m;
    while (std::getline(in, line))
        if (std::regex_search(line, m, row)) {
            unsigned long info = std::stoul(m[1], nullptr, 16);
            out.push_back({wide ? (info & 0xffffffffUL) : (info & 0xffUL), m[2]});
        }
    return out;
}

/** One row of readelf --debug-dump=frames-interp: from @c loc on, the canonical frame address
 *  is @c cfaReg + @c cfaOffset (unless @c cfaIsExpression) and the return address is saved at
 *  the frame address + @c raOffset (unless @c raKnown is false). */
struct FrameRow {
    unsigned long loc;
    std::string cfaReg;
    long cfaOffset = 0;
    bool cfaIsExpression = false;
    bool raKnown = false;
    long raOffset = 0;
};

struct FrameEntry {
    unsigned long low, high; // [low, high)
    std::vector<FrameRow> rows;
};

/** The frame description entries of the section @p section (".eh_frame" or ".debug_frame")
 *  of @p file, as readelf interprets them. */
inline std::vector<FrameEntry> readelfFrames(const std::string &file, const std::string &section) {
    std::vector<FrameEntry> out;
    // readelf fails the run when it cannot follow a debug link or finds no interpreter in a
    // debug file, but still prints every section it read.
    std::istringstream in(runProgram({"readelf", "--debug-dump=frames-interp", file}).output);
    std::regex contents(R"(^Contents of the (\S+) section)");
    std::regex fde(R"(FDE cie=\S+ pc=([0-9a-f]+)\.\.([0-9a-f]+))");
    std::string line, current;
    std::smatch m;
    std::vector<std::string> columns;
    std::map<std::string, FrameRow> cieInitialRow; // by the CIE's offset
    std::string cieOffset;
    bool inFde = false, inCie = false;
    while (std::getline(in, line)) {
        if (std::regex_search(line, m, contents)) {
            current = m[1];
            inFde = false;
            continue;
        }
        if (current != section)
            continue;
        if (std::regex_search(line, m, fde)) {
            out.push_back({std::stoul(m[1], nullptr, 16), std::stoul(m[2], nullptr, 16), {}});
            // Without rows of its own, the entry keeps its CIE's initial row throughout.
            std::smatch cm;
            if (std::regex_search(line, cm, std::regex(R"(cie=([0-9a-f]+))")) &&
                cieInitialRow.count(cm[1])) {
                FrameRow initial = cieInitialRow[cm[1]];
                initial.loc = out.back().low;
                out.back().rows.push_back(initial);
            }
            inFde = true;
            inCie = false;
            columns.clear();
            continue;
        }
        if (line.find(" CIE") != std::string::npos) {
            std::istringstream words(line);
            words >> cieOffset;
            inCie = true;
            inFde = false;
            columns.clear();
            continue;
        }
        if (line.empty()) {
            inFde = inCie = false;
            continue;
        }
        if (!inFde && !inCie)
            continue;
        std::istringstream words(line);
        std::vector<std::string> tokens;
        std::string w;
        while (words >> w)
            tokens.push_back(w);
        if (tokens.empty())
            continue;
        if (tokens[0] == "LOC") {
            columns = tokens;
            continue;
        }
        if (columns.size() != tokens.size() || columns.size() < 2)
            continue;
        FrameRow row;
        row.loc = std::stoul(tokens[0], nullptr, 16);
        std::smatch cm;
        static const std::regex regPlus(R"(^([a-z0-9]+)([+-]\d+)$)");
        if (std::regex_match(tokens[1], cm, regPlus)) {
            row.cfaReg = cm[1];
            row.cfaOffset = std::stol(cm[2]);
        } else {
            row.cfaIsExpression = true;
        }
        for (std::size_t i = 2; i < columns.size(); ++i)
            if (columns[i] == "ra") {
                static const std::regex saved(R"(^c([+-]\d+)$)");
                if (std::regex_match(tokens[i], cm, saved)) {
                    row.raKnown = true;
                    row.raOffset = std::stol(cm[1]);
                }
            }
        if (inCie) {
            cieInitialRow[cieOffset] = row;
            continue;
        }
        // The entry's first printed row restates the CIE's at the same place.
        if (out.back().rows.size() == 1 && out.back().rows[0].loc == row.loc)
            out.back().rows.clear();
        out.back().rows.push_back(row);
    }
    return out;
}

/** The small C program that the fixtures are built from: a spinning leaf under two callers. */
inline const char *fixtureSource() {
    return "volatile int travex_flag;\n"
           "__attribute__((noinline)) int leaf(int x) {\n"
           "    while (!travex_flag) { }\n"
           "    return x * 3;\n"
           "}\n"
           "__attribute__((noinline)) int mid(int x) {\n"
           "    int a[8];\n"
           "    for (int i = 0; i < 8; ++i) a[i] = leaf(x + i);\n"
           "    return a[3] + a[x & 7];\n"
           "}\n"
           "int main(int argc, char **argv) { (void)argv; return mid(argc) == 12345; }\n";
}

/** The program built in the four ways the DWARF views tell apart, all in one folder. */
struct DebugLinkFixture {
    TempDir dir;
    bool ok = false;
    std::string source;
    std::string plain;        // gcc -g, no debug link
    std::string split;        // stripped, linked to splitDebug (which keeps .debug_*)
    std::string splitDebug;
    std::string noUnwind;     // built -fno-asynchronous-unwind-tables, stripped and linked
    std::string noUnwindDebug;
    std::string linkNoDwarf;  // stripped, linked to a debug file without DWARF
    std::string noDwarfDebug;

    explicit DebugLinkFixture(const std::string &opt = "-O0") {
        source = dir.file("fixture.c");
        plain = dir.file("plain");
        split = dir.file("split");
        splitDebug = dir.file("split.debug");
        noUnwind = dir.file("nounwind");
        noUnwindDebug = dir.file("nounwind.debug");
        linkNoDwarf = dir.file("linknodwarf");
        noDwarfDebug = dir.file("nodwarf.debug");
        std::string full = dir.file("full"), fullNoUnwind = dir.file("full-nounwind"),
                    noG = dir.file("nog");
        ok = writeText(source, fixtureSource()) &&
             step({"gcc", "-g", opt, "-no-pie", source, "-o", plain}) &&
             step({"cp", plain, full}) &&
             splitOff(full, split, splitDebug) &&
             step({"gcc", "-g", opt, "-no-pie", "-fno-asynchronous-unwind-tables", source, "-o",
                   fullNoUnwind}) &&
             splitOff(fullNoUnwind, noUnwind, noUnwindDebug) &&
             step({"gcc", opt, "-no-pie", source, "-o", noG}) &&
             step({"objcopy", "--only-keep-debug", noG, noDwarfDebug}) &&
             step({"strip", "--strip-debug", "-o", linkNoDwarf, plain}) &&
             step({"objcopy", "--add-gnu-debuglink=" + noDwarfDebug, linkNoDwarf});
    }

private:
    static bool step(const std::vector<std::string> &argv) {
        bool ok = false;
        runTool(argv, &ok);
        return ok;
    }
    static bool splitOff(const std::string &full, const std::string &stripped,
                         const std::string &debug) {
        return step({"objcopy", "--only-keep-debug", full, debug}) &&
               step({"strip", "--strip-debug", "-o", stripped, full}) &&
               step({"objcopy", "--add-gnu-debuglink=" + debug, stripped});
    }
};

} // namespace TestSupport

#endif
