#!/usr/bin/env bash
# Drovek.exe loads shlwapi.dll from the system folder only: with a planted
# shlwapi.dll beside it, and Wine told to prefer a DLL found there as
# Windows does, it still finds c:\windows.
#
# Usage: planted_dll.sh DROVEK.EXE PLANTED.DLL LOAD_BY_NAME.EXE
# LOAD_BY_NAME.EXE is the control: loaded the default way, the planted DLL
# must be taken, or this Wine cannot show the fault (exit 77).
set -uo pipefail
exe=$1 planted=$2 control=$3
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$exe" "$folder/Drovek.exe"
cp "$control" "$folder/load_by_name.exe"
cp "$planted" "$folder/shlwapi.dll"
cd "$folder" || exit 1
export WINEDLLOVERRIDES=shlwapi=n,b LC_ALL=C.UTF-8

wine load_by_name.exe </dev/null >/dev/null 2>&1
control=$?
if ((control != 3)); then
    echo "planted_dll: loaded by name, the planted shlwapi.dll is not taken here (exit $control): nothing to show"
    exit 77
fi
echo "control: LoadLibraryW(L\"shlwapi.dll\") takes the planted DLL"

out=$(wine Drovek.exe 'c:\windows' </dev/null 2>"$folder/err")
code=$?
if ((code != 0)) || [[ ! $out =~ ^[0-9]+$'\r'?$ ]]; then
    echo "planted_dll: Drovek.exe c:\\windows exited $code with '$out' $(cat "$folder/err"): it took the planted shlwapi.dll" >&2
    exit 1
fi
echo "Drovek.exe c:\\windows: $out (the system's shlwapi.dll)"
