// The two test libraries as a caller sees them after loading them: values, results, the
// per-thread library values and which call21_1 the binding order makes visible.
#include <cstdint>
#include <sstream>
#include <string>
#include <thread>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TargetRun.h"

namespace {

struct Library {
    void *handle;
    explicit Library(const char *path, int mode = RTLD_NOW | RTLD_LOCAL) : handle(dlopen(path, mode)) {}
    ~Library() {
        if (handle)
            dlclose(handle);
    }
    template <typename T> T *get(const char *name) const {
        return reinterpret_cast<T *>(dlsym(handle, name));
    }
};

TEST(TestLibraries, LibraryAResults) {
    Library a(LIBTESTA);
    ASSERT_NE(a.handle, nullptr) << dlerror();
    struct Row { const char *fn; int arg, expected; };
    const Row rows[] = {
        {"call22_4", 0, 2200400},
        {"call22_5a", 1, 2200511},
        {"call22_6", -600, 2200000},
        {"relocation_test_function1", 7, 35},
        {"relocation_test_function2", 7, 42},
        {"relocation_test_function2", -3, -18},
    };
    for (const Row &r : rows) {
        auto *f = a.get<int(int)>(r.fn);
        ASSERT_NE(f, nullptr) << r.fn;
        EXPECT_EQ(f(r.arg), r.expected) << r.fn << "(" << r.arg << ")";
    }
    EXPECT_EQ(*a.get<int>("relocation_test_variable1"), 5);
    EXPECT_EQ(*a.get<int>("relocation_test_variable2"), 6);
    int out = 0;
    a.get<void(int *)>("test1_14_call2_libA")(&out);
    EXPECT_EQ(out, 2);
    // A changed variable changes the product: the function reads it, not a constant.
    *a.get<int>("relocation_test_variable2") = 10;
    EXPECT_EQ(a.get<int(int)>("relocation_test_function2")(7), 70);
    *a.get<int>("relocation_test_variable2") = 6;
}

TEST(TestLibraries, LibraryAThreadLocals) {
    Library a(LIBTESTA);
    ASSERT_NE(a.handle, nullptr) << dlerror();
    auto *check = a.get<int(unsigned char)>("lib_check_tls_write");
    auto *update = a.get<void()>("lib_update_tls_reads");
    ASSERT_NE(check, nullptr);
    ASSERT_NE(update, nullptr);
    // The values are read in the thread through the library's thread-local lookup.
    struct Seen { int c64, c65; int readInt; long long readLong; };
    auto readInThread = [&](bool doUpdate) {
        Seen s{};
        std::thread([&] {
            s.c64 = check(64);
            s.c65 = check(65);
            if (doUpdate)
                update();
            s.readInt = *a.get<int>("lib_tls_read_int");
            s.readLong = *a.get<long long>("lib_tls_read_long");
        }).join();
        return s;
    };
    Seen updated = readInThread(true);
    EXPECT_EQ(updated.c64, 1);
    EXPECT_EQ(updated.c65, 0);
    EXPECT_EQ(updated.readInt, 1);
    EXPECT_EQ(updated.readLong, -1);
    Seen other = readInThread(false);
    EXPECT_EQ(other.c64, 1);
    EXPECT_EQ(other.readInt, 0);
    EXPECT_EQ(other.readLong, 0);
    // This thread's own copy, after writing it, is what the check compares.
    *a.get<unsigned char>("lib_tls_write_char") = 65;
    EXPECT_EQ(check(65), 1);
    EXPECT_EQ(check(64), 0);
}

TEST(TestLibraries, LibraryBValues) {
    Library b(LIBTESTB);
    ASSERT_NE(b.handle, nullptr) << dlerror();
    EXPECT_EQ(*b.get<int32_t>("snip_ref_shlib_var1"), 5);
    EXPECT_EQ(*b.get<int64_t>("snip_ref_shlib_var2"), 5);
    EXPECT_EQ(*b.get<char>("snip_ref_shlib_var3"), 'e');
    EXPECT_EQ(*b.get<int64_t>("snip_ref_shlib_var4"), 5);
    EXPECT_EQ(*b.get<float>("snip_ref_shlib_var5"), 550000.0f);
    EXPECT_EQ(*b.get<double>("snip_ref_shlib_var6"), 5.5e50);
    EXPECT_EQ(*b.get<int16_t>("snip_ref_shlib_var7"), 0x3333);
    EXPECT_EQ(b.get<int(int)>("call22_5b")(0), 2200520);

    auto *checkVar = b.get<int()>("check_snip_change_shlib_var");
    ASSERT_NE(checkVar, nullptr);
    EXPECT_EQ(*b.get<int>("snip_change_shlib_var"), 20);
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkVar(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
        "libtestB.c[61]:  bad value for check_snip_change_shlib_var = 20, not 777\n");
    *b.get<int>("snip_change_shlib_var") = 777;
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkVar(), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    *b.get<int>("snip_change_shlib_var") = 20;

    // The writer's result: the message's length with its line end.
    const int written = sizeof("This function was not meant to be called!\n") - 1;
    for (const char *fn : {"cbll21_1", "cbll22_1", "acbll22_1", "call21_1"}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(b.get<int()>(fn)(), written) << fn;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "This function was not meant to be called!\n") << fn;
    }
}

// Library A's thread-locals keep the global-dynamic model: each is reached through a module and
// offset pair that the dynamic linker fills in (DTPMOD64 and DTPOFF64), none through a fixed
// offset from the thread pointer, and the library does not ask for static TLS.
TEST(TestLibraries, LibraryAThreadLocalsAreGlobalDynamic) {
    TargetControl::RunResult relocs = TargetControl::runTarget(READELF, {"readelf", "-rW", LIBTESTA});
    TargetControl::RunResult dynamic = TargetControl::runTarget(READELF, {"readelf", "-dW", LIBTESTA});
    ASSERT_EQ(relocs.exitCode(), 0) << relocs.describe();
    ASSERT_EQ(dynamic.exitCode(), 0) << dynamic.describe();
    for (const char *name : {"lib_tls_write_char", "lib_tls_read_int", "lib_tls_read_long"}) {
        SCOPED_TRACE(name);
        int module = 0, offset = 0, fixed = 0;
        std::istringstream lines(relocs.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.find(std::string(" ") + name + " ") == std::string::npos)
                continue;
            module += line.find("R_X86_64_DTPMOD64") != std::string::npos;
            offset += line.find("R_X86_64_DTPOFF64") != std::string::npos;
            fixed += line.find("R_X86_64_TPOFF") != std::string::npos;
        }
        EXPECT_EQ(module, 1);
        EXPECT_EQ(offset, 1);
        EXPECT_EQ(fixed, 0);
    }
    EXPECT_EQ(dynamic.out.find("STATIC_TLS"), std::string::npos) << dynamic.out;
}

// call21_1 found by a global lookup after loading @p first then @p second into the global
// scope, in a child of its own (a loaded library cannot be relied on to unload); -2 when
// something failed.
int globalCall21(const char *first, const char *second) {
    pid_t pid = fork();
    if (pid == 0) {
        if (!dlopen(first, RTLD_NOW | RTLD_GLOBAL) || !dlopen(second, RTLD_NOW | RTLD_GLOBAL))
            _exit(254);
        auto *f = reinterpret_cast<int (*)()>(dlsym(RTLD_DEFAULT, "call21_1"));
        if (!f)
            _exit(254);
        // The result as an exit status: -1 becomes 255.
        _exit(f() & 0xff);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -2;
    return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

TEST(TestLibraries, BindingOrderDecidesCall21) {
    const int written = sizeof("This function was not meant to be called!\n") - 1;
    EXPECT_EQ(globalCall21(LIBTESTA, LIBTESTB), -1);
    EXPECT_EQ(globalCall21(LIBTESTB, LIBTESTA), written);
}

} // namespace
