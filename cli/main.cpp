// kvhw: the command-line twin of the hardware utility.
#include <cstdio>

#include "cli/cli.h"

int main(int argc, char** argv) { return KvhwMain(argc, argv, stdout, stderr, stdin); }
