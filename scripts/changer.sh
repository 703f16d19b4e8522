#!/bin/sh
# changer.sh - puts disk N of a multi-disk changer behind a drive letter, for
# the changer command of the check run:
#
#     vd2-dos --changer 'sh /path/to/changer.sh %DRIVE%: %DISKNUM%'
#
# cdindex runs it in the product's working directory (the folder holding CTL/,
# DISKINFO/ and dosdevices/) as "sh changer.sh E: 3" and waits for it. It
# exits 0 once the disk reads, non-zero otherwise (cdindex does not look at the
# result: a drive that does not read is indexed as an empty disk).
#
# Three ways to change disks, chosen by CHANGER_MODE (default: image). Set
# the variables in the template itself when cron runs the check, e.g.
#     CHANGER_MODE=atapi CHANGER_DEVICE=/dev/sr1 sh changer.sh %DRIVE%: %DISKNUM%
#
#   image  A folder of disc images stands for the changer's magazine:
#          CHANGER_DISCS (default: discs/<letter>, relative to the working
#          directory, letter in lower case). Disk N is the N-th image file
#          (*.iso *.img *.bin *.nrg, names in byte order: call them
#          01-first.iso, 02-second.iso ...). The link dosdevices/<letter>::
#          is pointed at it.
#   atapi  An ATAPI changer: "eject -c SLOT CHANGER_DEVICE" (slot N-1, since
#          eject counts slots from 0); dosdevices/<letter>:: is pointed at the
#          device.
#   mtx    A SCSI jukebox: "mtx -f CHANGER_MTX_DEVICE unload" then
#          "mtx -f CHANGER_MTX_DEVICE load N CHANGER_MTX_DRIVE" (default drive
#          0); dosdevices/<letter>:: is pointed at CHANGER_DEVICE, the drive's
#          block device (default /dev/sr0).
#
# Afterwards it waits up to CHANGER_WAIT seconds (default 60) until the disk's
# volume descriptor (sector 16, "CD001") can be read.
#
# The arguments reach this script through a shell command line, so both are
# checked before anything is run: a single letter (a colon may follow) and a
# disk number from 1 to 9999. It changes nothing but the link of that letter.

set -u

usage() {
  echo "usage: sh changer.sh DRIVE: DISKNUM   (for example: sh changer.sh E: 3)" >&2
  exit 2
}

[ $# -eq 2 ] || usage

case "$1" in
  [A-Za-z] | [A-Za-z]:) ;;
  *) echo "changer.sh: not a drive letter: '$1'" >&2; exit 2 ;;
esac
letter=$(printf '%s' "$1" | cut -c1 | tr 'A-Z' 'a-z')

case "$2" in
  '' | *[!0-9]*) echo "changer.sh: not a disk number: '$2'" >&2; exit 2 ;;
esac
if [ ${#2} -gt 4 ] || [ "$2" -lt 1 ]; then
  echo "changer.sh: disk number out of range (1-9999): '$2'" >&2
  exit 2
fi
disk=$(expr "$2" + 0)   # "007" is disk 7

mode=${CHANGER_MODE:-image}
wait_seconds=${CHANGER_WAIT:-60}
case "$wait_seconds" in '' | *[!0-9]*) wait_seconds=60 ;; esac
link="dosdevices/${letter}::"

# Points the drive's link at a disc image or a device.
point_drive_at() {
  mkdir -p dosdevices || exit 1
  ln -sfn "$1" "$link" || exit 1
}

# True when the primary volume descriptor of what the link names reads.
disk_reads() {
  [ -r "$link" ] || return 1
  magic=$(dd if="$link" bs=2048 skip=16 count=1 2>/dev/null | dd bs=1 skip=1 count=5 2>/dev/null)
  [ "$magic" = "CD001" ]
}

case "$mode" in
  image)
    folder=${CHANGER_DISCS:-discs/$letter}
    if [ ! -d "$folder" ]; then
      echo "changer.sh: no folder of disc images: $folder" >&2
      exit 1
    fi
    image=$(cd "$folder" && LC_ALL=C ls -1 | grep -iE '\.(iso|img|bin|nrg)$' | sed -n "${disk}p")
    if [ -z "$image" ]; then
      echo "changer.sh: no disk $disk in $folder" >&2
      # An empty slot: the drive shows no disk.
      rm -f "$link"
      exit 1
    fi
    case "$folder" in
      /*) target="$folder/$image" ;;
      *) target="../$folder/$image" ;;   # the link lies in dosdevices/
    esac
    point_drive_at "$target"
    ;;
  atapi)
    device=${CHANGER_DEVICE:-/dev/sr0}
    eject -c "$((disk - 1))" "$device" || { echo "changer.sh: eject -c failed" >&2; exit 1; }
    point_drive_at "$device"
    ;;
  mtx)
    changer=${CHANGER_MTX_DEVICE:-/dev/sg1}
    drive=${CHANGER_MTX_DRIVE:-0}
    device=${CHANGER_DEVICE:-/dev/sr0}
    case "$drive" in '' | *[!0-9]*) echo "changer.sh: bad CHANGER_MTX_DRIVE" >&2; exit 2 ;; esac
    mtx -f "$changer" unload >/dev/null 2>&1   # the drive may be empty already
    mtx -f "$changer" load "$disk" "$drive" || { echo "changer.sh: mtx load failed" >&2; exit 1; }
    point_drive_at "$device"
    ;;
  *)
    echo "changer.sh: unknown CHANGER_MODE '$mode' (image, atapi or mtx)" >&2
    exit 2
    ;;
esac

waited=0
until disk_reads; do
  if [ "$waited" -ge "$wait_seconds" ]; then
    echo "changer.sh: disk $disk does not read after ${wait_seconds}s" >&2
    exit 1
  fi
  sleep 1
  waited=$((waited + 1))
done
exit 0
