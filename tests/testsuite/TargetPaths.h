// The two variants of the test-only targets, as the build made them.
#ifndef TESTS_TESTSUITE_TARGETPATHS_H
#define TESTS_TESTSUITE_TARGETPATHS_H

#include <string>

namespace TargetControl {

struct Variant {
    const char *name;   // "a" or "b"
    const char *path;   // the program
    const char *banner; // its word in the start-up banner
};

#ifdef STUB_TARGET_A
inline const Variant stubVariants[] = {
    {"a", STUB_TARGET_A, "C++"},
    {"b", STUB_TARGET_B, "C"},
};
#endif

#ifdef LINK_TARGET_A
inline const Variant linkVariants[] = {
    {"a", LINK_TARGET_A, "C++"},
    {"b", LINK_TARGET_B, "C"},
};
#endif

/** @p text with the variant's banner word in place of "{lang}". */
inline std::string forVariant(std::string text, const Variant &v) {
    const std::string key = "{lang}";
    for (size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), v.banner);
    return text;
}

} // namespace TargetControl

#endif
