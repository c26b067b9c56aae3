// A test over each build of the switch corpus (TRAVEX_SWITCH_CORPUS names its folder): the
// program and its static reference are loaded before the test; a build whose compiler is not
// installed is skipped.
#ifndef TRAVEX_TESTS_VARNEL_CORPUSBUILDTEST_H
#define TRAVEX_TESTS_VARNEL_CORPUSBUILDTEST_H

#include "SwitchCorpus.h"

#include <gtest/gtest.h>

namespace Travex {
namespace Testing {

class CorpusBuildTest : public testing::TestWithParam<CorpusBuild> {
protected:
    void SetUp() override {
        if (!corpusBuilt(TRAVEX_SWITCH_CORPUS, GetParam()))
            GTEST_SKIP() << GetParam().compiler << " is not installed";
        std::string error;
        ASSERT_TRUE(corpus.load(TRAVEX_SWITCH_CORPUS, GetParam(), error)) << error;
    }
    CorpusProgram corpus;
};

} // namespace Testing
} // namespace Travex

#endif
