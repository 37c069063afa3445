#!/bin/sh
# Compiles the Windows resource script (icons/app.rc: icon group, version block, manifest) with the
# MinGW resource compiler, to a .res file and to a COFF object, and checks that the product name from
# config/app.json reached the version block as UTF-16 text. The Linux program does not link these
# resources; this only proves that the Windows build can. Exits non-zero on any failure.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
windres=x86_64-w64-mingw32-windres

if ! command -v "$windres" >/dev/null 2>&1; then
  echo "check-windows-resources: $windres is not installed" >&2
  exit 1
fi

# windres runs the script through a C preprocessor; without the MinGW compiler, use the host's.
set -- -I "$root/icons" -i "$root/icons/app.rc"
if ! command -v x86_64-w64-mingw32-gcc >/dev/null 2>&1; then
  set -- --preprocessor=cpp "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$windres" "$@" -O res -o "$work/app.res"
"$windres" "$@" -O coff -o "$work/app.o"

python3 - "$root/config/app.json" "$work/app.res" <<'PY'
import json
import sys

config = json.load(open(sys.argv[1], encoding="utf-8"))
res = open(sys.argv[2], "rb").read()
name = config["productName"].encode("utf-16-le")
# FileDescription and ProductName both carry the product name.
if res.count(name) < 2:
    sys.exit("check-windows-resources: the product name is not in the version block as UTF-16 text")
PY

echo "check-windows-resources: icons/app.rc compiles"
