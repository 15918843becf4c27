#!/usr/bin/env bash
# The README's main job: installs what is missing, builds vesk-tamsel and the stand-in bus
# programs (a plain build in build-demo/), and runs `vesk-tamsel run examples/basic.yaml` with
# the stand-ins in place of the bus programs. At the "> " prompt type help, startup, shutdown
# and quit; the log (standard error) shows the programs start and stop.
#
# Extra arguments are passed to `vesk-tamsel run`, e.g. `bash scripts/demo.sh --debug`.
# VT_DEMO_BUILD_DIR chooses another build directory.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${VT_DEMO_BUILD_DIR:-build-demo}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVT_SANITIZE=OFF >/dev/null
cmake --build "$build" --target vesk_tamsel fakebus_bin

# The stand-ins are test doubles, not the bus (see fakebus/README.md); the orchestrator runs
# $VESK_WORKSPACE/bin/<program>.
export VESK_WORKSPACE="$PWD/$build/fakebus"

echo "vesk-tamsel run examples/basic.yaml: type help, startup, shutdown, quit" >&2
# The stand-in daemon keeps no database, so the connection string only has to be there.
exec "$build/bin/vesk-tamsel" run --dsn "host=/nonexistent dbname=vesk-demo" "$@" examples/basic.yaml
