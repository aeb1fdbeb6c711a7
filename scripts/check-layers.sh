#!/usr/bin/env bash
# Fails when a lower layer includes a higher one. The arrows run
# text <- capture <- bot <- platform, ui <- app; the capture helper stands alone, and the
# capture speaks its protocol.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
check() {  # check FOLDER FORBIDDEN-PREFIX...
  local dir=$1; shift
  [ -d "src/$dir" ] || return 0
  local pattern
  pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*\"($(IFS='|'; echo "$*"))/"
  if grep -rnE "$pattern" "src/$dir"; then
    echo "check-layers: src/$dir includes a layer above it (above)" >&2
    status=1
  fi
}
check text capture capture-helper bot platform ui app
check capture bot platform ui app
check capture-helper text capture bot platform ui app
check bot capture-helper platform ui app
check platform capture capture-helper ui app
check ui capture-helper platform app
exit $status
