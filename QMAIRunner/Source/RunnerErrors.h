// Exceptions of the worker: the routes throw them, only RunnerMain turns them into result codes.
#pragma once
#include <stdexcept>
#include <string>

namespace QMAIRunner
{
// A parameter file, the program's own location or another prerequisite cannot be loaded (code 4).
class LoadError : public std::runtime_error
{
public:
    explicit LoadError(const std::string& Message) : std::runtime_error(Message) {}
};

// A map in the output folder cannot be read or has an unusable form (code 3).
class ReadError : public std::runtime_error
{
public:
    explicit ReadError(const std::string& Message) : std::runtime_error(Message) {}
};

// Thrown by the cancel check (code 7). Deliberately not a std::exception, so that no
// handler for standard errors inside a route can swallow it.
struct Cancelled
{
};

// A step of RunnerMain that ends the run with its own code and message.
class FRunnerExit : public std::runtime_error
{
public:
    FRunnerExit(int InCode, const std::string& Message) : std::runtime_error(Message), Code(InCode) {}
    int Code;
};
} // namespace QMAIRunner
