#!/usr/bin/env bash
# The serial port backend on the kernel's own drivers: boots Debian's kernel under QEMU (no KVM
# needed) with a 16550 and an emulated FTDI adapter, runs the probe from tests/kernel/ in the
# guest and prints one PASS/FAIL line per check. The kernel package is only downloaded and
# unpacked into build-kernel/, never installed. Arguments go to the host side, e.g. --verbose
# (echo the guest console) or --keep DIR (keep the trace).
set -euo pipefail
cd "$(dirname "$0")/.."
stage_start=$(date +%s)

cache=build-kernel
modules=(usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio configfs udc-core libcomposite
  u_serial usb_f_acm dummy_hcd cdc-acm cp210x ch341 pl2303 gadgetfs)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive

# cmake and g++ come with the unit
# tests' set; the rest is this stage's own.
bash scripts/deps.sh
missing=()
for p in qemu-system-x86 busybox-static cpio python3; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# apt-get download as root otherwise warns that _apt cannot write here.
download() {
  (cd "$cache/download" && apt-get download -qq -o APT::Sandbox::User=root "$@")
}

# The kernel that linux-image-amd64 names today, downloaded once per version.
mkdir -p "$cache/download"
rm -f "$cache"/download/*.deb
if ! download linux-image-amd64 2>/dev/null; then
  # Package lists older than the archive name files that are gone.
  "${sudo_cmd[@]}" apt-get update -qq
  download linux-image-amd64
fi
image=$(dpkg-deb -f "$cache"/download/linux-image-amd64_*.deb Depends \
  | grep -oE '^linux-image-[^ ,|]+' | head -1)
if [ -z "$image" ]; then
  echo "kernel stage: linux-image-amd64 names no kernel image in its Depends" >&2
  exit 1
fi
root="$cache/$image"
if [ ! -f "$root/.unpacked" ]; then
  download "$image"
  rm -rf "$root"
  dpkg-deb -x "$cache"/download/"$image"_*.deb "$root"
  touch "$root/.unpacked"
fi
kernel=$(ls "$root"/boot/vmlinuz-* | head -1)
moddir=$(ls -d "$root"/lib/modules/* | head -1)

# The guest programs, statically linked: the probe, from the Qt-free platform library alone,
# porvik-linktest, which the probe ends by signal, and the chip emulators it runs on gadgetfs.
emulators=(ch341 cp210x pl2303 acm)
if ! { cmake -S tests/kernel -B "$cache/probe" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  && cmake --build "$cache/probe" --target porvik_kernel_probe porvik_linktest_static \
    "${emulators[@]/#/porvik_emu_}" --parallel 2; } \
  >"$cache/probe-build.log" 2>&1; then
  cat "$cache/probe-build.log" >&2
  echo "kernel stage: the probe did not build" >&2
  exit 1
fi

# The initramfs: busybox as /init's shell, the USB serial modules (plain .ko in Debian 12,
# compressed in later kernels), the probe.
staging="$cache/initramfs"
rm -rf "$staging"
mkdir -p "$staging"/{bin,lib/modules,proc,sys,dev,tmp}
cp /bin/busybox "$staging/bin/busybox"
cp tests/kernel/init.sh "$staging/init"
cp "$cache/probe/porvik_kernel_probe" "$staging/probe"
cp "$cache/probe/porvik_linktest_static" "$staging/porvik-linktest"
for chip in "${emulators[@]}"; do
  cp "$cache/probe/porvik_emu_$chip" "$staging/emu-$chip"
  chmod +x "$staging/emu-$chip"
done
for m in "${modules[@]}"; do
  file=$(find "$moddir/kernel" \( -name "$m.ko" -o -name "$m.ko.xz" -o -name "$m.ko.zst" \) \
    | head -1)
  if [ -z "$file" ]; then
    # Built into this kernel: nothing to load.
    grep -q "/$m.ko" "$moddir/modules.builtin" 2>/dev/null && continue
    echo "kernel stage: module $m is missing from $image" >&2
    exit 1
  fi
  case "$file" in
    *.xz) xz -dc "$file" >"$staging/lib/modules/$m.ko" ;;
    *.zst) zstd -qdc "$file" >"$staging/lib/modules/$m.ko" ;;
    *) cp "$file" "$staging/lib/modules/$m.ko" ;;
  esac
done
chmod +x "$staging/init" "$staging/probe" "$staging/porvik-linktest"
(cd "$staging" && find . | cpio -o -H newc --quiet | gzip -1) >"$cache/initrd.gz"

echo "kernel stage: $image, built in $(($(date +%s) - stage_start)) s; booting"
status=0
python3 tests/kernel/run_kernel_stage.py --kernel "$kernel" --initrd "$cache/initrd.gz" \
  --timeout 120 "$@" || status=$?
echo "kernel stage: $(($(date +%s) - stage_start)) s in all"
if [ $status -ne 0 ]; then
  echo "kernel stage: FAILED" >&2
fi
exit $status
