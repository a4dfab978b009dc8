# shellcheck shell=bash
# The machine that the tests under tests/quota and tests/nfs boot: Debian's
# own kernel (linux-image-amd64) in QEMU under software emulation, with an
# initramfs made here of static busybox, the modules that the test names,
# each after those it needs, and the files it puts in $vm_root, its init
# among them. The machine has no network card, only its loopback. Sourced
# by those tests' vm.sh:
#
#   vm_begin WORK            finds the kernel and the tools, or skips (77); empties WORK
#                            and makes $vm_root, with busybox and its applets in /bin
#   vm_add_module NAME       NAME's module, after those it needs, into /lib/modules,
#                            listed in the order to load them in /lib/modules/order
#   vm_add_program PATH      a dynamic program, and the libraries it loads, where they are here
#   vm_boot SECONDS ARGS...  packs the initramfs and boots, with QEMU's ARGS, for at most
#                            SECONDS; the serial console, without CRs, is in $vm_console
#
# With them come the tests' skip (a missing piece: exit 77) and fail (a
# fault: sets failed, which the test begins at 0).

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    # shellcheck disable=SC2034  # the test that sources this reads it
    failed=1
}

vm_begin() {
    vm_work=$1
    vm_kernel=$(find /boot -maxdepth 1 -name 'vmlinuz-*-amd64' | sort -V | tail -n 1)
    [[ -n $vm_kernel ]] || skip "no Debian kernel in /boot (linux-image-amd64)"
    vm_modules=/lib/modules/${vm_kernel#/boot/vmlinuz-}
    [[ -d $vm_modules ]] || skip "no modules for $vm_kernel"
    command -v qemu-system-x86_64 >/dev/null || skip "no qemu-system-x86_64 (qemu-system-x86)"
    if [[ ! -x /bin/busybox ]] || ldd /bin/busybox >/dev/null 2>&1; then
        skip "no static busybox (busybox-static)"
    fi
    command -v cpio >/dev/null || skip "no cpio"

    rm -rf "$vm_work"
    vm_root=$vm_work/root
    mkdir -p "$vm_root"/{bin,proc,sys,dev,mnt,tmp,lib/modules}
    cp /bin/busybox "$vm_root/bin/busybox"
    local applet
    for applet in $(/bin/busybox --list); do
        [[ $applet == busybox ]] || ln -s busybox "$vm_root/bin/$applet"
    done
    vm_order=()
}

# The machine loads them with insmod, the last that modules.dep lists for
# one first, as modprobe would; it has no modprobe, so a module that the
# kernel asks for by name (ext4 asks for crc32c) is named by the test.
vm_add_module() {
    local path deps dep name
    path=$(grep -m 1 -E "(^|/)$1\.ko(\.[a-z]+)?:" "$vm_modules/modules.dep") || return 1
    deps=${path#*:}
    path=${path%%:*}
    for dep in $(tr ' ' '\n' <<<"$deps" | tac); do
        dep=${dep##*/}
        vm_add_module "${dep%%.ko*}" || return 1
    done
    name=${path##*/}
    name=${name%%.ko*}
    [[ " ${vm_order[*]} " == *" $name "* ]] && return 0
    vm_order+=("$name")
    case $path in
    *.xz) xz -dc "$vm_modules/$path" >"$vm_root/lib/modules/$name.ko" ;;
    *.zst) zstd -qdc "$vm_modules/$path" >"$vm_root/lib/modules/$name.ko" ;;
    *) cp "$vm_modules/$path" "$vm_root/lib/modules/$name.ko" ;;
    esac
}

# The program goes where it is here, over a busybox applet of its name;
# its libraries and their loader are those ldd finds for it.
vm_add_program() {
    local file
    mkdir -p "$vm_root$(dirname "$1")"
    rm -f "$vm_root$1"
    cp "$1" "$vm_root$1" || return 1
    for file in $(ldd "$1" | grep -o '/[^ ]*'); do
        [[ -e $vm_root$file ]] && continue
        mkdir -p "$vm_root$(dirname "$file")"
        cp -L "$file" "$vm_root$file" || return 1
    done
}

vm_boot() {
    local seconds=$1 code
    shift
    printf '%s\n' "${vm_order[@]}" >"$vm_root/lib/modules/order"
    (cd "$vm_root" && find . | cpio -o -H newc --quiet | gzip -1) >"$vm_work/initrd.gz" ||
        { echo "FAIL: initramfs"; exit 1; }
    vm_console=$vm_work/console.txt
    timeout --kill-after=10 "$seconds" qemu-system-x86_64 -accel tcg -m 512M -nographic -no-reboot \
        -monitor none -nic none -serial stdio -kernel "$vm_kernel" -initrd "$vm_work/initrd.gz" \
        -append "console=ttyS0 panic=-1 quiet loglevel=3" "$@" </dev/null >"$vm_work/console.log" 2>&1
    code=$?
    tr -d '\r' <"$vm_work/console.log" >"$vm_console"
    ((code == 0)) || echo "qemu ended with $code"
}
