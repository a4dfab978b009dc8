# Shell functions for the package and docs checks, sourced by them: what an
# audit record must hold, and how a check fails.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# Checks an audit record 'free,used,size,percent', ended by CR when the
# third argument is $'\r' (Drovek.exe's line end less its LF; drovek's
# records end in LF alone): used is size - free, and percent is free / size
# in hundredths.
check_record() {
    local name=$1 record=$2 cr=${3:-}
    [[ $record =~ ^([0-9]+),([0-9]+),([0-9]+),([0-9]+\.[0-9][0-9])$cr$ ]] ||
        fail "$name: not a record: $(printf %q "$record")"
    local free=${BASH_REMATCH[1]} used=${BASH_REMATCH[2]} size=${BASH_REMATCH[3]} percent=${BASH_REMATCH[4]}
    ((size > 0 && free + used == size)) || fail "$name: free $free and used $used do not make size $size"
    local expected
    expected=$(awk -v f="$free" -v s="$size" 'BEGIN { printf "%.2f", f / s * 100 }')
    [[ $percent == "$expected" ]] || fail "$name: percent free $percent, not $expected"
    echo "$name: ${record%$'\r'}"
}

# Checks that a record's size is that of the file system holding path.
check_size() {
    local name=$1 record=$2 path=$3 size expected
    size=${record#*,*,}
    size=${size%%,*}
    expected=$(stat -f -c '%b %S' "$path" | awk '{ printf "%.0f", $1 * $2 }')
    [[ $size == "$expected" ]] || fail "$name: size $size, $path has $expected"
}

# Fails unless the text in file (what it is, for the message) names every
# switch of the switch list: each row's switch (/-x written --x), and /DEBUG
# and /COMMA, which are read before the table is. A switch counts where it
# stands as a word of its own: '//H' does not name /H, nor '/MBX' /MB; one
# that ends in ':' may have its value written against it. (The switches hold
# no ']', '^' or '\', which a bracket would not take as itself.)
names_every_switch() { # FILE WHAT SWITCH_LIST
    local file=$1 what=$2 switch_list=$3 switches switch pattern
    mapfile -t switches < <(sed -n 's|^\(/[^ ]*\) .*|\1|p' "$switch_list" | sed 's|^/-|--|')
    ((${#switches[@]})) || fail "no switch in $switch_list"
    switches+=(/DEBUG /COMMA)
    for switch in "${switches[@]}"; do
        pattern="(^|[^[:alnum:]/-])$(sed 's|[^[:alnum:]]|[&]|g' <<<"$switch")"
        [[ $switch == *: ]] || pattern+="([^[:alnum:]]|$)"
        grep -qE -- "$pattern" "$file" || fail "$what does not name $switch"
    done
    echo "$what names every switch: ${switches[*]}"
}

# Exits 77 (skipped) with the reason unless each command is there.
need() {
    local command
    for command in "$@"; do
        command -v "$command" >/dev/null || { echo "no $command here: skipped" >&2; exit 77; }
    done
}
