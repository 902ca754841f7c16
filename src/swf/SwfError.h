#pragma once

#include <stdexcept>

namespace zephyrola {

// Anything that stops a movie from being read or drawn: malformed or truncated data, a limit
// reached, the time limit passed. The message says which.
class SwfError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

} // namespace zephyrola
