#include "parseauxv.h"

#include <cassert>

std::map<int, AuxvParser *> AuxvParser::pid_to_parser;

AuxvParser *AuxvParser::createAuxvParser(int pid, unsigned address_size) {
    auto found = pid_to_parser.find(pid);
    if (found != pid_to_parser.end()) {
        found->second->ref_count++;
        return found->second;
    }
    AuxvParser *parser = new AuxvParser(pid, address_size);
    if (parser->create_err) {
        delete parser;
        return nullptr;
    }
    pid_to_parser[pid] = parser;
    parser->ref_count = 1;
    return parser;
}

void AuxvParser::deleteAuxvParser() {
    assert(ref_count);
    if (--ref_count == 0)
        delete this;
}

AuxvParser::AuxvParser(int pid, unsigned address_size)
    : pid(pid), ref_count(0), create_err(false), interpreter_base(0), vsyscall_base(0),
      vsyscall_text(0), vsyscall_end(0), found_vsyscall(false), phdr(0), page_size(0),
      addr_size(address_size), phdr_count(0) {
    if (!readAuxvInfo())
        create_err = true;
}

AuxvParser::~AuxvParser() {
    // Only the registered parser of the process owns its entry.
    auto found = pid_to_parser.find(pid);
    if (found != pid_to_parser.end() && found->second == this)
        pid_to_parser.erase(found);
}
