#!/bin/busybox sh
# /init of the kernel stage's guest: Debian's own USB serial drivers, a virtual USB device
# controller (dummy_hcd) with the kernel's ACM gadget on it, then the probe, then power off
# (QEMU runs with -no-reboot, so that ends it).
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

# In dependency order; a module already built into the kernel is no failure. dummy_hcd runs at
# full speed, as the adapters it stands in for do, with two controllers: one for the ACM gadget,
# one for the chip emulators on gadgetfs.
for m in usb-common usbcore xhci-hcd xhci-pci usbserial ftdi_sio configfs udc-core libcomposite \
  u_serial usb_f_acm dummy_hcd cdc-acm cp210x ch341 pl2303 gadgetfs; do
  args=
  [ "$m" = dummy_hcd ] && args="is_high_speed=0 num=2"
  # shellcheck disable=SC2086
  if ! insmod "/lib/modules/$m.ko" $args 2>/tmp/insmod.err; then
    grep -q 'File exists' /tmp/insmod.err || echo "INIT insmod $m failed: $(cat /tmp/insmod.err)"
  fi
done

# The ACM gadget through configfs, on the first virtual controller: cdc_acm takes it as
# /dev/ttyACM0, and its far end is /dev/ttyGS0.
mkdir -p /sys/kernel/config /dev/gadget
mount -t configfs none /sys/kernel/config
g=/sys/kernel/config/usb_gadget/acm
mkdir -p $g/strings/0x409 $g/configs/c.1 $g/functions/acm.usb0
echo 0x1d6b >$g/idVendor
echo 0x0104 >$g/idProduct
echo porvik-acm >$g/strings/0x409/product
ln -s $g/functions/acm.usb0 $g/configs/c.1/
echo "$(ls /sys/class/udc | head -1)" >$g/UDC
mount -t gadgetfs gadgetfs /dev/gadget

# The adapter enumerates only once the host has connected to its socket.
i=0
while [ ! -e /dev/ttyUSB0 ] && [ $i -lt 300 ]; do
  sleep 0.1
  i=$((i + 1))
done
while [ ! -e /dev/ttyACM0 ] && [ $i -lt 300 ]; do
  sleep 0.1
  i=$((i + 1))
done
if [ -e /dev/ttyUSB0 ]; then
  echo
  echo "INIT ready usb_ms=$((i * 100)) ttyS1=$(basename "$(readlink /sys/class/tty/ttyS1/device/driver)") ttyUSB0=$(basename "$(readlink /sys/class/tty/ttyUSB0/device/driver)") ttyACM0=$(basename "$(readlink /sys/class/tty/ttyACM0/device/driver)") kernel=$(uname -r)"
  # Kernel messages from here on (a pulled adapter's errors) would cut into the probe's lines.
  dmesg -n 1
  /probe
  echo "INIT probe exit=$?"
else
  echo "INIT no /dev/ttyUSB0 after 30 s"
fi
poweroff -f
