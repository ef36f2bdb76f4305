# Sourced by scripts/arm-instrument and packaging/tests/arm_system.sh: how
# the emulated ARM instrument is booted.
#
# arm_run_disk DIR IMG   makes IMG, an ext4 image holding DIR's files: the
#                        run disk (/dev/vdb in the guest), whose packages
#                        the boot installs with dpkg -i.
# arm_qemu IMAGE RUNIMG LOG NET APPEND...
#                        sets the array qemu_cmd: the machine with IMAGE's
#                        kernel, initramfs and root (its changes kept in a
#                        temporary file: the cached image is never written),
#                        RUNIMG as its second disk, its console on LOG
#                        ("-" for this terminal), NET "none" or the name of
#                        a tap device, APPEND added to the kernel's command
#                        line.

# The guest's Ethernet address, and the addresses on the LAN of the tap
# (read by the scripts that source this).
# shellcheck disable=SC2034
ARM_GUEST_MAC=02:52:46:00:00:02
ARM_GUEST_ADDR=10.78.0.2
# shellcheck disable=SC2034
ARM_HOST_ADDR=10.78.0.1

arm_run_disk() {
  local dir=$1 img=$2 kib
  kib=$(du -sk "$dir" | cut -f1)
  rm -f "$img"
  truncate -s $(((kib + 8192) * 2))K "$img"
  mkfs.ext4 -q -F -L rfrun -d "$dir" "$img"
}

arm_qemu() {
  local image=$1 runimg=$2 log=$3 net=$4
  shift 4
  # The machine's virtio-mmio slots are found in the reverse order of the
  # devices here: the run disk first makes the root /dev/vda.
  qemu_cmd=(qemu-system-arm -M virt -cpu cortex-a15 -smp 2 -m 512 -no-reboot
    -kernel "$image/vmlinuz" -initrd "$image/initrd.img"
    -drive "if=none,id=run,format=raw,file=$runimg,readonly=on"
    -device 'virtio-blk-device,drive=run'
    -drive "if=none,id=root,format=raw,file=$image/root.img,snapshot=on"
    -device 'virtio-blk-device,drive=root')
  if [[ $net == none ]]; then
    qemu_cmd+=(-nic none)
  else
    qemu_cmd+=(-netdev "tap,id=lan,ifname=$net,script=no,downscript=no"
      -device "virtio-net-device,netdev=lan,mac=$ARM_GUEST_MAC")
  fi
  if [[ $log == - ]]; then
    qemu_cmd+=(-nographic)
  else
    qemu_cmd+=(-display none -monitor none -serial "file:$log")
  fi
  qemu_cmd+=(-append "console=ttyAMA0 root=/dev/vda rw panic=-1 quiet loglevel=3 $*")
}
