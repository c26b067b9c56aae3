#include "parseauxv.h"

#include <cassert>
#include <mutex>

std::map<int, AuxvParser *> AuxvParser::pid_to_parser;

namespace {
// Guards the registry and the reference counts: translations of processes may be made in
// several threads at once. Never destroyed, so a parser released at exit still finds it.
std::mutex &registryMutex() {
    static std::mutex *mutex = new std::mutex;
    return *mutex;
}
} // namespace

AuxvParser *AuxvParser::createAuxvParser(int pid, unsigned address_size) {
    {
        std::lock_guard<std::mutex> guard(registryMutex());
        auto found = pid_to_parser.find(pid);
        if (found != pid_to_parser.end()) {
            found->second->ref_count++;
            return found->second;
        }
    }
    // The vector is read without the lock; a thread that registered a parser for the same
    // process meanwhile wins, and this one is dropped.
    AuxvParser *parser = new AuxvParser(pid, address_size);
    if (parser->create_err) {
        delete parser;
        return nullptr;
    }
    AuxvParser *shared = parser;
    {
        std::lock_guard<std::mutex> guard(registryMutex());
        auto found = pid_to_parser.find(pid);
        if (found != pid_to_parser.end()) {
            shared = found->second;
        } else {
            pid_to_parser[pid] = parser;
        }
        shared->ref_count++;
    }
    if (shared != parser)
        delete parser;
    return shared;
}

void AuxvParser::deleteAuxvParser() {
    bool last;
    {
        std::lock_guard<std::mutex> guard(registryMutex());
        assert(ref_count);
        last = --ref_count == 0;
        if (last)
            unregister();
    }
    if (last)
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
    std::lock_guard<std::mutex> guard(registryMutex());
    unregister();
}

void AuxvParser::unregister() {
    // Only the registered parser of the process owns its entry.
    auto found = pid_to_parser.find(pid);
    if (found != pid_to_parser.end() && found->second == this)
        pid_to_parser.erase(found);
}
