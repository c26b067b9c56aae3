/*
 * Works out, by two separate routes, the addresses that the jump tables of compiled switch
 * functions lead to, so that a test can compare them. Loading a build reads its ELF symbols first,
 * then parses the compiler's listing and turns table labels into addresses through those symbols.
 * For the other route, objdump finds the indirect jumps in the function's symbol ranges, and
 * cpuTargets patches these in a forked child and steps over them. Both routes end in sets of file
 * addresses.
 */
#include "SwitchCorpus.h"

#include "ObjdumpListing.h"

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <signal.h>
#include <sstream>

namespace Travex {
namespace Testing {

const std::vector<CorpusFunction> &corpusFunctions() {
    // The bounds are the case values proper. cpuTargets widens them by two on both sides, so
    // uchar_from10 with 10 to 20 is run over 8 to 22.
    static const std::vector<CorpusFunction> f = {
        {"dense_u", 0, 6},        {"uchar_from10", 10, 20},  {"ulong_holes", 0, 11},
        {"signed_negative", -5, 5}, {"signed_char", -3, 3},  {"ushort_from1000", 1000, 1008},
        {"cases300", 0, 299},     {"sparse", 1, 1000},    {"fallthrough", 0, 5},
        {"in_loop", 0, 7},        {"two_switches", 0, 9},
    };
    return f;
}

const std::vector<CorpusBuild> &corpusBuilds() {
    static const std::vector<CorpusBuild> builds = [] {
        std::vector<CorpusBuild> v;
        for (const char *cc : {"gcc", "clang"})
            for (const char *opt : {"-O0", "-O2", "-Os"})
                for (int mode = 0; mode < 4; ++mode) {
                    // The position in this array is the mode, so it must agree with the tests
                    // below: modes 2 and 3 are 32-bit, 0 and 3 position-independent. gcc, -O2 and
                    // mode 3 give gcc-O2-m32pic.
                    static const char *const names[] = {"pie", "nopie", "m32", "m32pic"};
                    CorpusBuild b;
                    b.compiler = cc;
                    b.opt = opt;
                    b.is32 = mode >= 2;
                    b.pic = mode == 0 || mode == 3;
                    b.name = std::string(cc) + opt + "-" + names[mode];
                    v.push_back(b);
                }
        return v;
    }();
    return builds;
}

std::string corpusProgram(const std::string &dir, const CorpusBuild &b) { return dir + "/" + b.name; }
std::string corpusListing(const std::string &dir, const CorpusBuild &b) { return dir + "/" + b.name + ".s"; }

namespace {

struct ElfHandle {
    int fd = -1;
    Elf *elf = nullptr;
    ~ElfHandle() {
        if (elf)
            elf_end(elf);
        if (fd >= 0)
            close(fd);
    }
};

std::string trim(const std::string &s) {
    std::size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return "";
    std::size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

bool startsWith(const std::string &s, const char *p) { return s.compare(0, std::strlen(p), p) == 0; }

} // namespace

bool readProgramSymbols(const std::string &path, const std::string &sourceFile, ProgramSymbols &out,
                        std::string &error) {
    out = ProgramSymbols();
    if (elf_version(EV_CURRENT) == EV_NONE) {
        error = "libelf is too old";
        return false;
    }
    ElfHandle h;
    h.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (h.fd < 0) {
        error = "cannot open " + path;
        return false;
    }
    h.elf = elf_begin(h.fd, ELF_C_READ, nullptr);
    GElf_Ehdr eh;
    // elf_begin can succeed on a file of another kind, so reading the ELF header is the real
    // check.
    if (!h.elf || !gelf_getehdr(h.elf, &eh)) {
        error = path + " is no ELF file";
        return false;
    }
    out.is32 = eh.e_ident[EI_CLASS] == ELFCLASS32;
    out.positionIndependent = eh.e_type == ET_DYN;
    for (Elf_Scn *s = elf_nextscn(h.elf, nullptr); s; s = elf_nextscn(h.elf, s)) {
        GElf_Shdr sh;
        if (!gelf_getshdr(s, &sh) || sh.sh_type != SHT_SYMTAB || !sh.sh_entsize)
            continue;
        Elf_Data *d = elf_getdata(s, nullptr);
        if (!d)
            continue;
        std::size_t n = sh.sh_size / sh.sh_entsize;
        // Symbol order matters here: this holds the last STT_FILE name seen, and a later one
        // replaces it.
        std::string file;
        for (std::size_t i = 0; i < n; ++i) {
            GElf_Sym sym;
            if (!gelf_getsym(d, int(i), &sym))
                continue;
            const char *name = elf_strptr(h.elf, sh.sh_link, sym.st_name);
            std::string nm = name ? name : "";
            if (GELF_ST_TYPE(sym.st_info) == STT_FILE) {
                file = nm;
                continue;
            }
            if (sym.st_shndx == SHN_UNDEF)
                continue;
            // A symbol without a size would give objdump an empty range.
            if (GELF_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_size > 0)
                out.functions[nm] = {sym.st_value, sym.st_value + sym.st_size};
            if (GELF_ST_BIND(sym.st_info) == STB_LOCAL && file == sourceFile && startsWith(nm, ".L"))
                out.labels[nm] = sym.st_value;
        }
    }
    if (out.functions.empty()) {
        error = path + " has no function symbols";
        return false;
    }
    return true;
}

// The dot is part of the prefix, so dense_u takes in dense_u.cold but not a function called
// dense_u2. An unknown name gives an empty list.
std::vector<std::pair<CorpusAddress, CorpusAddress>> functionRanges(const ProgramSymbols &s, const std::string &name) {
    std::vector<std::pair<CorpusAddress, CorpusAddress>> r;
    for (auto &f : s.functions)
        if (f.first == name || startsWith(f.first, (name + ".").c_str()))
            r.push_back(f.second);
    return r;
}

std::vector<ListedTable> listedTables(const std::string &listing) {
    std::vector<ListedTable> tables;
    std::ifstream in(listing);
    std::string raw, section = ".text", previous = ".text", function;
    std::vector<std::string> pushed;
    std::set<std::string> functions;
    // Points at the last element of tables. It is set anew right after push_back, because growth
    // can move the elements.
    ListedTable *open = nullptr;
    while (std::getline(in, raw)) {
        // '#' starts a comment (clang writes "name:  # @name").
        const std::string line = trim(raw.substr(0, raw.find('#')));
        std::istringstream words(line);
        std::string w;
        words >> w;
        auto enter = [&](const std::string &s) {
            previous = section;
            section = s;
        };
        if (w == ".section" || w == ".pushsection") {
            std::string s;
            words >> s;
            // Flags follow the name directly, as in .rodata.f,"a",@progbits, so the name ends at
            // the first comma.
            s = s.substr(0, s.find(','));
            if (w == ".pushsection")
                pushed.push_back(section);
            enter(s);
        } else if (w == ".popsection" && !pushed.empty()) {
            enter(pushed.back());
            pushed.pop_back();
        } else if (w == ".text" || w == ".data" || w == ".bss") {
            enter(w);
        } else if (w == ".previous") {
            std::swap(section, previous);
        } else if (w == ".type") {
            // ".type name, @function" (gcc) or ".type name,@function" (clang).
            std::string rest;
            std::getline(words, rest);
            std::size_t comma = rest.find(',');
            if (comma != std::string::npos && trim(rest.substr(comma + 1)) == "@function")
                functions.insert(trim(rest.substr(0, comma)));
        }
        if (!line.empty() && line.back() == ':' && line.find_first_of(" \t") == std::string::npos) {
            const std::string label = line.substr(0, line.size() - 1);
            open = nullptr;
            if (functions.count(label))
                function = label;
            else if (startsWith(section, ".rodata")) {
                tables.push_back(ListedTable{function, label, {}});
                open = &tables.back();
            }
            continue;
        }
        if (open && (w == ".long" || w == ".quad")) {
            std::string e;
            words >> e;
            // Position-independent i686 tables can hold offsets from the GOT, so .L5@GOTOFF counts
            // as .L5.
            std::size_t at = e.find('@');
            if (at != std::string::npos && e.substr(at) == "@GOTOFF")
                e = e.substr(0, at);
            // Entries may also be distances from the table's own start: under label .L4 the entry
            // .L5-.L4 counts as .L5. A difference from another label closes the table.
            std::size_t minus = e.find('-');
            if (minus != std::string::npos) {
                if (e.substr(minus + 1) != open->label) {
                    open = nullptr;
                    continue;
                }
                e = e.substr(0, minus);
            }
            if (startsWith(e, ".L"))
                open->entries.push_back(e);
            else
                open = nullptr;
            continue;
        }
        // Alignment directives may stand between a label and its entries. Whatever else reaches
        // this line closes the table, including an empty line and a change of section.
        if (w != ".align" && w != ".p2align" && w != ".balign")
            open = nullptr;
    }
    tables.erase(std::remove_if(tables.begin(), tables.end(), [](const ListedTable &t) { return t.entries.empty(); }),
                 tables.end());
    return tables;
}

// Entries go into a set, so repeated labels collapse: .L3 .L4 .L3 .L5 .L3 gives three addresses if
// the labels lie apart. On failure out keeps the tables resolved so far.
bool staticTargets(const std::string &listing, const ProgramSymbols &syms,
                   std::map<std::string, std::vector<TargetSet>> &out, std::string &error) {
    out.clear();
    for (const ListedTable &t : listedTables(listing)) {
        TargetSet s;
        for (const std::string &e : t.entries) {
            auto found = syms.labels.find(e);
            if (found == syms.labels.end()) {
                error = "label " + e + " of table " + t.label + " has no symbol";
                return false;
            }
            s.insert(found->second);
        }
        out[t.function].push_back(s);
    }
    for (auto &f : out)
        std::sort(f.second.begin(), f.second.end());
    return true;
}

bool CorpusProgram::load(const std::string &dir, const CorpusBuild &b, std::string &error) {
    path = corpusProgram(dir, b);
    // The symbols must be read first, as staticTargets looks up the table labels in them.
    return readProgramSymbols(path, "switch-corpus.c", syms, error) &&
           staticTargets(corpusListing(dir, b), syms, listed, error);
}

bool corpusBuilt(const std::string &dir, const CorpusBuild &b) {
    struct stat st;
    return stat(corpusProgram(dir, b).c_str(), &st) == 0;
}

std::string corpusTestName(const CorpusBuild &b) {
    std::string n = b.name;
    for (char &c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return n;
}

std::string formatTargets(const TargetSet &s) {
    std::ostringstream o;
    o << std::hex << "{";
    for (CorpusAddress a : s)
        o << " " << a;
    o << " }";
    return o.str();
}

std::vector<CorpusAddress> indirectJumps(const std::string &path, CorpusAddress lo, CorpusAddress hi) {
    std::vector<CorpusAddress> jumps;
    std::ostringstream cmd;
    // -w keeps an instruction on one line and --no-show-raw-insn puts the mnemonic right behind
    // the colon and tab, which the parsing below relies on.
    cmd << "objdump -d -w --no-show-raw-insn --start-address=0x" << std::hex << lo << " --stop-address=0x" << hi
        << " '" << path << "' 2>/dev/null";
    std::string text;
    if (!readCommand(cmd.str(), text))
        return jumps;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t colon = line.find(":\t");
        if (line.empty() || line[0] != ' ' || colon == std::string::npos)
            continue;
        std::istringstream words(line.substr(colon + 2));
        std::string w, operand;
        words >> w;
        while (w == "bnd" || w == "notrack")
            words >> w;
        words >> operand;
        // AT&T syntax marks an indirect operand with a star, so jmp 401150 is passed over and jmp
        // *%rax taken. strtoull skips the leading blanks and stops at the colon.
        if (startsWith(w, "jmp") && !operand.empty() && operand[0] == '*')
            jumps.push_back(std::strtoull(line.c_str(), nullptr, 16));
    }
    return jumps;
}

std::vector<CorpusAddress> functionJumps(const std::string &path, const ProgramSymbols &syms, const std::string &name) {
    std::vector<CorpusAddress> all;
    for (auto &r : functionRanges(syms, name)) {
        std::vector<CorpusAddress> j = indirectJumps(path, r.first, r.second);
        all.insert(all.end(), j.begin(), j.end());
    }
    // Ranges come in name order, and a split-off part may lie below its function.
    std::sort(all.begin(), all.end());
    return all;
}

namespace {

// The start of the first mapping of the program file: its load base.
bool loadBase(pid_t pid, const std::string &path, CorpusAddress &base) {
    // The kernel lists mappings by resolved path, so a relative path or a symbolic link would not
    // match.
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real))
        return false;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        std::istringstream words(line);
        std::string range, perms, offset, dev, inode, file;
        words >> range >> perms >> offset >> dev >> inode >> file;
        // The mapping of file offset 0 is the one that starts at the base. strtoull stops at the
        // dash, so 555555554000-555555555000 gives 0x555555554000.
        if (file == real && std::strtoull(offset.c_str(), nullptr, 16) == 0) {
            base = std::strtoull(range.c_str(), nullptr, 16);
            return true;
        }
    }
    return false;
}

// Owns the traced child: whichever return leaves cpuTargets, the destructor kills and reaps it. A
// pid of 0 means it has been reaped already, and its number may belong to another process.
class Tracee {
public:
    explicit Tracee(pid_t p) : pid(p) {}
    ~Tracee() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            int st;
            waitpid(pid, &st, 0);
        }
    }
    bool setByte(CorpusAddress a, unsigned char b, unsigned char *old = nullptr) {
        // PEEKTEXT returns the word itself, and -1 is a valid word, so errno alone tells a
        // failure.
        errno = 0;
        long w = ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void *>(a), nullptr);
        if (errno)
            return false;
        if (old)
            *old = static_cast<unsigned char>(w & 0xff);
        // ptrace writes whole words, so the other bytes go back as read. On little-endian x86 the
        // byte at a is the lowest: for jmp *%rax, bytes ff e0, old gets ff and the word then ends
        // in e0cc.
        w = (w & ~0xffL) | b;
        return ptrace(PTRACE_POKETEXT, pid, reinterpret_cast<void *>(a), reinterpret_cast<void *>(w)) == 0;
    }
    pid_t pid;
};

} // namespace

// Sets the breakpoints while the child is stopped at its exec, then resumes it until it exits.
// jumps must not hold an address twice, or the second pass would save the breakpoint byte as the
// original.
bool cpuTargets(const std::string &path, const CorpusFunction &f, const std::vector<CorpusAddress> &jumps,
                std::map<CorpusAddress, TargetSet> &out, std::string &error) {
    out.clear();
    std::vector<std::string> args{path, f.name};
    for (long i = f.min - 2; i <= f.max + 2; ++i)
        args.push_back(std::to_string(i));
    // Pointers are taken only once args is complete, since growth would move the strings.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        error = "fork failed";
        return false;
    }
    if (pid == 0) {
        // Tracing has to be requested before execv, which then stops the child for the parent's
        // first waitpid. The personality, too, takes effect at execv.
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        personality(ADDR_NO_RANDOMIZE);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 1);
        execv(path.c_str(), argv.data());
        // Reached only if execv fails. _exit leaves the stdio buffers inherited from the parent
        // unflushed.
        _exit(127);
    }
    Tracee t(pid);
    int st;
    if (waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) {
        error = "the program did not stop at its start";
        return false;
    }
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(long(PTRACE_O_EXITKILL)));
    ProgramSymbols syms;
    std::string symError;
    CorpusAddress base = 0;
    if (!readProgramSymbols(path, "", syms, symError)) {
        error = symError;
        return false;
    }
    if (syms.positionIndependent && !loadBase(pid, path, base)) {
        error = "no load base for " + path;
        return false;
    }
    std::map<CorpusAddress, unsigned char> saved;
    for (CorpusAddress j : jumps)
        if (!t.setByte(base + j, 0xcc, &saved[base + j])) {
            error = "cannot set a breakpoint";
            return false;
        }
    // A signal meant for the program, handed on with the next PTRACE_CONT; 0 delivers none.
    int signal = 0;
    for (unsigned hits = 0;;) {
        if (ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(long(signal))) != 0 ||
            waitpid(pid, &st, 0) != pid) {
            error = "lost the program";
            return false;
        }
        signal = 0;
        if (WIFEXITED(st) || WIFSIGNALED(st)) {
            t.pid = 0;
            if (WIFEXITED(st) && WEXITSTATUS(st) == 0)
                return true;
            error = "the program failed";
            return false;
        }
        if (WSTOPSIG(st) != SIGTRAP) {
            signal = WSTOPSIG(st);
            continue;
        }
        user_regs_struct regs;
        ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        // The breakpoint instruction is one byte long, and the CPU stops behind it.
        const CorpusAddress at = regs.rip - 1;
        auto bp = saved.find(at);
        if (bp == saved.end()) {
            error = "a trap outside the breakpoints";
            return false;
        }
        // Put the jump back, run it alone, and set the breakpoint again.
        regs.rip = at;
        if (!t.setByte(at, bp->second) || ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0 ||
            ptrace(PTRACE_SINGLESTEP, pid, nullptr, nullptr) != 0 || waitpid(pid, &st, 0) != pid || !WIFSTOPPED(st)) {
            error = "cannot step the jump";
            return false;
        }
        ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
        out[at - base].insert(regs.rip - base);
        // The breakpoint must go back before the child runs on, or later passes through this jump
        // would be missed. The count bounds a program that does not end: 100000 hits pass, the
        // next one fails.
        if (!t.setByte(at, 0xcc) || ++hits > 100000) {
            error = "too many jumps";
            return false;
        }
    }
}

} // namespace Testing
} // namespace Travex
