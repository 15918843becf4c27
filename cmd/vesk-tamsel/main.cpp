// vesk-tamsel: sets up a vesk bus environment from one configuration file (see cmd/root.h).

#include "cmd/vesk-tamsel/cmd/root.h"

int main(int argc, char** argv) { return cmd::Execute(argc, argv); }
