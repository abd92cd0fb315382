#!/usr/bin/env bash
# Checks that every tracked C++ file (Source, tests, tools, bench) is laid out as .clang-format says, and
# lists the ones that are not. Uses Debian 12's clang-format (tools/install-deps.sh installs it).
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=${CLANG_FORMAT:-clang-format}
if ! command -v "$formatter" >/dev/null; then
    echo "check-format: $formatter not found (tools/install-deps.sh installs it)" >&2
    exit 2
fi

# Another major version lays some constructs out differently: name it when the check fails.
version=$("$formatter" --version)

# A configuration the formatter can't read would otherwise show up as every file unformatted.
if ! "$formatter" --style=file --assume-filename=Source/Main.cpp --dump-config >/dev/null; then
    echo "check-format: .clang-format can't be read by $version" >&2
    exit 2
fi

mapfile -t files < <(git ls-files -- 'Source/*.cpp' 'Source/*.h' 'tests/*.cpp' 'tests/*.h' \
    'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h')
if [ ${#files[@]} -eq 0 ]; then
    echo "check-format: no tracked C++ files found (is this a git checkout?)" >&2
    exit 2
fi

unformatted=()
for file in "${files[@]}"; do
    "$formatter" --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done

if [ ${#unformatted[@]} -gt 0 ]; then
    echo "check-format: ${#unformatted[@]} of ${#files[@]} files differ from .clang-format ($version):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    echo "Fix with: $formatter -i <files>" >&2
    exit 1
fi
echo "check-format: ${#files[@]} files formatted as .clang-format says"
