/*
 * Exposes a line-table statement's position and addresses. Stored addresses are relative to the
 * module, so a base of 0x400000 and a start of 0x1234 give 0x401234.
 */
#include "Quorin_statement.h"

#include "Instrumenter.h"

#include <cassert>

namespace {

// The module's base address, which every address accessor adds.
Travex::Address moduleBase(Quorin_module *module_) {
    // Both the module and its mapped object must exist, since the address accessors have no
    // failure result.
    assert(module_);
    mapped_object *mmod = module_->lowlevel_mod();
    assert(mmod);
    return mmod->codeBase();
}

} // namespace

int Quorin_statement::lineNumber() const {
    assert(statement);
    return static_cast<int>(statement->line);
}

int Quorin_statement::lineOffset() const {
    assert(statement);
    return static_cast<int>(statement->column);
}

const char *Quorin_statement::fileName() const {
    assert(statement);
    return statement->getFile().c_str();
}

void *Quorin_statement::startAddr() const {
    assert(statement);
    return reinterpret_cast<void *>(moduleBase(module_) + statement->startAddr);
}

void *Quorin_statement::endAddr() const {
    assert(statement);
    return reinterpret_cast<void *>(moduleBase(module_) + statement->endAddr);
}
