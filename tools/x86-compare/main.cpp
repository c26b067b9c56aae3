// Runs the length and legality comparison with the reference decoder over the executable
// sections of the given files (and with --generated over the generated opcode corpus) and
// prints the agreement figures.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "X86Comparison.h"

using namespace X86Comparison;

namespace {

// Arguments are handled strictly left to right, so an option affects only the inputs that come
// after it, and each input runs as soon as it is reached. An input's results gather in a Stats,
// which report prints; failureCount then decides whether that input failed, while deliberate
// differences and extra decodings are only shown. The --system run instead puts all its files into
// one Stats and also compares where two linear sweeps place instruction starts. main adds the
// results together and turns any failure into exit status 1.
void report(const char* what, const Stats& s) {
    // With nothing compared the figure is 100, which also avoids dividing by zero. With 3 of 4
    // agreeing it is 75.000.
    double pct = s.compared ? 100.0 * static_cast<double>(s.agreed) / static_cast<double>(s.compared) : 100.0;
    printf("%s: %zu compared, %zu agree (%.3f%%), %zu deliberate, %zu differ; %zu more "
           "decoded by us than by the reference\n",
           what, s.compared, s.agreed, pct, s.deliberate, s.failureCount, s.ourExtraLegal);
    if (s.vexCompared)
        printf("    of them VEX, EVEX and XOP: %zu, %zu agree\n", s.vexCompared, s.vexAgreed);
    for (const auto& r : s.deliberateByReason)
        printf("    deliberate %-60s %zu\n", r.first.c_str(), r.second);
    for (const auto& r : s.unmendedByReason)
        printf("    not yet mended %-56s %zu\n", r.first.c_str(), r.second);
    for (const auto& r : s.failuresByMnemonic)
        printf("    differ on %-20s %zu\n", r.first.c_str(), r.second);
    // at() throws for an absent key, so whatever adds to extraByOpcode must also store an example
    // under the same key.
    for (const auto& e : s.extraByOpcode)
        printf("    only ours: %-8s %zu (%s)\n", e.first.c_str(), e.second,
               s.extraExample.at(e.first).c_str());
    for (const auto& f : s.failures)
        printf("    %s\n", f.c_str());
}

// Every ELF program and shared library under the usual system directories, each file once.
std::vector<std::string> systemElfFiles() {
    namespace fs = std::filesystem;
    // Holds resolved paths, while files keeps the paths as walked. If /usr/sbin is a link to
    // /usr/bin, both walks meet the same programs, and the resolved path exposes the second
    // meeting.
    std::set<std::string> seen;
    std::vector<std::string> files;
    for (const char* dir : {"/usr/bin", "/usr/sbin", "/usr/lib", "/usr/libexec", "/usr/local"}) {
        // The error code replaces exceptions: a start directory that cannot be opened, or a failed
        // step, ends this walk only, and the next directory gets a fresh code.
        std::error_code ec;
        fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            // Kept apart from ec so that trouble with one file does not end the walk.
            std::error_code fileEc;
            // is_regular_file follows links, so a link to a program passes it; the second test is
            // what drops the link.
            if (!it->is_regular_file(fileEc) || it->is_symlink(fileEc))
                continue;
            std::string path = it->path().string();
            std::string real = fs::weakly_canonical(it->path(), fileEc).string();
            if (fileEc || !seen.insert(real).second)
                continue;
            FILE* f = fopen(path.c_str(), "rb");
            if (!f)
                continue;
            char magic[4] = {};
            // A file shorter than four bytes fails on the read count. An octal escape takes at
            // most three digits, so the E stays a separate character; a hexadecimal escape would
            // absorb it.
            bool elf = fread(magic, 1, 4, f) == 4 && !memcmp(magic, "\177ELF", 4);
            fclose(f);
            if (elf)
                files.push_back(path);
        }
    }
    return files;
}

// The whole sweep: totals over all files, the files with differences, and whether our linear
// sweep reaches every instruction start of the reference's.
int sweepSystem(const std::string& show) {
    Stats all;
    all.showMnemonic = show;
    size_t files = 0, starts = 0, missed = 0, unexplained = 0;
    std::vector<std::string> missedIn;
    for (const std::string& path : systemElfFiles()) {
        bool any = false;
        for (const auto& cs : executableSections(path)) {
            any = true;
            // The total runs over all files, so a section's own count is the growth: 5 before and
            // 8 after prints 3.
            size_t before = all.failureCount;
            sweep(cs.bytes.data(), cs.bytes.size(), cs.mode64, all);
            if (all.failureCount != before)
                printf("%s %s: %zu differences\n", path.c_str(), cs.name.c_str(),
                       all.failureCount - before);
            SweepStarts st = compareSweeps(cs.bytes.data(), cs.bytes.size(), cs.mode64);
            starts += st.referenceStarts;
            missed += st.missed;
            unexplained += st.missedUnexplained;
            // The limit of 20 shortens only the list, not the totals. front() needs
            // firstUnexplained to be non-empty whenever missedUnexplained is not zero.
            if (st.missedUnexplained && missedIn.size() < 20)
                missedIn.push_back(path + " " + cs.name + " at offset " +
                                   std::to_string(st.firstUnexplained.front()));
        }
        // Adds 0 or 1, so an ELF file without executable sections is not counted.
        files += any;
    }
    printf("%zu ELF files\n", files);
    report("all files", all);
    printf("linear sweep: %zu instruction starts of the reference, %zu not reached by ours, "
           "%zu of them not after bytes the reference rejects or a deliberate difference\n",
           starts, missed, unexplained);
    for (const std::string& m : missedIn)
        printf("    first unexplained start missed in %s\n", m.c_str());
    return all.failureCount || unexplained ? 1 : 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s [--show MNEMONIC] [--extra] [--generated] [--system] [--32] FILE...\n",
                argv[0]);
        return 2;
    }
    bool force32 = false;
    std::string show;
    bool extra = false;
    int failures = 0;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--32")) {
            force32 = true;
            continue;
        }
        if (!strcmp(argv[i], "--extra")) {
            extra = true;
            continue;
        }
        // The bound keeps ++i inside argv, and the step also stops the loop from taking the
        // mnemonic for a file name.
        if (!strcmp(argv[i], "--show") && i + 1 < argc) {
            show = argv[++i];
            continue;
        }
        if (!strcmp(argv[i], "--system")) {
            failures += sweepSystem(show);
            continue;
        }
        if (!strcmp(argv[i], "--generated")) {
            // Each mode and corpus has its own Stats, so the figures stay separate and one
            // --generated adds at most 4 to failures.
            for (bool mode64 : {false, true}) {
                Stats s;
                s.showMnemonic = show;
                s.showExtra = extra;
                // The generator rewrites the same buffer for its next case, so the bytes have to
                // be used before the callback returns.
                forEachGenerated(mode64, [&](const uint8_t* b, size_t n) {
                    s.add(b, n, mode64, decodeBoth(b, n, mode64));
                });
                report(mode64 ? "generated corpus, 64-bit" : "generated corpus, 32-bit", s);
                failures += s.failureCount != 0;
                Stats v;
                v.showMnemonic = show;
                v.showExtra = extra;
                forEachGeneratedVex(mode64, [&](const uint8_t* b, size_t n) {
                    v.add(b, n, mode64, decodeBoth(b, n, mode64));
                });
                report(mode64 ? "generated VEX, EVEX and XOP corpus, 64-bit"
                              : "generated VEX, EVEX and XOP corpus, 32-bit", v);
                failures += v.failureCount != 0;
            }
            continue;
        }
        // Judges one section with fresh Stats and returns true when nothing differs. The mode is
        // taken from the argument, not from cs.mode64, because force32 is handed to
        // compareSections.
        failures += compareSections(argv[i], force32, [&](const CodeSection& cs, bool mode64,
                                                          const std::string& label) {
            Stats s;
            s.showMnemonic = show;
            sweep(cs.bytes.data(), cs.bytes.size(), mode64, s);
            report(label.c_str(), s);
            return s.failureCount == 0;
        });
    }
    // The sum is reduced to 0 or 1 because POSIX keeps only the low eight bits of an exit status:
    // 256 failures would read as success.
    return failures ? 1 : 0;
}
