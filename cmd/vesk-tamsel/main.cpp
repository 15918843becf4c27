// vesk-tamsel: sets up a vesk bus environment from one configuration file (see cmd/root.h).

#include "cmd/vesk-tamsel/cmd/process_setup.h"
#include "cmd/vesk-tamsel/cmd/root.h"
#include "vesk/api/control/schema.h"

int main(int argc, char** argv) {
  cmd::PrepareProcess();
  // The process-wide tables of the bus and control schemas and the control metrics (the bus
  // schema's first), made before any thread starts.
  vesk::api::control::Init();
  return cmd::Execute(argc, argv);
}
