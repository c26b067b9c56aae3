// A program file parsed whole: its code source, code object and a finalized parser. When the
// file cannot be read, source stays empty and nothing else is made.
#pragma once

#include "Parser.h"

#include <memory>
#include <string>

namespace Travex {
namespace Testing {

struct ParsedElf {
    explicit ParsedElf(const std::string &path) {
        std::string error;
        source = Varnel::CodeSource::fromElf(path, error);
        if (!source)
            return;
        obj.reset(new Varnel::CodeObject(source.get()));
        parser.reset(new Varnel::Parser(*obj));
        parser->parse();
        parser->finalize();
    }
    std::unique_ptr<Varnel::CodeSource> source;
    std::unique_ptr<Varnel::CodeObject> obj;
    std::unique_ptr<Varnel::Parser> parser;
};

} // namespace Testing
} // namespace Travex
