// A promise of the code under fuzzing that does not hold traps, so the engine records the input.
#ifndef FUZZ_CHECK_H
#define FUZZ_CHECK_H

inline void check(bool promiseHolds) {
    if (!promiseHolds)
        __builtin_trap();
}

#endif
