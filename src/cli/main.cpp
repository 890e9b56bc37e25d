/*
 * Passes the arguments and standard streams to runEntry and returns its result as the exit status.
 */
#include "cli/Entry.h"
#include "cli/Output.h"

#include <unistd.h>

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv, argv + argc);
    meterly::Output out(STDOUT_FILENO);
    meterly::Output err(STDERR_FILENO);
    return meterly::runEntry(arguments, STDIN_FILENO, out, err);
}
