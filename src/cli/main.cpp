#include "cli/Entry.h"

#include <unistd.h>

#include <iostream>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    std::vector<std::string> arguments(argv, argv + argc);
    return meterly::runEntry(arguments, STDIN_FILENO, std::cout, std::cerr);
}
