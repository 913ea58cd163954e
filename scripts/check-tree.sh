#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails, naming the file, when a tracked file is a compiled program, library or object file,
# or holds an absolute path of the machine it was made on: such files belong to a build, not
# to the source tree.
#   scripts/check-tree.sh            the tracked files of this checkout
#   scripts/check-tree.sh FILE...    the given files (the test of this script uses it)
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -gt 0 ]; then
    files=("$@")
else
    mapfile -d '' files < <(git ls-files -z)
fi

# Absolute paths that only exist on a build machine: this checkout's own location, the home
# folder, and the folders builds and sessions run in. Paths of an installed system (/usr,
# /var/cache, /dev) are the project's to name.
here=$(pwd -P)
machine_paths="$here"
[ "${HOME:-/}" != / ] && machine_paths="$machine_paths|$HOME"
machine_paths="($machine_paths|(^|[^A-Za-z0-9_.~\$}-])/(home|root|work|tmp|Users|builds)/[A-Za-z0-9._-]+)"

status=0
for file in "${files[@]}"; do
    [ -f "$file" ] || continue
    # The first bytes tell a compiled file: ELF, a PE program or DLL ("MZ"), an archive of
    # objects, a COFF object of x86-64 or i386, a Mach-O file.
    magic=$(head -c 4 -- "$file" | od -An -tx1 | tr -d ' \n')
    case "$magic" in
    7f454c46*) kind="an ELF file" ;;
    4d5a*) kind="a PE file" ;;
    213c6172) kind="an archive of object files" ;;
    6486* | 4c01*) kind="a COFF object file" ;;
    cffaedfe | cefaedfe) kind="a Mach-O file" ;;
    *) kind="" ;;
    esac
    if [ -n "$kind" ]; then
        echo "check-tree: $file is $kind: build outputs are not tracked" >&2
        status=1
        continue
    fi
    # Text files only (grep -I skips binary ones, such as the pictures in docs/).
    if hit=$(grep -InE -m 1 -- "$machine_paths" "$file"); then
        echo "check-tree: $file holds an absolute path of the build machine: ${hit:0:200}" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "check-tree: ${#files[@]} files, none compiled, none with a machine's path"
exit $status
