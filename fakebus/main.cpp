// One stand-in bus program; the build names it through FAKEBUS_PROGRAM.
#include "fakebus/stand_in.h"

int main(int argc, char** argv) { return fakebus::RunStandIn(FAKEBUS_PROGRAM, argc, argv); }
