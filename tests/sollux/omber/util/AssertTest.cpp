// The reporter's output: every form of check names its kind, its condition and its note.
#include "omber/util/Assert.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// One form of check and the report it must give. The check is held as a callable so that it runs
// inside the death test and not while the table is built. The form becomes part of the test name,
// so it has to be unique and made of characters that are valid in a name.
struct FailureRow {
    const char *form;
    std::function<void()> check;
    const char *expected;   // a regular expression over standard error
};

// At namespace scope the captureless lambdas below can use these two, and their names are part of
// the condition text that the reports are matched against.
const int zero = 0;
const int *nullPointer = nullptr;

class AssertDeath : public ::testing::TestWithParam<FailureRow> {};

TEST_P(AssertDeath, ReportsKindConditionAndNote) {
    // This style runs the statement in a freshly started copy of the test program, so the failing
    // check ends that child and not the test run.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(GetParam().check(), GetParam().expected);
}

// Parentheses around a note are escaped because the expected texts are regular expressions. The
// conditionAsWritten row needs NULL to appear unexpanded, so the macro must turn its argument into
// text before that argument is expanded.
INSTANTIATE_TEST_SUITE_P(
    Forms, AssertDeath,
    ::testing::Values(
        FailureRow{"required", [] { TINDLE_REQUIRE(zero > 0); },
                   "assertion failed: required: zero > 0"},
        FailureRow{"conditionAsWritten", [] { TINDLE_REQUIRE(nullPointer != NULL); },
                   "required: nullPointer != NULL"},
        FailureRow{"requiredWithNote", [] { TINDLE_REQUIRE2(zero > 0, "must be positive"); },
                   "assertion failed: required: zero > 0 \\(must be positive\\)"},
        FailureRow{"forbidden", [] { TINDLE_FORBID(zero == 0); },
                   "assertion failed: forbidden: zero == 0"},
        FailureRow{"forbiddenWithNote", [] { TINDLE_FORBID2(zero == 0, "not a number"); },
                   "assertion failed: forbidden: zero == 0 \\(not a number\\)"},
        FailureRow{"nullPointer", [] { TINDLE_NOT_NULL2(nullPointer, "points to no object"); },
                   "null pointer: nullPointer \\(points to no object\\)"},
        FailureRow{"unreachable", [] { TINDLE_NOT_REACHABLE("invalid leaf type"); },
                   "reached impossible state \\(invalid leaf type\\)"},
        FailureRow{"notImplemented", [] { TINDLE_NOT_IMPLEMENTED("merge not built"); },
                   "not implemented yet \\(merge not built\\)"}),
    [](const ::testing::TestParamInfo<FailureRow> &info) { return std::string(info.param.form); });

TEST(AssertDeath, ReportNamesFileAndFunction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // GoogleTest places the body of a test in a method called TestBody, which is the function the
    // report has to name.
    EXPECT_DEATH(TINDLE_REQUIRE(zero > 0), "AssertTest\\.cpp:[0-9]+: .*TestBody");
}

TEST(Assert, PassingChecksDoNothing) {
    int evaluated = 0;
    TINDLE_REQUIRE(++evaluated == 1);
    // The counter goes from 1 to 2 here, and 2 == 0 is false, so the check passes. A macro that
    // evaluated its condition twice would leave a larger count.
    TINDLE_FORBID(++evaluated == 0);
    TINDLE_NOT_NULL(&evaluated);
    EXPECT_EQ(evaluated, 2);   // each condition is evaluated once
}

// Checks stay active in every build type.
TEST(AssertDeath, ActiveWhateverTheBuildType) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
#ifdef NDEBUG
    // With NDEBUG the standard assert expands to nothing. FAIL returns from the test, so the log
    // names that cause instead of a death that did not happen.
    FAIL() << "NDEBUG is defined";
#endif
    EXPECT_DEATH(assert(zero > 0), "zero > 0");
}

} // namespace
