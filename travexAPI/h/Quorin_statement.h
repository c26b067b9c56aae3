// A source statement of a module: its line, column, file and address range.
#ifndef TRAVEX_TRAVEXAPI_QUORIN_STATEMENT_H
#define TRAVEX_TRAVEXAPI_QUORIN_STATEMENT_H

class Quorin_module;

namespace Travex {
namespace Quillet {
struct Statement;
}
} // namespace Travex

class Quorin_statement {
public:
    Quorin_statement(Quorin_module *mod, Travex::Quillet::Statement *s) : module_(mod), statement(s) {}
    Quorin_module *module() const { return module_; }
    int lineNumber() const;
    int lineOffset() const;
    const char *fileName() const;
    /** The statement's range in the process: the module's base plus its start or end. */
    void *startAddr() const;
    void *endAddr() const;

private:
    Quorin_module *module_;
    Travex::Quillet::Statement *statement;
};

#endif
