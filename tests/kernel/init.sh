#!/bin/busybox sh
# /init of the kernel stage's guest: Debian's own USB serial drivers, then the probe, then
# power off (QEMU runs with -no-reboot, so that ends it).
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

# In dependency order; a module already built into the kernel is no failure.
for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio; do
  if ! insmod "/lib/modules/$m.ko" 2>/tmp/insmod.err; then
    grep -q 'File exists' /tmp/insmod.err || echo "INIT insmod $m failed: $(cat /tmp/insmod.err)"
  fi
done

# The adapter enumerates only once the host has connected to its socket.
i=0
while [ ! -e /dev/ttyUSB0 ] && [ $i -lt 300 ]; do
  sleep 0.1
  i=$((i + 1))
done
if [ -e /dev/ttyUSB0 ]; then
  echo
  echo "INIT ready usb_ms=$((i * 100)) ttyS1=$(basename "$(readlink /sys/class/tty/ttyS1/device/driver)") ttyUSB0=$(basename "$(readlink /sys/class/tty/ttyUSB0/device/driver)") kernel=$(uname -r)"
  # Kernel messages from here on (a pulled adapter's errors) would cut into the probe's lines.
  dmesg -n 1
  /probe
  echo "INIT probe exit=$?"
else
  echo "INIT no /dev/ttyUSB0 after 30 s"
fi
poweroff -f
