// vesk-tamsel: sets up a vesk bus environment from one configuration file (see cmd/root.h).

#include "cmd/vesk-tamsel/cmd/process_setup.h"
#include "cmd/vesk-tamsel/cmd/root.h"
#include "vesk/api/registry.h"

int main(int argc, char** argv) {
  cmd::PrepareProcess();
  // The bus schema's process-wide tables, made before any thread starts.
  vesk::api::Init();
  return cmd::Execute(argc, argv);
}
