#!/usr/bin/env bash
# The README's main job: installs what is missing, builds vesk-tamsel and the stand-in bus
# programs (a plain build in build-demo/), starts a private PostgreSQL cluster, and runs `vesk-tamsel run examples/basic.yaml` with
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
cmake --build "$build" --target vesk_tamsel fakebus_bin vt_pg_cluster

# The stand-ins are test doubles, not the bus (see fakebus/README.md); the orchestrator runs
# $VESK_WORKSPACE/bin/<program>.
export VESK_WORKSPACE="$PWD/$build/fakebus"

# A private PostgreSQL cluster in a temporary directory (never the system's), so that the
# environment's database reset runs for real; it is stopped when the demo ends.
pg_info="$PWD/$build/demo-postgres.info"
"$build/tests/vt_pg_cluster" start "$pg_info" >&2
trap '"$build/tests/vt_pg_cluster" stop "$pg_info" >&2 || true' EXIT
dsn=$(sed -n 's/^dsn=//p' "$pg_info")

echo "vesk-tamsel run examples/basic.yaml: type help, startup, shutdown, quit" >&2
"$build/bin/vesk-tamsel" run --dsn "$dsn" "$@" examples/basic.yaml
