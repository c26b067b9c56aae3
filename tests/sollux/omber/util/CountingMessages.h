// The message facility as the start-up tests see it: in place of the real one, it counts how
// often it was set up, so that a test can tell how often the start-up check prepared it.
#ifndef TESTS_COUNTING_MESSAGES_H
#define TESTS_COUNTING_MESSAGES_H

namespace TestSupport {
int messageSetups();
}

#endif
